/*
** The scripted view, for tests: nothing is rendered; a test queues the user's
** answers and reads back every message box that was shown. A box that needs a
** choice (more than an OK button) with no answer queued is a test failure,
** never a hang.
*/
#ifndef TOVEL_PLATFORM_SCRIPTED_VIEW_H
#define TOVEL_PLATFORM_SCRIPTED_VIEW_H

#include "platform/api.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace scripted {

/* One message box as it was shown. */
struct ShownBox {
    HWND Owner;
    std::string Title;
    std::string Text;
    UINT Type;  /* MB_OK, MB_OKCANCEL, ... as passed */
    int Answer; /* IDOK, IDCANCEL, ... as returned */
};

/* Make the scripted view the current view and start afresh: every window is
** destroyed, the queued answers and the shown boxes are cleared, the current
** directory is left as it is. The posted messages, a pending quit, the focus
** and the registered window classes are forgotten too, so that each test can
** register its classes again; the unscripted handler stays installed. */
void Use(void);

/* Queue the answer to the next message box that asks for a choice. Boxes with
** only an OK button are answered IDOK without using the queue. */
void AnswerNextBox(int answer);

/* Every box shown since Use() or ClearBoxes(), oldest first. */
const std::vector<ShownBox> &Boxes(void);
void ClearBoxes(void);

/* ---- The user's actions --------------------------------------------------
** Queued in order and done one at a time whenever the program waits for its
** user: a modal dialog's loop, or GetMessageA with nothing posted. A control
** is named by its identifier in the active window: the innermost open modal
** dialog, else the last created top-level window that is shown and enabled.
** An action that cannot be done (no such control, hidden or disabled) goes
** to the unscripted handler. A loop that waits with no action left does too,
** and ends (a dialog then answers -1). */
void TypeText(int id, const char *text);
void ClickButton(int id);
void SelectListItem(int id, int index);
void DoubleClickListItem(int id, int index);
void PressEscape(void);
void PressReturn(void);
void PressTab(bool backwards = false);
/* Up or Down in the list box that has the focus. */
void PressArrow(bool down);
/* A command of the active window's menu. */
void ChooseMenuCommand(UINT command);
/* Any other step, e.g. to look at a dialog while it is open. */
void Do(std::function<void()> step);
/* Holds the script until condition is true, while the program's loop goes
** on dispatching what its threads post (a worker's progress): for a step
** that must come at a certain point of the work, e.g. Cancel once the work
** has begun. When no thread runs and nothing is posted, the condition can
** never change: that goes to the unscripted handler. */
void WaitUntil(const char *what, std::function<bool()> condition);
/* While a thread of the program is at work (a sort's worker), a step waits
** for the work to end, as a user waits while the window takes no input; the
** next step queued after DuringWork is done during the work instead, like
** the steps of WaitUntil. */
void DuringWork(void);
size_t PendingActions(void);

/* ---- The open-file dialog ------------------------------------------------
** Answers in order; a dialog with no answer queued goes to the unscripted
** handler and is cancelled. */
void ChooseFile(const char *path);
void CancelFileDialog(void);
struct ShownFileDialog {
    HWND Owner;
    std::string Title;
    std::string InitialDir;
    std::vector<std::pair<std::string, std::string>> Filters;
    int FilterIndex;
    DWORD Flags;
};
const std::vector<ShownFileDialog> &FileDialogs(void);

/* ---- Painting --------------------------------------------------------------
** Every paint is recorded: the rectangles filled and the lines of text put,
** in window coordinates of the window painted. */
struct PaintOp {
    HWND Window;
    bool IsText; /* else a filled rectangle */
    RECT Rect;   /* the filled rectangle, or the text line's box */
    std::string Text;
    std::string Face;
    int PixelHeight;
    int Weight;
    bool Italic;
    COLORREF Colour; /* the fill, or the text's colour */
    COLORREF BackColour;
    bool Opaque;
};
const std::vector<PaintOp> &PaintLog(void);
void ClearPaintLog(void);
/* Paints the window and its children now, as showing it would. */
void PaintNow(HWND window);

/* Called when a box needs an answer and none is queued; the default prints
** the box to standard error and aborts. Tests may install one that records a
** failure (the box is then answered IDCANCEL). */
typedef void (*UnscriptedHandler)(const char *what);
void SetUnscriptedHandler(UnscriptedHandler handler);

} // namespace scripted

#endif
