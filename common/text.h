/*
** Small text helpers shared by every subsystem.
*/
#ifndef TOVEL_COMMON_TEXT_H
#define TOVEL_COMMON_TEXT_H

#include <cstddef>

/* Remove the blanks at the end and then at the start of text, in place;
** returns the remaining length. */
int TrimBlanks(char *text);

/* Copy at most sourceMax bytes of source, stopping at its terminating zero,
** into target of targetSize bytes; the copy is always terminated and is cut
** when it does not fit. Returns the length copied. Used for every text that
** comes from a file, whose fields need not be terminated. */
size_t CopyText(char *target, size_t targetSize, const char *source, size_t sourceMax);

#endif
