/*
** Pieces both dialogs share: their place over the main window and their
** owner-drawn labels, right-aligned on the colour of an active window border.
*/
#ifndef TOVEL_APP_DIALOG_COMMON_H
#define TOVEL_APP_DIALOG_COMMON_H

#include "platform/api.h"
#include "platform/resource.h"

/* Move dialog so that its top left corner lies 4 pixels right of and 22
** pixels below the main window's, keeping its size and the z-order. */
void PlaceOverMainWindow(HWND dialog, HWND mainWindow);

/* Draw one label: its rectangle filled with the active-border colour and
** text right-aligned on it. A text wider than the label in the dialog's font
** (a substitute face can be wider than the one the layout was made for) is
** drawn in a smaller size of that face, so that it is never cut. Returns 1
** (the draw message is handled). */
int DrawDialogLabel(const DRAWITEMSTRUCT *item, const char *text, const DialogTemplate &dialog);

#endif
