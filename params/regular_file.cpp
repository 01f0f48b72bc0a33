/*
** OpenRegularFile: the open is made without waiting (O_NONBLOCK), the kind of
** file is checked on the open descriptor, so that nothing can be swapped in
** between, and only then does the stream come into being, in blocking mode.
*/
#include "params/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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
