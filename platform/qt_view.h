/*
** The qt view's handles for tests and tools: the widget that shows a window
** of the core's table. Only code that links Qt includes this header.
*/
#ifndef TOVEL_PLATFORM_QT_VIEW_H
#define TOVEL_PLATFORM_QT_VIEW_H

#include "platform/api.h"

class QWidget;
class QFont;

namespace qtview {

/* The widget mirroring the window: for a top-level window or a dialog its
** frame widget (with the menu bar), for a control the control's widget;
** null when the window has no mirror. */
QWidget *WidgetFor(HWND window);
/* Where a top-level window's client area is drawn (below the menu bar). */
QWidget *ClientFor(HWND window);
/* The font that a LOGFONT stands for. */
QFont FontFor(const LOGFONTA &font);

} // namespace qtview

#endif
