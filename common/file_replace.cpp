/*
** Whole-file replacement through a new file in the same directory. The
** unnamed file gets a hidden name only at the commit (linkat through
** /proc/self/fd, which needs no privilege), and that name is at once renamed
** over the final one; a rename within one directory is atomic.
*/
#include "common/file_replace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The directory part of path, "." when it has none, "/" for the root. */
static void DirectoryOf(const char *path, char *directory, size_t size) {
    const char *slash = strrchr(path, '/');
    if (slash == nullptr)
        snprintf(directory, size, ".");
    else if (slash == path)
        snprintf(directory, size, "/");
    else
        snprintf(directory, size, "%.*s", (int)(slash - path), path);
}

/* r->Temporary := a hidden name beside r->Path that no file has now
** (".NAME.XXXXXXXX.tmp"); the tag differs on each call. */
static bool PickTemporaryName(FileReplacement *r) {
    /* Runs on several threads may pick names at once. */
    static std::atomic<unsigned> counter;
    const char *slash = strrchr(r->Path, '/');
    int directoryLength = slash == nullptr ? 0 : (int)(slash - r->Path) + 1;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)now.tv_nsec ^
                   (unsigned)now.tv_sec ^ ((counter.fetch_add(1, std::memory_order_relaxed) + 1) * 40503u);
    int written = snprintf(r->Temporary, sizeof r->Temporary, "%.*s.%s.%08x.tmp", directoryLength,
                           r->Path, r->Path + directoryLength, tag);
    return written > 0 && (size_t)written < sizeof r->Temporary && written < PATH_MAX;
}

int ExistingPermissions(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0)
        return -1;
    return (int)(info.st_mode & 07777 & ~(S_ISUID | S_ISGID | S_ISVTX));
}

int BeginFileReplacement(FileReplacement *r, const char *path, int mode) {
    r->Fd = -1;
    r->Unnamed = false;
    r->Temporary[0] = '\0';
    if (strlen(path) >= sizeof r->Path || path[0] == '\0') {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(r->Path, path);
    char directory[PATH_MAX];
    DirectoryOf(path, directory, sizeof directory);

    /* The unnamed file needs /proc to be given a name later. */
    if (access("/proc/self/fd", X_OK) == 0) {
        r->Fd = open(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (r->Fd >= 0)
            r->Unnamed = true;
        else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return -1; /* the directory refuses us (permission, space): a name would too */
    }
    for (int attempt = 0; r->Fd < 0 && attempt < 100; attempt++) {
        if (!PickTemporaryName(r)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        r->Fd = open(r->Temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (r->Fd < 0 && errno != EEXIST) {
            r->Temporary[0] = '\0';
            return -1;
        }
    }
    if (r->Fd < 0) {
        r->Temporary[0] = '\0';
        return -1;
    }
    if (mode < 0) {
        mode_t mask = umask(0);
        umask(mask);
        mode = (int)(0666 & ~mask);
    }
    if (fchmod(r->Fd, (mode_t)mode) != 0) {
        AbandonFileReplacement(r);
        return -1;
    }
    return r->Fd;
}

int CommitFileReplacement(FileReplacement *r) {
    if (r->Fd < 0) {
        errno = EBADF;
        return -1;
    }
    if (r->Unnamed) {
        char self[64];
        snprintf(self, sizeof self, "/proc/self/fd/%d", r->Fd);
        bool linked = false;
        for (int attempt = 0; !linked && attempt < 100; attempt++) {
            if (!PickTemporaryName(r))
                break;
            if (linkat(AT_FDCWD, self, AT_FDCWD, r->Temporary, AT_SYMLINK_FOLLOW) == 0)
                linked = true;
            else if (errno != EEXIST)
                break;
        }
        if (!linked) {
            int saved = errno;
            r->Temporary[0] = '\0';
            close(r->Fd);
            r->Fd = -1;
            errno = saved;
            return -1;
        }
    }
    int closed = close(r->Fd);
    r->Fd = -1;
    if (closed != 0 || rename(r->Temporary, r->Path) != 0) {
        int saved = errno;
        unlink(r->Temporary);
        r->Temporary[0] = '\0';
        errno = saved;
        return -1;
    }
    r->Temporary[0] = '\0';
    return 0;
}

void AbandonFileReplacement(FileReplacement *r) {
    if (r->Fd < 0)
        return;
    close(r->Fd);
    r->Fd = -1;
    if (!r->Unnamed && r->Temporary[0] != '\0')
        unlink(r->Temporary);
    r->Temporary[0] = '\0';
}

int WriteWhole(int fd, const void *data, unsigned long size) {
    const char *at = (const char *)data;
    while (size > 0) {
        ssize_t wrote = write(fd, at, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return -1;
        at += wrote;
        size -= (unsigned long)wrote;
    }
    return 0;
}

int OpenScratchFile(const char *directory) {
    const char *dir = directory[0] == '\0' ? "." : directory;
    int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    char name[PATH_MAX + 32];
    int written = snprintf(name, sizeof name, "%s/.tovel-scratch-XXXXXX", dir);
    if (written < 0 || (size_t)written >= sizeof name) {
        errno = ENAMETOOLONG;
        return -1;
    }
    fd = mkostemp(name, O_CLOEXEC);
    if (fd >= 0)
        unlink(name);
    return fd;
}
