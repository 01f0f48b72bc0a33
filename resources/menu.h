/*
** Menu 1, the main window's menu: one pop-up, "Options", with the four
** commands of resources/ids.h between separators.
*/
#ifndef TOVEL_RESOURCES_MENU_H
#define TOVEL_RESOURCES_MENU_H

#include "platform/resource.h"

extern const MenuTemplate MainMenu;

#endif
