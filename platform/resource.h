/*
** The program's resources: dialog templates, menus and icons, supplied by
** resources/ and looked up by number when a dialog, menu or icon is asked for.
*/
#ifndef TOVEL_PLATFORM_RESOURCE_H
#define TOVEL_PLATFORM_RESOURCE_H

#include "platform/api.h"

/* Templates that resources/ supplies and the platform builds windows from. */
struct DialogItemTemplate {
    const char *className; /* "BUTTON", "EDIT", "STATIC", "LISTBOX" */
    const char *text;      /* initial text, "" for none */
    int id;                /* control identifier (resources/ids.h) */
    DWORD
    style; /* WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | BS_* | ES_* | SS_* | LBS_* ... */
    DWORD exStyle;
    short x, y, cx, cy; /* dialog units */
};
struct DialogTemplate {
    int id; /* resource number, e.g. IDD_SORT_PARAMETERS */
    const char *caption;
    DWORD style;          /* WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT ... */
    short x, y, cx, cy;   /* dialog units */
    const char *fontFace; /* e.g. "MS Sans Serif" */
    short fontPoints;     /* e.g. 8 */
    const DialogItemTemplate *items; /* in tab order */
    int itemCount;
};
struct MenuItemTemplate {
    const char *text;
    UINT id;
    UINT flags;
}; /* flags MF_SEPARATOR: a separator (text null, id 0) */
struct MenuTemplate {
    int id;
    const char *popupText;
    const MenuItemTemplate *items;
    int itemCount;
};
struct IconTemplate {
    int id;
    const char *const *xpm;
}; /* an XPM image (C array form) */
struct ResourceSet {
    const DialogTemplate *const *dialogs;
    int dialogCount;
    const MenuTemplate *const *menus;
    int menuCount;
    const IconTemplate *const *icons;
    int iconCount;
};
/* The platform looks dialogs, menus and icons up here; null means none. A
** dialog, menu or icon that is not in the set is "not there": DialogBoxParamA
** answers -1, LoadIconA answers null, a class names no menu. */
void SetResources(const ResourceSet *resources);
const ResourceSet *GetResources(void);

#endif
