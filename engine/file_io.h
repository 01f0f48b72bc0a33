/*
** Reading and writing whole spans of a file descriptor. Every engine reads
** and writes through these, so that one rule holds everywhere: a call that a
** signal interrupts (EINTR) is made again, a short read or write goes on from
** where it stopped, and a write that takes no byte counts as a full disk.
** Results are 0 or an errno value, never -1 with errno to be read later, so
** that a thread can hand its result to another as it is.
*/
#ifndef TOVEL_ENGINE_FILE_IO_H
#define TOVEL_ENGINE_FILE_IO_H

#include <cstddef>
#include <cstdint>

/* Read count bytes at offset into to; *got (when not null) gets how many
** were read, fewer than count only at the end of the file. Returns 0, or the
** errno of the read that failed. */
[[nodiscard]] int ReadAt(int fd, void *to, size_t count, uint64_t offset, size_t *got);

/* Read what is there of count bytes at the descriptor's position (a pipe
** gives what it holds): *got gets how many, 0 only at the end. Returns 0, or
** the errno of the read that failed. */
[[nodiscard]] int ReadSome(int fd, void *to, size_t count, size_t *got);

/* As ReadAt, but fewer than count bytes (the file ended early) fail with
** EIO: for data that the caller knows is there. */
[[nodiscard]] int ReadAllAt(int fd, void *to, size_t count, uint64_t offset);

/* Write all count bytes at the descriptor's position. Returns 0, or the
** errno of the write that failed (ENOSPC for a write that took nothing). */
[[nodiscard]] int WriteAll(int fd, const void *data, size_t count);

/* Write all count bytes at offset, leaving the descriptor's position alone;
** safe from several threads at once for spans that do not overlap. Returns 0
** or the errno, as WriteAll. */
[[nodiscard]] int PwriteAll(int fd, const void *data, size_t count, uint64_t offset);

#endif
