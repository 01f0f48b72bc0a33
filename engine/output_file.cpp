/*
** The output phase's files: the run's temporary output and its commit, and
** the report file. The temporary file's path sits in a slot of the signal
** handler's table (engine/seams.h), so that SIGINT, SIGTERM or SIGHUP
** removes it.
*/
#include "engine/output_file.h"

#include "engine/seams.h"
#include "engine/sort_job.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

static void RefuseOutput(SortJob &job) {
    AppendMessage(job, "\n Could NOT Open Output File: %s!\n", job.Output.Name);
}

/* FinalPath := the file the output path names: a link's target when the
** path is a link to a file. Returns 0, 1 when the output cannot be written
** (message appended), with *mode the earlier file's permission bits or -1. */
static int ResolveOutput(SortJob &job, const char *outputPath, int *mode) {
    char *finalPath = job.Output.FinalPath;
    *mode = -1;
    struct stat info;
    if (stat(outputPath, &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            AppendMessage(job, "\n Output File is NOT a Regular File: %s!\n", outputPath);
            return 1;
        }
        /* A file the user may not write stays protected, though its
        ** directory would let a rename replace it. */
        if (faccessat(AT_FDCWD, outputPath, W_OK, AT_EACCESS) != 0 ||
            realpath(outputPath, finalPath) == nullptr) {
            RefuseOutput(job);
            return 1;
        }
        *mode = (int)(info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
        return 0;
    }
    struct stat link;
    if (errno != ENOENT || lstat(outputPath, &link) == 0 ||
        strlen(outputPath) >= sizeof job.Output.FinalPath) {
        /* Not there for a reason other than absence (a search permission, a
        ** dangling link): nothing is written. */
        RefuseOutput(job);
        return 1;
    }
    /* A path without a file name ("", "dir/") names no file to create. */
    const char *slash = strrchr(outputPath, '/');
    if ((slash == nullptr ? outputPath : slash + 1)[0] == '\0') {
        RefuseOutput(job);
        return 1;
    }
    strcpy(finalPath, outputPath);
    return 0;
}

/* A name in FinalPath's directory that no file has yet: "." + base name +
** a unique suffix, created exclusively into path (TemporaryPathSize bytes).
** Returns the open descriptor or -1. */
static int CreateTemporary(const SortJob &job, char *path) {
    const char *finalPath = job.Output.FinalPath;
    const char *slash = strrchr(finalPath, '/');
    int directoryLength = slash == nullptr ? 0 : (int)(slash - finalPath) + 1;
    const char *base = finalPath + directoryLength;
    /* Runs of one process differ by their jobs' addresses. */
    const unsigned own = (unsigned)((uintptr_t)&job >> 4);
    for (unsigned attempt = 1; attempt <= 100; attempt++) {
        unsigned tag =
            (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr) ^ own ^ (attempt * 40503u);
        int written = snprintf(path, TemporaryPathSize, "%.*s.%s.%08x.tmp", directoryLength,
                               finalPath, base, tag);
        if (written < 0 || (size_t)written >= TemporaryPathSize || written >= PATH_MAX)
            return -1;
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

FILE *OpenOutputFile(SortJob &job, const char *outputPath) {
    OutputFileState &out = job.Output;
    AbandonOutputFile(job);
    snprintf(out.Name, sizeof out.Name, "%s", outputPath);
    int mode;
    if (ResolveOutput(job, outputPath, &mode) != 0)
        return nullptr;

    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    out.Slot = ClaimTemporaryOutput();
    if (out.Slot >= 0) {
        char *path = TemporaryOutputSlotPath(out.Slot);
        int fd = CreateTemporary(job, path);
        if (fd >= 0) {
            ArmTemporaryOutput(out.Slot);
            if ((mode >= 0 && fchmod(fd, (mode_t)mode) != 0) ||
                (out.Stream = fdopen(fd, "wb")) == nullptr) {
                close(fd);
                unlink(path);
            }
        }
        if (out.Stream == nullptr) {
            ReleaseTemporaryOutput(out.Slot);
            out.Slot = -1;
        }
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    if (out.Stream == nullptr)
        RefuseOutput(job);
    return out.Stream;
}

int CommitOutputFile(SortJob &job) {
    OutputFileState &out = job.Output;
    if (out.Stream == nullptr)
        return 1;
    /* Every byte must have reached the file before the name moves, so that
    ** a full disk or a failed write leaves the earlier output. The data is
    ** not forced to the disk here (no fsync): that would more than double
    ** the time of a large sort. A killed run, a failed write or a full disk
    ** all leave the earlier output; only a crash of the whole machine soon
    ** after a run can still cost the newest output, as it can for any
    ** program that writes without forcing the disk. */
    bool written = fflush(out.Stream) == 0 && ferror(out.Stream) == 0;
    written = fclose(out.Stream) == 0 && written;
    out.Stream = nullptr;

    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    const char *path = TemporaryOutputSlotPath(out.Slot);
    if (written)
        written = rename(path, out.FinalPath) == 0;
    if (!written)
        unlink(path);
    ReleaseTemporaryOutput(out.Slot);
    out.Slot = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);

    if (!written) {
        AppendMessage(job, "\n Could NOT Write Output File: %s!\n", out.Name);
        return 1;
    }
    return 0;
}

void AbandonOutputFile(SortJob &job) {
    OutputFileState &out = job.Output;
    if (out.Stream == nullptr)
        return;
    fclose(out.Stream);
    out.Stream = nullptr;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    unlink(TemporaryOutputSlotPath(out.Slot));
    ReleaseTemporaryOutput(out.Slot);
    out.Slot = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

const char *TemporaryOutputPath(const SortJob &job) {
    return job.Output.Slot >= 0 ? TemporaryOutputSlotPath(job.Output.Slot) : "";
}

FILE *OpenReportFile(const char *path) {
    /* O_NONBLOCK: a FIFO without a reader refuses at once instead of waiting. */
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ftruncate(fd, 0) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *report = fdopen(fd, "wb");
    if (report == nullptr)
        close(fd);
    return report;
}
