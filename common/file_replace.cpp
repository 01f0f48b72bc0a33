/*
** Whole-file replacement through a new file in the same directory. The
** unnamed file gets a hidden name only at the commit (linkat through
** /proc/self/fd, which needs no privilege), and that name is at once renamed
** over the final one; a rename within one directory is atomic. The flock
** that every new file holds tells a later run whether its hidden name
** belongs to a live replacement or to one that was killed.
*/
#include "common/file_replace.h"

#include "common/escape.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* ---- The unnamed file and its test seam ------------------------------------ */

static int OpenUnnamedDefault(const char *directory, int flags, mode_t mode) {
    return open(directory, flags, mode);
}

static std::atomic<UnnamedFileOpener> UnnamedOpener{OpenUnnamedDefault};

void SetUnnamedFileOpener(UnnamedFileOpener opener) {
    UnnamedOpener.store(opener != nullptr ? opener : OpenUnnamedDefault);
}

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
    unsigned tag = (unsigned)getpid() * 2654435761u ^ (unsigned)now.tv_nsec ^ (unsigned)now.tv_sec ^
                   ((counter.fetch_add(1, std::memory_order_relaxed) + 1) * 40503u);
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

/* ---- Owners ------------------------------------------------------------------ */

/* "user:group" of these ids, by name where the system has one. */
static std::string OwnerText(uid_t uid, gid_t gid) {
    char buffer[4096], user[64], group[64];
    struct passwd account, *foundUser = nullptr;
    if (getpwuid_r(uid, &account, buffer, sizeof buffer, &foundUser) == 0 && foundUser != nullptr)
        snprintf(user, sizeof user, "%s", account.pw_name);
    else
        snprintf(user, sizeof user, "%u", (unsigned)uid);
    struct group entry, *foundGroup = nullptr;
    if (getgrgid_r(gid, &entry, buffer, sizeof buffer, &foundGroup) == 0 && foundGroup != nullptr)
        snprintf(group, sizeof group, "%s", entry.gr_name);
    else
        snprintf(group, sizeof group, "%u", (unsigned)gid);
    char text[130];
    snprintf(text, sizeof text, "%s:%s", user, group);
    return text;
}

/* Give fd the owner and group of earlier, as far as this process may. 0 when
** both were kept, 1 (and the note) when not. */
static int KeepOwnerAndGroup(int fd, const struct stat &earlier, const char *path) {
    struct stat now;
    if (fstat(fd, &now) != 0)
        return 1;
    if (now.st_uid == earlier.st_uid && now.st_gid == earlier.st_gid)
        return 0;
    if (fchown(fd, earlier.st_uid, earlier.st_gid) == 0)
        return 0;
    /* Not root: the group alone, where this user belongs to it. */
    if (now.st_gid != earlier.st_gid && fchown(fd, (uid_t)-1, earlier.st_gid) == 0)
        now.st_gid = earlier.st_gid;
    if (now.st_uid == earlier.st_uid && now.st_gid == earlier.st_gid)
        return 0;
    std::string name = Printable(path, strlen(path), false);
    fprintf(stderr,
            "tovel: %s now belongs to %s, not to %s as before: only root may keep another "
            "user's file as theirs (chown it back as root where it matters)\n",
            name.c_str(), OwnerText(now.st_uid, now.st_gid).c_str(),
            OwnerText(earlier.st_uid, earlier.st_gid).c_str());
    return 1;
}

int KeepOwnership(int fd, const char *path) {
    struct stat earlier;
    if (lstat(path, &earlier) != 0 || !S_ISREG(earlier.st_mode))
        return 0;
    int kept = KeepOwnerAndGroup(fd, earlier, path);
    /* After the owner: a change of owner may clear permission bits. */
    if (fchmod(fd, earlier.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO)) != 0)
        return -1;
    return kept;
}

/* ---- Hidden names that killed runs left ------------------------------------- */

