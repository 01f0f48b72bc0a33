/*
** The program's resource set: menu 1, icon 1 and the dialog templates,
** handed to the platform once at start-up (SetResources) so that the class
** menu, LoadIconA and DialogBoxParamA find them by number.
*/
#ifndef TOVEL_RESOURCES_RESOURCES_H
#define TOVEL_RESOURCES_RESOURCES_H

#include "platform/resource.h"

const ResourceSet *ProgramResources(void);

/* Icon 1 on its own: a 32 x 32 XPM in 16 colours (resources/tovel.xpm, also
** the installed desktop icon). */
extern const IconTemplate ProgramIcon;

#endif
