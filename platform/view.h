/*
** Choosing how the program meets its user: the qt view when a display is
** available and the view is built in, the console view without a display, the
** scripted view in tests.
*/
#ifndef TOVEL_PLATFORM_VIEW_H
#define TOVEL_PLATFORM_VIEW_H

enum class ViewKind { Console, Scripted, Qt };

/* True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set (non-empty). */
bool DisplayAvailable(void);
/* True when this build carries the Qt view. */
bool QtViewBuilt(void);
/* The view for a real start: Qt when a display is available and the view is
** built in, otherwise Console. */
ViewKind ChooseViewKind(void);

/* Make a view current. The console view is current until this is called. */
void UseView(ViewKind kind);
ViewKind CurrentViewKind(void);
/* The start-up choice in one call: UseView(ChooseViewKind()); answers the kind. */
ViewKind ChooseViewFromEnvironment(void);

#endif
