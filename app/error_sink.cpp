/*
** ShowMessage: the one place that decides between a box and standard error.
*/
#include "app/error_sink.h"

#include <cstdio>
#include <string>

/* Written as one piece, so that a line is never split by another writer. */
static void WriteToStandardError(const char *text, const char *title) {
    std::string body = text != nullptr ? text : "";
    std::string out = title != nullptr ? title : "";
    out += '\n' + body;
    /* An empty text is a line of its own, as a box shows an empty line. */
    if (body.empty() || body.back() != '\n')
        out += '\n';
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
}

void ShowMessage(HWND owner, const char *text, const char *title) {
    if (owner != nullptr)
        MessageBoxA(owner, text, title, MB_OK);
    else
        WriteToStandardError(text, title);
}
