/*
** The one reset of everything that lives for the whole run of the process:
** the application state (settings and staging record included), the engine's
** allocation seam, the batch argument, the validation's and the two dialogs'
** memory, the main window's handles and the progress display. WinMain calls
** it first, and every test fixture calls it, so that each starts from the
** same known state as a fresh start of the program.
**
** The platform's windows and the current view are not part of it: a test
** sets those up with its view (scripted::Use), and they outlive a reset.
*/
#ifndef TOVEL_APP_PROCESS_STATE_H
#define TOVEL_APP_PROCESS_STATE_H

void ResetProcessState(void);

#endif
