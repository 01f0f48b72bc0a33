/*
** The program's dialog templates: dialog 1, Sort Parameter Input, dialog 2,
** Preferences, and dialog 3, the progress of a sort. The resource set hands them to the platform,
*which
** builds the dialogs from them.
*/
#ifndef TOVEL_RESOURCES_DIALOGS_H
#define TOVEL_RESOURCES_DIALOGS_H

#include "platform/resource.h"

extern const DialogTemplate *const ProgramDialogs[];
extern const int ProgramDialogCount;

/* Each template on its own, for the tests that check a control. */
extern const DialogTemplate SortParameterDialog;
extern const DialogTemplate PreferencesDialog;
extern const DialogTemplate SortProgressDialog;

#endif
