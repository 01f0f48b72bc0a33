/*
** Where the program's errors and warnings go: a message box owned by the
** program's window when one is open, standard error otherwise. The batch
** run and the shell run without a window, so what they have to say reaches
** standard error in the words a box would show, whichever view is current.
*/
#ifndef TOVEL_APP_ERROR_SINK_H
#define TOVEL_APP_ERROR_SINK_H

#include "platform/api.h"

/* Tell text under title: a box with only the OK button owned by owner, or,
** with no owner (no window open), the title on a line of its own and then
** the text, ended by one line feed, on standard error. */
void ShowMessage(HWND owner, const char *text, const char *title);

#endif
