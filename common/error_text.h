/*
** ErrorText: the one 1024-byte message buffer that validation, the engine and
** the batch run write into. Messages are appended at the terminating zero so
** that one run can report several problems; nothing is ever written past the
** end of the buffer.
*/
#ifndef TOVEL_COMMON_ERROR_TEXT_H
#define TOVEL_COMMON_ERROR_TEXT_H

#include <cstddef>

constexpr size_t ErrorTextSize = 1024;
/* Part of the application state (common/shared_state.h). */
extern char (&ErrorText)[ErrorTextSize];

/* Fill the whole buffer with zero bytes. */
void ClearErrorText(void);

/* Append a printf-formatted message. A message that does not fit whole is cut
** at the end of the buffer; the text always stays terminated. */
void AppendErrorText(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Append plain text, cut like AppendErrorText. */
void AppendErrorPlain(const char *text);

/* Append a closing line that must be seen: when it does not fit, earlier text
** is cut back so that the closing line stands whole at the end. */
void AppendErrorClosing(const char *text);

#endif
