/*
** The bounded append operations of ErrorText.
*/
#include "common/error_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

/* The buffer is always zero-terminated within its 1024 bytes. */

void ClearErrorText(ErrorTextBuffer &errorText) {
    memset(errorText, 0, sizeof errorText);
}

size_t ErrorTextLength(const ErrorTextBuffer &errorText) {
    return strnlen(errorText, ErrorTextSize);
}

/* Where the next text goes: at the terminating zero, or at the last byte of a
** buffer that somehow lost it. */
static size_t UsedLength(const ErrorTextBuffer &errorText) {
    return strnlen(errorText, ErrorTextSize - 1);
}

void AppendErrorTextV(ErrorTextBuffer &errorText, const char *format, va_list args) {
    size_t used = UsedLength(errorText);
    /* vsnprintf cuts at the buffer's end and always terminates. */
    vsnprintf(errorText + used, ErrorTextSize - used, format, args);
}

void AppendErrorText(ErrorTextBuffer &errorText, const char *format, ...) {
    va_list args;
    va_start(args, format);
    AppendErrorTextV(errorText, format, args);
    va_end(args);
}

void AppendErrorPlain(ErrorTextBuffer &errorText, const char *text) {
    AppendErrorText(errorText, "%s", text);
}

void AppendErrorClosing(ErrorTextBuffer &errorText, const char *text) {
    size_t need = strlen(text);
    if (need > ErrorTextSize - 1)
        need = ErrorTextSize - 1;
    size_t used = UsedLength(errorText);
    if (used + need > ErrorTextSize - 1)
        used = ErrorTextSize - 1 - need;
    memcpy(errorText + used, text, need);
    errorText[used + need] = '\0';
}
