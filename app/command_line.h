/*
** Tovel's arguments as main() receives them, for tovel and tovel-mpi alike.
** Options may stand anywhere: --help and --version explain the program;
** --list shows saved entries; --save validates a parameter set as the Sort
** Parameter dialog does and saves it as a user entry; --sort validates and
** runs one without saving it; --check tells whether an input is in order;
** --remove removes a saved entry. A word that is
** not an option names the saved entry to run, with --memory and -T before
** or after it; "--" makes one that begins with "-" an entry too. No
** arguments at all start the window.
*/
#ifndef TOVEL_APP_COMMAND_LINE_H
#define TOVEL_APP_COMMAND_LINE_H

#include "app/command_options.h"

/* What the programs that run tovel's arguments do differently. */
struct ProgramStart {
    /* Opens the window system once a window is wanted (tovel: the qt view
    ** when a display answers); null keeps the console view, as tovel-mpi
    ** does on a cluster's rank. */
    void (*OpenWindowSystem)(void) = nullptr;
    /* What --help prints; null: tovel's usage. */
    const char *Usage = nullptr;
    /* A program that never has a window (tovel-mpi) prints this line on
    ** standard error where a window would open, and fails; null: start-up
    ** decides, as tovel does. */
    const char *NoWindowLine = nullptr;
};

/* Run the program on argv[1] to argv[argc - 1], in the current directory;
** returns the exit code. The arguments are taken as they are: an entry's
** identifier reaches start-up as the one word it was given as. */
int RunProgramArguments(int argc, char **argv, const ProgramStart &start);

/* The resources of the sorts of this process from TOVEL_MEMORY: false, with
** one line on standard error, when it holds no size. */
bool TakeMemoryFromEnvironment(void);

#endif
