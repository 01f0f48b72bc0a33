/*
** Menu 1. The numbers in the texts run 1 to 4 down the menu; the command
** numbers of About (102) and Set Preferences (103) run the other way, so each
** item names its command by identifier, never by position.
*/
#include "resources/menu.h"

#include "resources/ids.h"

namespace {

const MenuItemTemplate MainMenuItems[] = {
    {"&1)  Sort Dialog Screen", CMD_SORT_DIALOG, MF_STRING},
    {nullptr, 0, MF_SEPARATOR},
    {"&2)  Set Preferences", CMD_PREFERENCES, MF_STRING},
    {nullptr, 0, MF_SEPARATOR},
    {"&3)  About", CMD_ABOUT, MF_STRING},
    {nullptr, 0, MF_SEPARATOR},
    {"&4)  Exit", CMD_EXIT, MF_STRING},
};

} // namespace

const MenuTemplate MainMenu = {IDM_MAIN, "Options", MainMenuItems,
                               (int)(sizeof MainMenuItems / sizeof MainMenuItems[0])};
