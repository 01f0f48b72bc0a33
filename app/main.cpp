/*
** main(): the program's arguments go as they are to RunProgramArguments,
** which tovel-mpi shares. The window system is opened only when a window is
** wanted: a batch run and the options run on the console view.
**
** Whatever the machine does, the program ends with a message and an exit
** code, never by abort(): a file-size limit makes a write fail instead of
** ending the program by SIGXFSZ, and a failure that escapes as an exception
** (memory, a thread) is caught here, the temporary output removed.
*/
#include "app/command_line.h"
#include "app/display_check.h"
#include "app/standard_streams.h"
#include "common/messages.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

static int Run(int argc, char **argv) {
    ProgramStart start;
    start.OpenWindowSystem = OpenWindowView;
    return RunProgramArguments(argc, argv, start);
}

/* The end of a run that a failure left by an exception: one line that says
** why, exit code 1. The engine catches its own and removes its temporary
** output before it returns, so an earlier output is as it was. */
static int EndAfterFault(const char *why) {
    fflush(stdout);
    fprintf(stderr, "tovel: %s\n", why);
    return 1;
}

int main(int argc, char **argv) {
    /* Past a file-size limit a write fails with EFBIG, which the engine
    ** reports as a failed write; the signal would end the program silently. */
    signal(SIGXFSZ, SIG_IGN);
    /* Names and titles from files reach the terminal escaped, whoever
    ** prints them. */
    EscapeStandardStreams();
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc &) {
        return EndAfterFault(MemoryErrorWords);
    } catch (const std::exception &fault) {
        std::string why = std::string("the run failed: ") + fault.what();
        return EndAfterFault(why.c_str());
    } catch (...) {
        return EndAfterFault("the run failed");
    }
}
