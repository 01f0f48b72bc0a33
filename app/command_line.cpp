/*
** RunCommandLine: the options are read (command_options.cpp), --help and
** --version answer at once, and every other action runs over the start
** directory's files (command_actions.cpp).
*/
#include "app/command_line.h"

#include "app/command_actions.h"
#include "app/sort_request.h"
#include "app/usage_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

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

int RunCommandLine(int argc, char **argv, int (*runEntry)(const std::string &identifier)) {
    CommandRequest request;
    if (ParseArguments(argc, argv, request) != ParseResult::Ready)
        return ExitBadUsage;
    TakeResourceOptions(request);
    if (request.Action == CommandAction::RunEntry)
        return runEntry(request.Operands[0]);
    if (request.Action == CommandAction::Help)
        return Answer(UsageText);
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
