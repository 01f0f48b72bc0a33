/*
** Standard output and standard error as a terminal may safely show them:
** every byte the program writes there through stdio passes the escaping that
** --list uses, so that a file name, a key title or an identifier holding ESC,
** BEL or bytes that are no UTF-8 cannot steer the terminal. Line feeds stay.
*/
#ifndef TOVEL_APP_STANDARD_STREAMS_H
#define TOVEL_APP_STANDARD_STREAMS_H

#include <cstddef>
#include <string>

/* Put the escaping streams in place of stdout and stderr (once, at start). */
void EscapeStandardStreams(void);

/* The bytes of text as they reach the terminal: well-formed UTF-8 that may
** stand on a terminal and the line feed as they are, every other byte (control
** bytes, the characters that steer a terminal, bytes that are no UTF-8) as
** \xNN. */
std::string EscapedForTerminal(const char *text, size_t size);

#endif
