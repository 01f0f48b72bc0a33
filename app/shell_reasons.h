/*
** The shell's second lines: after a message of the program, one "tovel: ..."
** line for each problem it names, with the reason the system gives and what
** to do next. The messages themselves stay as they are; these lines only
** follow them, and only where a shell shows them (the window shows none).
*/
#ifndef TOVEL_APP_SHELL_REASONS_H
#define TOVEL_APP_SHELL_REASONS_H

#include <string>

/* What the failed step worked on. */
struct ReasonContext {
    std::string Input, Output;      /* as named; "-" for a stream */
    std::string TemporaryDirectory; /* given with -T, or "" */
    std::string BatchArgument;      /* the entry of "tovel ENTRY", or "" */
    std::string BatchFile;          /* the parameter file it names, or "" */
    int OpenError = 0;              /* errno of the run's failed open, or 0 */
};

/* The reason lines for the messages in errorText, each ended by a line
** feed; "" when there is nothing to add. Looks at the files as they are now. */
std::string ReasonLines(const std::string &errorText, const ReasonContext &context);

/* What a file of this mode is, in words: "a directory", "a FIFO (named
** pipe)", "a character device", ... */
std::string FileKindWords(unsigned mode);

/* 1974 as "1,974". */
std::string GroupedCount(unsigned long long value);

#endif
