/*
** ErrorText: the 1024-byte message buffer of the application state
** (AppState::ErrorText) that the validation, the sort's outcome and the batch
** run write into. Messages are appended at the terminating zero so that one
** run can report several problems; nothing is ever written past the end of
** the buffer. Each operation takes the buffer it works on.
*/
#ifndef TOVEL_COMMON_ERROR_TEXT_H
#define TOVEL_COMMON_ERROR_TEXT_H

#include <cstdarg>
#include <cstddef>

constexpr size_t ErrorTextSize = 1024;
typedef char ErrorTextBuffer[ErrorTextSize];

/* Fill the whole buffer with zero bytes. */
void ClearErrorText(ErrorTextBuffer &errorText);

/* The length of the text, never past the buffer's end. */
size_t ErrorTextLength(const ErrorTextBuffer &errorText);

/* Append a printf-formatted message. A message that does not fit whole is cut
** at the end of the buffer; the text always stays terminated. */
void AppendErrorText(ErrorTextBuffer &errorText, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

/* The same with the arguments in a va_list (for callers that are variadic
** themselves). */
void AppendErrorTextV(ErrorTextBuffer &errorText, const char *format, va_list args)
    __attribute__((format(printf, 2, 0)));

/* Append plain text, cut like AppendErrorText. */
void AppendErrorPlain(ErrorTextBuffer &errorText, const char *text);

/* Append a closing line that must be seen: when it does not fit, earlier text
** is cut back so that the closing line stands whole at the end. */
void AppendErrorClosing(ErrorTextBuffer &errorText, const char *text);

#endif
