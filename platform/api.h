/*
** Tovel's own small Win32-style layer: the types, constants and calls that the
** application, the parameter files and the resources are written against.
** Linux has none of these, so this header declares exactly the calls that
** app/, params/, engine/, mpi/ and resources/ make, under the names, types
** and numeric values that the calling code expects; a call that only the
** core, the views and the tests use is declared in core.h instead.
**
** The clock services live in clock.cpp; the window and control model, the
** message boxes, the threads and the current directory in the rest of
** platform/.
*/
#ifndef TOVEL_PLATFORM_API_H
#define TOVEL_PLATFORM_API_H

#include <cstddef>
#include <cstdint>

/* ---- Basic types ------------------------------------------------------- */

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef char CHAR;
typedef char *LPSTR;
typedef const char *LPCSTR;
typedef void *LPVOID;
typedef WORD ATOM;
typedef short SHORT;
typedef UINT_PTR ULONG_PTR;
typedef DWORD COLORREF;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

/* ---- Time -------------------------------------------------------------- */

/* Milliseconds since the program started; 1000 ticks a second. */
DWORD GetTickCount(void);

/* ---- Handles ----------------------------------------------------------- */

struct TovelWindow; /* a window or control of the core's table */
typedef TovelWindow *HWND;
typedef void *HANDLE;
typedef void *HINSTANCE;
typedef void *HMENU;
typedef void *HICON;
typedef void *HCURSOR;
typedef void *HBRUSH;
typedef void *HDC;
typedef void *HFONT;
typedef void *HGDIOBJ;

/* A resource named by number: MAKEINTRESOURCEA(1) is resource 1. */
#define MAKEINTRESOURCEA(i) ((LPSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define MAX_PATH 260

/* ---- Geometry ---------------------------------------------------------- */

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT *LPRECT;

/* ---- Messages ---------------------------------------------------------- */

#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_ERASEBKGND 0x0014
#define WM_QUIT 0x0012
#define WM_ENDSESSION 0x0016
#define WM_SETFONT 0x0030
#define WM_KEYDOWN 0x0100
#define WM_DRAWITEM 0x002B
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
/* The first message number a program may give a meaning of its own. */
#define WM_APP 0x8000

#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5

#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0
#define BST_CHECKED 1

#define LB_ADDSTRING 0x0180
#define LB_RESETCONTENT 0x0184
#define LB_SETCURSEL 0x0186
#define LB_GETCURSEL 0x0188
#define LB_GETTEXT 0x0189
#define LB_GETTEXTLEN 0x018A
#define LB_GETCOUNT 0x018B
#define LB_ERR (-1)
#define LBN_SELCHANGE 1
#define LBN_DBLCLK 2
#define LBN_SETFOCUS 4
#define LBN_KILLFOCUS 5
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define BN_CLICKED 0
#define EN_CHANGE 0x0300
#define BST_INDETERMINATE 2

/* The progress bar control (class PROGRESS_CLASSA): a range and a position. */
#define PROGRESS_CLASSA "msctls_progress32"
#define PBM_SETPOS 0x0402
#define PBM_GETRANGE 0x0407
#define PBM_GETPOS 0x0408
#define PBM_SETRANGE32 0x0406

#define LOWORD(l) ((WORD)(((UINT_PTR)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((UINT_PTR)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)((WORD)(l) | ((DWORD)(WORD)(h) << 16)))

/* ---- Window styles ----------------------------------------------------- */

#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_THICKFRAME 0x00040000L
#define WS_EX_CLIENTEDGE 0x00000200L

/* Class styles */
#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002

/* Dialog template styles */
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_CENTER 0x0800L

#define ES_LEFT 0x0000L
#define ES_CENTER 0x0001L
#define ES_RIGHT 0x0002L
#define ES_MULTILINE 0x0004L
#define ES_UPPERCASE 0x0008L
#define ES_READONLY 0x0800L

#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L

#define ES_AUTOHSCROLL 0x0080L

