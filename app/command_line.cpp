/*
** RunProgramArguments: the options are read (command_options.cpp), --help
** and --version answer at once, a saved entry and the window go to
** start-up (WinMain), and every other action runs over the start
** directory's files (command_actions.cpp).
*/
#include "app/command_line.h"

#include "app/command_actions.h"
#include "app/sort_request.h"
#include "app/startup.h"
#include "app/usage_text.h"
#include "platform/view.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

/* Written whole, or the exit code says it was not. */
static int Answer(const char *text) {
    fputs(text, stdout);
    return fflush(stdout) == 0 && !ferror(stdout) ? ExitDone : ExitFailed;
}

bool TakeMemoryFromEnvironment(void) {
    uint64_t bytes = 0;
    if (!MemoryFromEnvironment(&bytes)) {
        fprintf(stderr, "tovel: TOVEL_MEMORY: invalid memory size '%s' (see tovel --help)\n",
                getenv("TOVEL_MEMORY"));
        return false;
    }
    SetSortResources(bytes, "");
    return true;
}

/* The options' resources, over what TOVEL_MEMORY said. */
static void TakeResourceOptions(const CommandRequest &request) {
    uint64_t bytes = 0;
    if (request.HaveMemory)
        bytes = request.Memory;
    else
        MemoryFromEnvironment(&bytes);
    SetSortResources(bytes, request.TemporaryDirectory);
}

/* Start-up with the saved entry to run (the word as it was given), or
** null for the window; the console view until a window is wanted. */
static int StartUp(const std::string *entry, const ProgramStart &start) {
    if (entry == nullptr && start.NoWindowLine != nullptr) {
        fputs(start.NoWindowLine, stderr);
        return ExitFailed;
    }
    std::string text = entry != nullptr ? *entry : std::string();
    UseView(ViewKind::Console);
    OpenWindowSystem = start.OpenWindowSystem;
    return WinMain(nullptr, nullptr, entry != nullptr ? text.data() : nullptr, SW_SHOWNORMAL);
}

int RunProgramArguments(int argc, char **argv, const ProgramStart &start) {
    /* Every sort of the process keeps within the memory TOVEL_MEMORY names. */
    if (!TakeMemoryFromEnvironment())
        return ExitBadUsage;
    if (argc <= 1)
        return StartUp(nullptr, start);
    CommandRequest request;
    if (ParseArguments(argc, argv, request) != ParseResult::Ready)
        return ExitBadUsage;
    TakeResourceOptions(request);
    if (request.Action == CommandAction::RunEntry)
        return StartUp(&request.Operands[0], start);
    if (request.Action == CommandAction::Window)
        return StartUp(nullptr, start);
    if (request.Action == CommandAction::Help)
        return Answer(start.Usage != nullptr ? start.Usage : UsageText);
    if (request.Action == CommandAction::Version) {
        char line[64];
        snprintf(line, sizeof line, "%s\n", VersionText);
        return Answer(line);
    }
    /* The shell's own application state, for the one action of this run. */
    std::unique_ptr<AppState> state(new AppState());
    int result = RunCommandAction(*state, request);
    /* A script must not take a listing or an identifier that never arrived
    ** for a whole one. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("tovel: could not write to standard output\n", stderr);
        return ExitFailed;
    }
    return result;
}
