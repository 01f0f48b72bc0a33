/*
** The output phase's files: the run's temporary output and its commit, and
** the report file. The temporary output is an unnamed file (O_TMPFILE) in the
** output's directory, which nothing can leave behind; it gets a hidden name
** only to be renamed over the output. Where the file system has no unnamed
** files, it is a hidden named file whose path sits in a slot of the signal
** handler's table (engine/seams.h), so that SIGINT, SIGTERM or SIGHUP
** removes it.
*/
#include "engine/output_file.h"
#include "common/messages.h"

#include "common/file_replace.h"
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
    AppendMessage(job, CouldNotOpenOutputFormat, job.Output.Name);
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
            AppendMessage(job, OutputNotRegularFormat, outputPath);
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

/* An unnamed file (O_TMPFILE) in FinalPath's directory, or -1 where the
** file system has none, or /proc is missing to give it a name later. */
static int CreateUnnamed(const SortJob &job) {
    if (access("/proc/self/fd", X_OK) != 0)
        return -1;
    const char *finalPath = job.Output.FinalPath;
    const char *slash = strrchr(finalPath, '/');
    char directory[PATH_MAX];
    if (slash == nullptr)
        strcpy(directory, ".");
    else if (slash == finalPath)
        strcpy(directory, "/");
    else
        snprintf(directory, sizeof directory, "%.*s", (int)(slash - finalPath), finalPath);
    return open(directory, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
}

/* Give the unnamed file a hidden name beside FinalPath (into path,
** TemporaryPathSize bytes), as CreateTemporary would pick it. 0 or -1. */
static int NameUnnamed(const SortJob &job, int fd, char *path) {
    const char *finalPath = job.Output.FinalPath;
    const char *slash = strrchr(finalPath, '/');
    int directoryLength = slash == nullptr ? 0 : (int)(slash - finalPath) + 1;
    const char *base = finalPath + directoryLength;
    const unsigned own = (unsigned)((uintptr_t)&job >> 4);
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    for (unsigned attempt = 1; attempt <= 100; attempt++) {
        unsigned tag =
            (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr) ^ own ^ (attempt * 40503u);
        int written = snprintf(path, TemporaryPathSize, "%.*s.%s.%08x.tmp", directoryLength,
                               finalPath, base, tag);
        if (written < 0 || (size_t)written >= TemporaryPathSize || written >= PATH_MAX)
            return -1;
        if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
            return 0;
        if (errno != EEXIST)
            return -1;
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

    /* Unnamed where the file system allows it: then nothing is left behind
    ** whatever ends the program, SIGKILL and a crash included. */
    out.Unnamed = false;
    int unnamed = CreateUnnamed(job);
    if (unnamed >= 0) {
        if ((mode >= 0 && fchmod(unnamed, (mode_t)mode) != 0) ||
            (out.Stream = fdopen(unnamed, "wb")) == nullptr) {
            close(unnamed);
            RefuseOutput(job);
            return nullptr;
        }
        out.Unnamed = true;
        snprintf(out.UnnamedPath, sizeof out.UnnamedPath, "/proc/self/fd/%d", unnamed);
        return out.Stream;
    }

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
    /* The file replaced keeps its owner, group and mode where we may. */
    written = written && KeepOwnership(fileno(out.Stream), out.FinalPath) >= 0;

    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    if (out.Unnamed) {
        /* The name comes only now and is renamed over the output at once,
        ** with the cleanup signals held all the while, so that no handler
        ** needs to know it; until then a signal or SIGKILL leaves nothing. */
        out.Unnamed = false;
        char path[TemporaryPathSize];
        bool named = written && NameUnnamed(job, fileno(out.Stream), path) == 0;
        written = fclose(out.Stream) == 0 && named;
        out.Stream = nullptr;
        if (written)
            written = rename(path, out.FinalPath) == 0;
        if (named && !written)
            unlink(path);
        pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
        if (!written) {
            AppendMessage(job, CouldNotWriteOutputFormat, out.Name);
            return 1;
        }
        return 0;
    }
    written = fclose(out.Stream) == 0 && written;
    out.Stream = nullptr;
    const char *path = TemporaryOutputSlotPath(out.Slot);
    if (written)
        written = rename(path, out.FinalPath) == 0;
    if (!written)
        unlink(path);
    ReleaseTemporaryOutput(out.Slot);
    out.Slot = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);

    if (!written) {
        AppendMessage(job, CouldNotWriteOutputFormat, out.Name);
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
    if (out.Unnamed) {
        out.Unnamed = false; /* closed, it is gone */
        return;
    }
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    unlink(TemporaryOutputSlotPath(out.Slot));
    ReleaseTemporaryOutput(out.Slot);
    out.Slot = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

const char *TemporaryOutputPath(const SortJob &job) {
    if (job.Output.Stream != nullptr && job.Output.Unnamed)
        return job.Output.UnnamedPath;
    return job.Output.Slot >= 0 ? TemporaryOutputSlotPath(job.Output.Slot) : "";
}

/* The report stream: its bytes go to a new file beside the report's name,
** which takes the name when the stream is closed, so that a link at the name
** is replaced and never written through, and two runs that write a report in
** one directory at once each leave a whole one. A write that failed makes the
** close fail and leaves the earlier report. */
struct ReportStream {
    FileReplacement Replacement;
    bool Failed;
};

/* place (PATH_MAX bytes) := where path's name is: its directory's real path
** and its name (a link at the name is not followed, since it is replaced);
** "" when that cannot be told. */
static void NotePlace(const char *path, char *place) {
    place[0] = '\0';
    const char *slash = strrchr(path, '/');
    char directory[PATH_MAX];
    const char *name = path;
    if (slash == nullptr) {
        strcpy(directory, ".");
    } else {
        size_t length = slash == path ? 1 : (size_t)(slash - path);
        if (length >= sizeof directory)
            return;
        memcpy(directory, path, length);
        directory[length] = '\0';
        name = slash + 1;
    }
    char real[PATH_MAX];
    if (realpath(directory, real) == nullptr)
        return;
    int written =
        snprintf(place, PATH_MAX, "%s/%s", strcmp(real, "/") == 0 ? "" : real, name);
    if (written <= 0 || written >= PATH_MAX)
        place[0] = '\0';
}

static ssize_t WriteReportBytes(void *cookie, const char *data, size_t size) {
    ReportStream *report = (ReportStream *)cookie;
    if (report->Failed || WriteWhole(report->Replacement.Fd, data, size) != 0) {
        report->Failed = true;
        return -1;
    }
    return (ssize_t)size;
}

static int CloseReportStream(void *cookie) {
    ReportStream *report = (ReportStream *)cookie;
    int result = 0;
    if (report->Failed) {
        AbandonFileReplacement(&report->Replacement);
        result = -1;
    } else if (CommitFileReplacement(&report->Replacement) != 0) {
        result = -1;
    }
    free(report);
    return result;
}

void KeepEarlierReport(ReportStream *handle) {
    if (handle != nullptr)
        handle->Failed = true;
}

FILE *OpenReportFile(const char *path, char *place, ReportStream **handle) {
    place[0] = '\0';
    if (handle != nullptr)
        *handle = nullptr;
    /* Only a regular file the user may write, or nothing, is replaced: a
    ** FIFO or a device at the name is no report of ours. */
    struct stat info;
    int mode = -1;
    if (stat(path, &info) == 0) {
        if (!S_ISREG(info.st_mode) || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)
            return nullptr;
        mode = (int)(info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
    } else if (errno != ENOENT) {
        return nullptr;
    }
    ReportStream *report = (ReportStream *)calloc(1, sizeof(ReportStream));
    if (report == nullptr)
        return nullptr;
    if (BeginFileReplacement(&report->Replacement, path, mode) < 0) {
        free(report);
        return nullptr;
    }
    cookie_io_functions_t calls;
    memset(&calls, 0, sizeof calls);
    calls.write = WriteReportBytes;
    calls.close = CloseReportStream;
    FILE *stream = fopencookie(report, "wb", calls);
    if (stream == nullptr) {
        AbandonFileReplacement(&report->Replacement);
        free(report);
        return nullptr;
    }
    NotePlace(path, place);
    if (handle != nullptr)
        *handle = report;
    return stream;
}