#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_3STATE 0x00000005L
#define BS_AUTO3STATE 0x00000006L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL
#define BS_USERBUTTON 0x00000008L
#define BS_OWNERDRAW 0x0000000BL
#define BS_LEFTTEXT 0x00000020L

#define LBS_NOTIFY 0x0001L
#define LBS_SORT 0x0002L
#define LBS_STANDARD 0x00A00003L

/* Virtual keys */
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_UP 0x26
#define VK_DOWN 0x28

/* ShowWindow commands */
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWNOACTIVATE 4
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOW 5

/* SetWindowPos */
#define HWND_NOTOPMOST ((HWND)(intptr_t)-2)
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080

/* CreateWindowExA: x or width of a top-level window left to the system. */
#define CW_USEDEFAULT ((int)0x80000000)

/* ---- Message boxes ----------------------------------------------------- */

#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONERROR 0x00000010L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONINFORMATION 0x00000040L
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

/* ---- Windows and controls ---------------------------------------------- */

typedef LRESULT (*WNDPROC)(HWND, UINT, WPARAM, LPARAM);

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

/* What WM_CREATE receives in lParam: the arguments of CreateWindowExA. */
struct CREATESTRUCTA {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
typedef CREATESTRUCTA *LPCREATESTRUCTA;

/* Registered window classes; the built-in control classes are "BUTTON",
** "EDIT", "LISTBOX", "STATIC" and PROGRESS_CLASSA. */
ATOM RegisterClassA(const WNDCLASSA *windowClass);
/* A child control's identifier is passed as menu, as Windows does. */
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL DestroyWindow(HWND window);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/* The program's own value kept with a window: any window's GWLP_USERDATA,
** and a dialog's DWLP_USER (where a dialog procedure keeps what it works
** on). SetWindowLongPtrA answers the slot's previous value; either answers 0
** for a handle that is not a window or a slot the window does not have. */
#define GWLP_USERDATA (-21)
#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC (DWLP_MSGRESULT + (int)sizeof(LRESULT))
#define DWLP_USER (DWLP_DLGPROC + (int)sizeof(void *))
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
HWND GetParent(HWND window);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR text, int maxCount);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);

BOOL ShowWindow(HWND window, int command);
BOOL EnableWindow(HWND window, BOOL enable);
HWND SetFocus(HWND window);
BOOL GetWindowRect(HWND window, LPRECT rect);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

/* The flags of the items of a menu in the program's resources. */
#define MF_STRING 0x00000000L
#define MF_GRAYED 0x00000001L
#define MF_POPUP 0x00000010L
#define MF_SEPARATOR 0x00000800L

/* Stock icons and cursors (instance NULL) and the program's icons. */
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)
HICON LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);

/* ---- Painting ------------------------------------------------------------ */

#define RGB(r, g, b)                                                                               \
    ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#define LF_FACESIZE 32
struct LOGFONTA {
    LONG lfHeight; /* negative: the character height in pixels; positive: the cell height */
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
typedef LOGFONTA *LPLOGFONTA;

#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
#define DEFAULT_CHARSET 1
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_MODERN 0x30

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
typedef PAINTSTRUCT *LPPAINTSTRUCT;

/* What an owner-drawn control's parent receives with WM_DRAWITEM. */
struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    ULONG_PTR itemData;
};
typedef DRAWITEMSTRUCT *LPDRAWITEMSTRUCT;
#define ODT_BUTTON 4
#define ODA_DRAWENTIRE 0x0001
#define ODA_SELECT 0x0002
#define ODA_FOCUS 0x0004
#define ODS_SELECTED 0x0001
#define ODS_DISABLED 0x0004
#define ODS_FOCUS 0x0010

#define DT_TOP 0x00000000
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
#define DT_NOCLIP 0x00000100
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800

/* System colours: fixed, the classic grey scheme. */
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20

