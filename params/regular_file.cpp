/*
** OpenRegularFile: the open is made without waiting (O_NONBLOCK), the kind of
** file is checked on the open descriptor, so that nothing can be swapped in
** between, and only then does the stream come into being, in blocking mode.
*/
#include "params/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *OpenRegularFile(const char *path, const char *mode) {
    int flags;
    if (strcmp(mode, "rb") == 0)
        flags = O_RDONLY;
    else if (strcmp(mode, "r+b") == 0)
        flags = O_RDWR;
    else if (strcmp(mode, "wb") == 0)
        flags = O_WRONLY | O_CREAT | O_TRUNC;
    else if (strcmp(mode, "wbx") == 0)
        flags = O_WRONLY | O_CREAT | O_EXCL;
    else {
        errno = EINVAL;
        return nullptr;
    }
    int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        errno = EINVAL;
        return nullptr;
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    /* "x" is no mode of fdopen's: the open above did its work. */
    FILE *file = fdopen(fd, strcmp(mode, "wbx") == 0 ? "wb" : mode);
    if (file == nullptr)
        close(fd);
    return file;
}

bool MayReplaceFile(const char *path) {
    struct stat info;
    if (stat(path, &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode) && faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0;
}

FILE *BeginFileUpdate(FileUpdate *update, const char *path, FILE *original) {
    update->Stream = nullptr;
    int mode = -1;
    if (original != nullptr) {
        struct stat info;
        if (fstat(fileno(original), &info) == 0)
            mode = (int)(info.st_mode & 0777);
    } else {
        mode = ExistingPermissions(path);
    }
    int fd = BeginFileReplacement(&update->Replacement, path, mode);
    if (fd < 0)
        return nullptr;
    /* The stream has a descriptor of its own: the commit still needs one
    ** after the stream is closed. */
    int own = dup(fd);
    update->Stream = own >= 0 ? fdopen(own, "w+b") : nullptr;
    if (update->Stream == nullptr) {
        if (own >= 0)
            close(own);
        AbandonFileReplacement(&update->Replacement);
        return nullptr;
    }
    if (original != nullptr) {
        bool copied = fseeko(original, 0, SEEK_SET) == 0;
        char buffer[8192];
        size_t got;
        while (copied && (got = fread(buffer, 1, sizeof buffer, original)) > 0)
            copied = fwrite(buffer, 1, got, update->Stream) == got;
        if (!copied || ferror(original) || fseeko(update->Stream, 0, SEEK_SET) != 0) {
            AbandonFileUpdate(update);
            return nullptr;
        }
    }
    return update->Stream;
}

bool FinishFileUpdate(FileUpdate *update) {
    if (update->Stream == nullptr)
        return false;
    /* A full disk shows itself only when the buffer is flushed. */
    bool written = fflush(update->Stream) == 0 && ferror(update->Stream) == 0;
    if (fclose(update->Stream) != 0)
        written = false;
    update->Stream = nullptr;
    if (!written) {
        AbandonFileReplacement(&update->Replacement);
        return false;
    }
    return CommitFileReplacement(&update->Replacement) == 0;
}

void AbandonFileUpdate(FileUpdate *update) {
    if (update->Stream != nullptr)
        fclose(update->Stream);
    update->Stream = nullptr;
    AbandonFileReplacement(&update->Replacement);
}

/* The lock this process holds on the start directory, and how many holders
** share it: a save that takes it and calls a save that takes it again must
** not wait for itself (two opens of one directory are two flock holders). */
static int HeldLock = -1;
static int LockDepth = 0;

int LockCurrentDirectory(void) {
    if (LockDepth > 0) {
        LockDepth++;
        return HeldLock;
    }
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    HeldLock = fd;
    LockDepth = 1;
    return fd;
}

void UnlockDirectory(int lock) {
    if (lock < 0 || lock != HeldLock || LockDepth == 0)
        return;
    if (--LockDepth == 0) {
        close(HeldLock); /* the lock goes with the last descriptor of the open */
        HeldLock = -1;
    }
}
