/*
** The entry point of tovel-qt-view.so, the module that carries the qt view
** and links Qt: the program loads it only when it opens a window
** (UseView(ViewKind::Qt)), so that a batch run never loads the window
** toolkit. The core the view talks to is the program's own.
*/
#include "platform/view_interface.h"

extern "C" View *TovelQtViewEntry(void) {
    return QtView();
}
