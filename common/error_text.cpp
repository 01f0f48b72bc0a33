/*
** The bounded append operations of ErrorText.
*/
#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

/* ErrorText, the shared message buffer of the application state, is always
** zero-terminated within its 1024 bytes. */

void ClearErrorText(void) {
    memset(ErrorText, 0, sizeof ErrorText);
}

static size_t UsedLength(void) {
    return strnlen(ErrorText, ErrorTextSize - 1);
}

void AppendErrorText(const char *format, ...) {
    size_t used = UsedLength();
    va_list args;
    va_start(args, format);
    /* vsnprintf cuts at the buffer's end and always terminates. */
    vsnprintf(ErrorText + used, ErrorTextSize - used, format, args);
    va_end(args);
}

void AppendErrorPlain(const char *text) {
    AppendErrorText("%s", text);
}

void AppendErrorClosing(const char *text) {
    size_t need = strlen(text);
    if (need > ErrorTextSize - 1)
        need = ErrorTextSize - 1;
    size_t used = UsedLength();
    if (used + need > ErrorTextSize - 1)
        used = ErrorTextSize - 1 - need;
    memcpy(ErrorText + used, text, need);
    ErrorText[used + need] = '\0';
}
