/*
** Start-up of the program: WinMain prepares the shared state, reads the
** settings and the last-used parameters, and runs a batch job when the
** command line names one.
*/
#ifndef TOVEL_APP_STARTUP_H
#define TOVEL_APP_STARTUP_H

#include "common/shared_state.h"
#include "platform/api.h"

/* The program's start. commandLine is the identifier of the saved entry to
** run, the one argument as it was given (an empty one included), or null
** to start with the window. Returns the exit code. The application state of
** the run is WinMain's own. */
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand);

/* The current directory as the state's StartDirectory; 1, after one line on
** standard error, when it cannot be found (a removed directory) or is too
** long. */
int ReadStartDirectory(AppState &state);

/* The one line written when the program is started without an argument and
** without a window to show. */
extern const char NoWindowMessage[];
/* Opens the window system once a window is wanted (after a batch run that
** failed, or without an argument); null keeps the view that is current.
** main() sets it; tests that choose their own view leave it null. */
extern void (*OpenWindowSystem)(void);

/* The one line a start without a readable current directory writes. */
extern const char NoStartDirectoryMessage[];

#endif