/* A paint of the window's invalid area; WM_PAINT handlers begin with it. */
HDC BeginPaint(HWND window, LPPAINTSTRUCT paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT *paint);
/* Returns the height of the text drawn; with DT_CALCRECT measures only and
** widens or narrows the rectangle to the text. */
int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format);
int FillRect(HDC dc, const RECT *rect, HBRUSH brush);
COLORREF SetBkColor(HDC dc, COLORREF colour);
HFONT CreateFontIndirectA(const LOGFONTA *font);
HBRUSH CreateSolidBrush(COLORREF colour);
/* Returns the object of the same kind that was selected before. */
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
/* Fails for a stock object and for one still selected into a device context. */
BOOL DeleteObject(HGDIOBJ object);
DWORD GetSysColor(int index);
/* Sends WM_PAINT now (as a paint of the whole window). */
BOOL UpdateWindow(HWND window);
/* Marks the window for repainting; the paint comes when the program waits. */
BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase);

/* ---- Modal dialogs --------------------------------------------------------- */

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

/* Builds the dialog from the template of the program's resources, disables
** the owner, and runs the dialog's own message loop until EndDialog; answers
** EndDialog's result, or -1 when the template is not there or the dialog
** cannot be made. */
INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR templateName, HWND owner, DLGPROC dialogProc,
                        LPARAM initParam);
BOOL EndDialog(HWND dialog, INT_PTR result);

/* ---- The open-file dialog ------------------------------------------------- */

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCSTR lpstrFilter; /* pairs of zero-ended texts (name, pattern), ended by an empty one */
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex; /* 1 for the first pair */
    LPSTR lpstrFile;
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    void *lpfnHook;
    LPCSTR lpTemplateName;
    void *pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
typedef OPENFILENAMEA *LPOPENFILENAMEA;

#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_NOTESTFILECREATE 0x00010000

/* Why the last GetOpenFileNameA failed; 0 when the user cancelled. */
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_INVALIDFILENAME 0x3002
#define FNERR_BUFFERTOOSMALL 0x3003

/* TRUE with the chosen path in lpstrFile; FALSE when the user cancelled or
** the path does not fit (then CommDlgExtendedError says FNERR_BUFFERTOOSMALL
** and the first two bytes of lpstrFile hold the size needed). */
BOOL GetOpenFileNameA(LPOPENFILENAMEA dialog);
DWORD CommDlgExtendedError(void);

/* ---- Posted messages and the message loop ------------------------------ */

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG *LPMSG;

/* GetMessageA returns 0 for WM_QUIT, -1 for bad arguments, nonzero otherwise.
** A filter of NULL and 0, 0 takes any message. */
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG *msg);
LRESULT DispatchMessageA(const MSG *msg);
void PostQuitMessage(int exitCode);

/* Shown by the current view; returns IDOK, IDCANCEL, ... */
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

/* ---- Kernel services --------------------------------------------------- */

/* Threads. A thread's procedure must never touch a window: it may only post
** messages (PostMessageA may be called from any thread), which the thread
** that runs the windows dispatches. */
typedef DWORD (*LPTHREAD_START_ROUTINE)(LPVOID parameter);
#define INFINITE 0xFFFFFFFF
#define WAIT_OBJECT_0 0x00000000L
#define WAIT_TIMEOUT 0x00000102L
#define WAIT_FAILED 0xFFFFFFFF
/* Starts routine(parameter) on a new thread; null when no thread can be
** started. The attributes, the stack size and the flags are ignored. */
HANDLE CreateThread(LPVOID attributes, size_t stackSize, LPTHREAD_START_ROUTINE routine,
                    LPVOID parameter, DWORD flags, DWORD *threadId);
/* Waits until the thread has ended (or milliseconds have gone by). */
DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds);
/* Lets go of a thread handle; a thread still running is waited for first. */
BOOL CloseHandle(HANDLE thread);

/* Returns the length of the path without its terminating zero, or the size
** needed (with the zero) when the buffer is too small, or 0 on failure. */
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);

#endif /* TOVEL_PLATFORM_API_H */
