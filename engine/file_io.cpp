/*
** The engine's one read and write loop (see file_io.h).
*/
#include "engine/file_io.h"

#include <cerrno>
#include <unistd.h>

// Wraps the POSIX read and write calls in loops that go on after short transfers and signals.
// ReadAllAt builds on ReadAt and turns an early end of file into EIO, while WriteAll and PwriteAll
// share WriteLoop, where the sign of the offset picks the system call. No state is kept between
// calls.
int ReadAt(int fd, void *to, size_t count, uint64_t offset, size_t *got) {
    unsigned char *at = (unsigned char *)to;
    size_t done = 0;
    int error = 0;
    while (done < count) {
        ssize_t n = pread(fd, at + done, count - done, (off_t)(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0)
            break;
        // done shifts the buffer and the file offset together: with count 100 and a first read of
        // 60, the next pread asks for 40 bytes at offset + 60.
        done += (size_t)n;
    }
    if (got != nullptr)
        *got = done;
    return error;
}

int ReadSome(int fd, void *to, size_t count, size_t *got) {
    for (;;) {
        ssize_t n = read(fd, to, count);
        if (n < 0 && errno == EINTR)
            continue;
        *got = n > 0 ? (size_t)n : 0;
        return n < 0 ? errno : 0;
    }
}

int ReadAllAt(int fd, void *to, size_t count, uint64_t offset) {
    size_t got = 0;
    int error = ReadAt(fd, to, count, offset, &got);
    if (error == 0 && got != count)
        error = EIO;
    return error;
}

/* One loop for both kinds of write: at < 0 writes at the position. */
static int WriteLoop(int fd, const void *data, size_t count, int64_t at) {
    const unsigned char *from = (const unsigned char *)data;
    while (count > 0) {
        ssize_t n = at < 0 ? write(fd, from, count) : pwrite(fd, from, count, (off_t)at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        /* A write that takes nothing makes no progress: a full disk. */
        if (n == 0)
            return ENOSPC;
        from += n;
        count -= (size_t)n;
        // A negative at must stay negative, since its sign selects write() on every pass.
        if (at >= 0)
            at += n;
    }
    return 0;
}

int WriteAll(int fd, const void *data, size_t count) {
    return WriteLoop(fd, data, count, -1);
}

int PwriteAll(int fd, const void *data, size_t count, uint64_t offset) {
    return WriteLoop(fd, data, count, (int64_t)offset);
}
