/*
** A preload library for black-box runs of build/tovel: it makes the machine
** look like a file system without unnamed files (NFS, for one), so that
** every open with O_TMPFILE fails with EOPNOTSUPP and the program takes its
** named fallback. Nothing of the program changes; the test starts it with
** LD_PRELOAD naming this library.
**
** It can also stop the program at a chosen step of a replacement, so that a
** test can send a signal exactly there. TOVEL_TEST_STOP_AT="NAME:STEP" stops
** the process (SIGSTOP) when the hidden file ".NAME.XXXXXXXX.tmp" is made
** (STEP "made"), or just before it is renamed over NAME ("filled"). The test
** sees the stop with waitpid(WUNTRACED), signals, and continues it.
*/
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

namespace {

using OpenCall = int (*)(const char *, int, ...);
using OpenAtCall = int (*)(int, const char *, int, ...);
using RenameCall = int (*)(const char *, const char *);

/* True when path's last component is ".NAME.XXXXXXXX.tmp" for the NAME of
** TOVEL_TEST_STOP_AT, and that variable names step. */
bool StopsHere(const char *path, const char *step) {
    const char *wanted = getenv("TOVEL_TEST_STOP_AT");
    if (wanted == nullptr || path == nullptr)
        return false;
    const char *colon = strrchr(wanted, ':');
    if (colon == nullptr || strcmp(colon + 1, step) != 0)
        return false;
    size_t nameLength = (size_t)(colon - wanted);
    const char *slash = strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    size_t length = strlen(base);
    return length == nameLength + 14 && base[0] == '.' &&
           strncmp(base + 1, wanted, nameLength) == 0 && base[nameLength + 1] == '.' &&
           strcmp(base + length - 4, ".tmp") == 0;
}

/* Stop once: the test continues the process after its signal. */
void StopAt(const char *path, const char *step) {
    static bool stopped;
    if (!stopped && StopsHere(path, step)) {
        stopped = true;
        raise(SIGSTOP);
    }
}

bool IsUnnamed(int flags) {
    return (flags & O_TMPFILE) == O_TMPFILE;
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) != 0 || IsUnnamed(flags) ? (mode_t)va_arg(arguments, int) : 0;
}

int OpenThrough(const char *symbol, const char *path, int flags, mode_t mode) {
    if (IsUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    OpenCall real = (OpenCall)dlsym(RTLD_NEXT, symbol);
    int fd = real(path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0)
        StopAt(path, "made");
    return fd;
}

int OpenAtThrough(const char *symbol, int dir, const char *path, int flags, mode_t mode) {
    if (IsUnnamed(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    OpenAtCall real = (OpenAtCall)dlsym(RTLD_NEXT, symbol);
    int fd = real(dir, path, flags, mode);
    if (fd >= 0 && (flags & O_CREAT) != 0)
        StopAt(path, "made");
    return fd;
}

} // namespace

extern "C" {

int open(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenThrough("open", path, flags, mode);
}

int open64(const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenThrough("open64", path, flags, mode);
}

int openat(int dir, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAtThrough("openat", dir, path, flags, mode);
}

int openat64(int dir, const char *path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return OpenAtThrough("openat64", dir, path, flags, mode);
}

int rename(const char *from, const char *to) {
    StopAt(from, "filled");
    RenameCall real = (RenameCall)dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

} // extern "C"
