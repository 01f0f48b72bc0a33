/*
** RunCommandLine: the options are read (command_options.cpp), --help and
** --version answer at once, and every other action runs over the start
** directory's files (command_actions.cpp).
*/
#include "app/command_line.h"

#include "app/command_actions.h"
#include "app/usage_text.h"

#include <cstdio>
#include <cstring>

bool IsOptionArgument(const char *argument) {
    return argument != nullptr && argument[0] == '-' && !EndsOptions(argument);
}

bool EndsOptions(const char *argument) {
    return argument != nullptr && strcmp(argument, "--") == 0;
}

/* Written whole, or the exit code says it was not. */
static int Answer(const char *text) {
    fputs(text, stdout);
    return fflush(stdout) == 0 && !ferror(stdout) ? ExitDone : ExitFailed;
}

int RunCommandLine(int argc, char **argv) {
    CommandRequest request;
    if (ParseArguments(argc, argv, request) != ParseResult::Ready)
        return ExitBadUsage;
    if (request.Action == CommandAction::Help)
        return Answer(UsageText);
    if (request.Action == CommandAction::Version) {
        char line[64];
        snprintf(line, sizeof line, "%s\n", VersionText);
        return Answer(line);
    }
    int result = RunCommandAction(request);
    /* A script must not take a listing or an identifier that never arrived
    ** for a whole one. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("tovel: could not write to standard output\n", stderr);
        return ExitFailed;
    }
    return result;
}
