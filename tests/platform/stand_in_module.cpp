/*
** Stand-ins for tovel-qt-view.so that must not load as the window view: one
** without the entry point, and one (TOVEL_STAND_IN_UNBOUND) whose entry
** point calls a function of the core that no program has, as a module of
** another version might.
*/
#include "platform/view_interface.h"

#ifdef TOVEL_STAND_IN_UNBOUND
namespace core {
View *CallThatNoProgramHas(void);
}

extern "C" View *TovelQtViewEntry(void) {
    return core::CallThatNoProgramHas();
}
#else
extern "C" int StandInWithoutEntry(void) {
    return 1;
}
#endif