/* True when name is ".BASE.XXXXXXXX.tmp" (eight hex digits) for base. */
static bool IsHiddenNameOf(const char *name, const char *base, size_t baseLength) {
    size_t length = strlen(name);
    if (length != baseLength + 14 || name[0] != '.' || strncmp(name + 1, base, baseLength) != 0 ||
        name[baseLength + 1] != '.' || strcmp(name + baseLength + 10, ".tmp") != 0)
        return false;
    for (size_t i = baseLength + 2; i < baseLength + 10; i++)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

/* True when the file at hidden is a killed replacement's: no lock on it, and
** bytes in it or a minute old (a live one is locked right after it is
** made). It is then removed. */
static bool RemoveIfAbandoned(const char *hidden) {
    /* Only a regular file is opened: opening a device or a FIFO may act. */
    struct stat first;
    if (lstat(hidden, &first) != 0 || !S_ISREG(first.st_mode))
        return false;
    /* Some file systems (NFS) lock only what is open for writing. */
    int fd = open(hidden, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fd = open(hidden, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool removed = false;
    struct stat info, named;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        (info.st_size > 0 || info.st_mtime < time(nullptr) - 60) && lstat(hidden, &named) == 0 &&
        named.st_dev == info.st_dev && named.st_ino == info.st_ino)
        removed = unlink(hidden) == 0;
    close(fd);
    return removed;
}

int SweepAbandonedReplacements(const char *path) {
    char directory[PATH_MAX];
    DirectoryOf(path, directory, sizeof directory);
    const char *slash = strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    size_t baseLength = strlen(base);
    DIR *folder = opendir(directory);
    if (folder == nullptr || baseLength == 0) {
        if (folder != nullptr)
            closedir(folder);
        return 0;
    }
    int removed = 0;
    while (struct dirent *entry = readdir(folder)) {
        if (!IsHiddenNameOf(entry->d_name, base, baseLength))
            continue;
        std::string hidden = std::string(directory) + "/" + entry->d_name;
        removed += RemoveIfAbandoned(hidden.c_str()) ? 1 : 0;
    }
    closedir(folder);
    return removed;
}

/* ---- Replacement ------------------------------------------------------------ */

/* The named fallback: sweep what killed runs left, then create a hidden
** name of our own exclusively. r->Fd, or -1 with errno set. */
static int CreateNamedTemporary(FileReplacement *r) {
    SweepAbandonedReplacements(r->Path);
    for (int attempt = 0; r->Fd < 0 && attempt < 100; attempt++) {
        if (!PickTemporaryName(r)) {
            r->Temporary[0] = '\0';
            errno = ENAMETOOLONG;
            return -1;
        }
        r->Fd = open(r->Temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (r->Fd < 0 && errno != EEXIST)
            break;
    }
    if (r->Fd < 0)
        r->Temporary[0] = '\0';
    return r->Fd;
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
        r->Fd = UnnamedOpener.load()(directory, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (r->Fd >= 0)
            r->Unnamed = true;
        else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return -1; /* the directory refuses us (permission, space): a name would too */
    }
    if (r->Fd < 0 && CreateNamedTemporary(r) < 0)
        return -1;
    /* Held until the descriptor closes: a live replacement is never swept.
    ** A file system without locks (ENOLCK) is left unswept instead. */
    flock(r->Fd, LOCK_EX | LOCK_NB);
    if (mode < 0) {
        mode_t mask = umask(0);
        umask(mask);
        mode = (int)(0666 & ~mask);
    }
    /* A link at the name is replaced, not its target: the new file is then
    ** the replacing user's, never the owner's of whatever the link names. */
    struct stat earlier;
    if (lstat(r->Path, &earlier) == 0 && S_ISREG(earlier.st_mode))
        KeepOwnerAndGroup(r->Fd, earlier, r->Path);
    /* After the owner: a change of owner may clear permission bits. */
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
    /* The close reports a failed write (NFS); the lock stays on through
    ** the second descriptor until the rename is done, so that no sweep takes
    ** the hidden name from under it. */
    int holder = dup(r->Fd);
    int closed = close(r->Fd);
    r->Fd = -1;
    if (closed != 0 || rename(r->Temporary, r->Path) != 0) {
        int saved = errno;
        unlink(r->Temporary);
        r->Temporary[0] = '\0';
        if (holder >= 0)
            close(holder);
        errno = saved;
        return -1;
    }
    if (holder >= 0)
        close(holder);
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
    int fd = UnnamedOpener.load()(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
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
