/*
** Tovel at the shell: the options that an argument beginning with "-"
** starts. --help and --version explain the program; --list shows saved
** entries; --save validates a parameter set as the Sort Parameter dialog does
** and saves it as a user entry; --sort validates and runs one without saving
** it; --remove removes a saved entry. An argument that does not begin with
** "-" stays what it always was, the identifier of a saved entry to run; "--"
** first makes one that does begin with "-" an identifier too.
*/
#ifndef TOVEL_APP_COMMAND_LINE_H
#define TOVEL_APP_COMMAND_LINE_H

#include "app/command_options.h"

#include <string>

/* True when the program's first argument asks for an option rather than
** naming an entry to run. */
bool IsOptionArgument(const char *argument);

/* True when the program's first argument ends the options at once: what
** follows names an entry to run, whatever it begins with. */
bool EndsOptions(const char *argument);

/* Run the options of argv[1] to argv[argc - 1] in the current directory,
** with the console view; returns the exit code. A saved entry that the
** options name ("tovel --memory 2G ENTRY") is run by runEntry, as the
** program runs "tovel ENTRY". */
int RunCommandLine(int argc, char **argv, int (*runEntry)(const std::string &identifier));

/* The resources of the sorts of this process from TOVEL_MEMORY: false, with
** one line on standard error, when it holds no size. */
bool TakeMemoryFromEnvironment(void);

#endif
