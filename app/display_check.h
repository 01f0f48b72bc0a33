/*
** The window system is opened only when a window is wanted, and only after
** the display it names has answered: Qt ends the program by abort() when its
** display cannot be opened, so the display is tried first, without Qt.
*/
#ifndef TOVEL_APP_DISPLAY_CHECK_H
#define TOVEL_APP_DISPLAY_CHECK_H

#include <string>

enum class DisplayAnswer {
    NoneNamed,   /* neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM */
    Unreachable, /* named, but nothing answers there */
    Reachable    /* Qt can start on it */
};

/* Try the display the environment names. *named gets what was tried, as the
** user would recognise it ("DISPLAY=:99"). When exactly one of an X and a
** Wayland display answers and no platform is set, QT_QPA_PLATFORM is set to
** it, so that Qt never picks the one that does not answer. */
DisplayAnswer ProbeDisplay(std::string *named);

/* Open the window system for the window: the Qt view when this build has it,
** the display answers and the view's module loads, the console view
** otherwise. Afterwards every locale category but the character type is the
** C locale again (Qt takes the user's), so that numbers are printed alike
** with a window or without. */
void OpenWindowView(void);

/* The one line for a start without an argument after OpenWindowView found
** no window to show: which display did not answer, or why the window view
** could not be loaded, and how to run a saved sort without one. */
std::string NoWindowLine(void);

/* The numeric, time, collation, monetary and message categories back to
** the C locale. */
void UseCLocaleForNumbers(void);

#endif
