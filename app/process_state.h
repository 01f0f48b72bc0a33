/*
** The one reset of everything that lives for the whole run of the process:
** the application state it is given (settings, staging record, batch
** argument and the validation's and the Preferences dialog's memory
** included), the engine's allocation seam, the Sort Parameter dialog's
** memory, the main window's handles and the progress display. WinMain calls
** it first on its own state, and every test fixture calls it on the state it
** owns, so that each starts from the same known state as a fresh start of
** the program.
**
** The platform's windows and the current view are not part of it: a test
** sets those up with its view (scripted::Use), and they outlive a reset.
*/
#ifndef TOVEL_APP_PROCESS_STATE_H
#define TOVEL_APP_PROCESS_STATE_H

#include "common/shared_state.h"

void ResetProcessState(AppState &state);

#endif
