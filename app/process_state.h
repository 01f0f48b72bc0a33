/*
** The one reset of a start: the application state it is given (settings,
** staging record, batch argument, the fields read back from the Sort
** Parameter dialog and the validation's and the Preferences dialog's memory
** included), the engine's allocation seam and the progress line. WinMain
** calls it first on its own state, and every test fixture calls it on the
** state it owns, so that each starts from the same known state as a fresh
** start of the program.
**
** What one opening of a window needs lives with that window, in its window
** data (the Sort Parameter dialog's SortDialogRun, the progress window's run,
** the main window's AppState), and goes with it. What is left of the process
** itself is what belongs to the process rather than to one run of it: the
** terminal's progress line (progress_display.cpp, reset here), the memory
** budget and temporary directory that every sort of the process gets
** (sort_request.cpp, set by main() from TOVEL_MEMORY and the shell's options
** before any state exists), the hook that opens the window system and what
** its last attempt found (startup.cpp, display_check.cpp), the test seam of
** the progress window (sort_progress.cpp) and the counter that keeps
** temporary file names apart (common/file_replace.cpp).
**
** The platform's windows and the current view are not part of it: a test
** sets those up with its view (scripted::Use), and they outlive a reset.
*/
#ifndef TOVEL_APP_PROCESS_STATE_H
#define TOVEL_APP_PROCESS_STATE_H

#include "common/shared_state.h"

void ResetProcessState(AppState &state);

#endif
