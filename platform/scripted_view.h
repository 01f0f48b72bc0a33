/*
** The scripted view, for tests: nothing is rendered; a test queues the user's
** answers and reads back every message box that was shown. A box that needs a
** choice (more than an OK button) with no answer queued is a test failure,
** never a hang.
*/
#ifndef TOVEL_PLATFORM_SCRIPTED_VIEW_H
#define TOVEL_PLATFORM_SCRIPTED_VIEW_H

#include "platform/api.h"

#include <string>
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

/* Called when a box needs an answer and none is queued; the default prints
** the box to standard error and aborts. Tests may install one that records a
** failure (the box is then answered IDCANCEL). */
typedef void (*UnscriptedHandler)(const char *what);
void SetUnscriptedHandler(UnscriptedHandler handler);

} // namespace scripted

#endif
