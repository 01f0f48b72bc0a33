/*
** Untrusted text (file names, key titles, identifiers from the command line
** or from a parameter file) made safe to write to a terminal.
*/
#ifndef TOVEL_COMMON_ESCAPE_H
#define TOVEL_COMMON_ESCAPE_H

#include <cstddef>
#include <string>

/* The length of the well-formed UTF-8 sequence at text[0] (at most size
** bytes, a NUL ends it) whose character may stand on a terminal as it is, or 0:
** for a stray, cut, overlong or surrogate sequence, and for the characters
** that steer a terminal or the direction of text (C1 controls, the line and
** paragraph separators, the bidirectional marks, embeddings, overrides and
** isolates). */
size_t SafeUtf8Length(const unsigned char *text, size_t size);

/* text (at most size bytes, a NUL ends it) as it may safely stand on a
** terminal: well-formed UTF-8 as it is, control bytes, the characters that
** steer a terminal and the bytes of anything that is not UTF-8 as \xNN; with
** quoted, also '"' and '\' escaped. */
std::string Printable(const char *text, size_t size, bool quoted);

#endif
