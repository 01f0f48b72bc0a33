/*
** The resource set, put together from the menu, the icon and the dialogs.
** Everything is constant data with static lifetime, so the platform may keep
** the pointer for the whole run.
*/
#include "resources/resources.h"

#include "resources/dialogs.h"
#include "resources/ids.h"
#include "resources/menu.h"

namespace {
#include "resources/tovel.xpm"
} // namespace

const IconTemplate ProgramIcon = {IDI_TOVEL, tovel_xpm};

namespace {

const MenuTemplate *const ProgramMenus[] = {&MainMenu};
const IconTemplate *const ProgramIcons[] = {&ProgramIcon};

const ResourceSet TheProgramResources = {
    ProgramDialogs, ProgramDialogCount, ProgramMenus, 1, ProgramIcons, 1,
};

} // namespace

const ResourceSet *ProgramResources(void) {
    return &TheProgramResources;
}
