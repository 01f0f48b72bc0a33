/*
** Tovel at the shell: the options that an argument beginning with "-"
** starts. --help and --version explain the program; --list shows saved
** entries; --save validates a parameter set as the Sort Parameter dialog does
** and saves it as a user entry; --sort validates and runs one without saving
** it; --remove removes a saved entry. An argument that does not begin with
** "-" stays what it always was, the identifier of a saved entry to run.
*/
#ifndef TOVEL_APP_COMMAND_LINE_H
#define TOVEL_APP_COMMAND_LINE_H

/* Exit codes of the options. */
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;   /* invalid fields, a failed sort or save, a damaged file */
constexpr int ExitBadUsage = 2; /* an unknown or malformed option */

extern const char VersionText[]; /* "Tovel " and the version */
extern const char UsageText[];

/* True when the program's first argument asks for an option rather than
** naming an entry to run. */
bool IsOptionArgument(const char *argument);

/* Run the options of argv[1] to argv[argc - 1] in the current directory,
** with the console view; returns the exit code. */
int RunCommandLine(int argc, char **argv);

/* The batch run, with the progress line on standard error while it sorts. */
int RunBatchShowingProgress(void);

#endif
