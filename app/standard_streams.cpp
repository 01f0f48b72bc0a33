/*
** The escaping standard streams: stdio streams of our own (fopencookie) on
** descriptors 1 and 2, which escape what passes them and write the rest to
** the descriptor. Standard output keeps its buffering (by line on a
** terminal), standard error is buffered by line, so that a character of
** several bytes reaches the escaping whole. The progress line writes its own
** carriage returns to the descriptor, past these streams.
*/
#include "app/standard_streams.h"

#include "common/escape.h"

#include <cerrno>
#include <cstdio>
#include <unistd.h>

std::string EscapedForTerminal(const char *text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = (unsigned char)text[i];
        if (c == '\n' || (c >= 0x20 && c < 0x7f)) {
            out += (char)c;
            continue;
        }
        if (c >= 0x80) {
            size_t length = SafeUtf8Length((const unsigned char *)text + i, size - i);
            if (length > 0) {
                out.append(text + i, length);
                i += length - 1;
                continue;
            }
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

static ssize_t WriteEscaped(void *cookie, const char *data, size_t size) {
    const int fd = (int)(intptr_t)cookie;
    const std::string out = EscapedForTerminal(data, size);
    size_t done = 0;
    while (done < out.size()) {
        ssize_t wrote = write(fd, out.data() + done, out.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        done += (size_t)wrote;
    }
    return (ssize_t)size;
}

static FILE *EscapingStream(int fd, int buffering) {
    cookie_io_functions_t calls = {};
    calls.write = WriteEscaped;
    FILE *stream = fopencookie((void *)(intptr_t)fd, "w", calls);
    if (stream != nullptr)
        setvbuf(stream, nullptr, buffering, BUFSIZ);
    return stream;
}

void EscapeStandardStreams(void) {
    fflush(stdout);
    fflush(stderr);
    if (FILE *out = EscapingStream(STDOUT_FILENO, isatty(STDOUT_FILENO) ? _IOLBF : _IOFBF))
        stdout = out;
    if (FILE *err = EscapingStream(STDERR_FILENO, _IOLBF))
        stderr = err;
}
