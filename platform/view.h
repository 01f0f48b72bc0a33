/*
** Choosing how the program meets its user: the qt view when a display is
** available and the view is built in, the console view without a display, the
** scripted view in tests. The program carries no Qt: the qt view comes from
** the module tovel-qt-view.so, loaded when a window is opened.
*/
#ifndef TOVEL_PLATFORM_VIEW_H
#define TOVEL_PLATFORM_VIEW_H

#include <string>
#include <vector>

enum class ViewKind { Console, Scripted, Qt };
class View; /* platform/view_interface.h */

/* True when DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is set (non-empty). */
bool DisplayAvailable(void);
/* True when this build has the Qt view (whether its module loads is for
** UseView to find). */
bool QtViewBuilt(void);
/* The view for a real start: Qt when a display is available and the view is
** built in, otherwise Console. */
ViewKind ChooseViewKind(void);

/* Make a view current. The console view is current until this is called.
** The qt view is the one linked into the program when it has one (a test),
** otherwise the one of the module at QtViewModulePaths(), loaded the first
** time and kept to the end; when it cannot be had, the console view is
** current and QtViewLoadError() says why. */
void UseView(ViewKind kind);
ViewKind CurrentViewKind(void);
/* The start-up choice in one call: UseView(ChooseViewKind()); answers the kind. */
ViewKind ChooseViewFromEnvironment(void);

/* Why UseView(ViewKind::Qt) found no qt view, in the dynamic loader's words
** ("PATH: cannot open shared object file: No such file or directory"); ""
** when it found one or was never asked. */
std::string QtViewLoadError(void);
/* Where the module is looked for, in this order, by absolute paths made from
** the running program's own (/proc/self/exe), never from the search path or
** the current directory: beside the program (as in the build tree), then in
** the installed module directory, ../lib/tovel or the like. Empty in a build
** without the qt view. */
std::vector<std::string> QtViewModulePaths(void);
/* Loads the qt view from the first of paths that exists (the last one is
** tried whether it exists or not), with every symbol bound at once; null,
** with *why, when that file does not load, lacks the entry point or gives
** no view. A loaded module is never unloaded. */
View *LoadQtViewModule(const std::vector<std::string> &paths, std::string *why);

#endif
