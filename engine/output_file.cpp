/*
** The output phase's files: the run's temporary output and its commit, and
** the report file, both on common/file_replace. The temporary output is an
** unnamed file (O_TMPFILE) in the output's directory, which nothing can
** leave behind; it gets a hidden name only to be renamed over the output.
** Where the file system has no unnamed files, it is a hidden named file
** whose path sits in a slot of the signal handler's table (engine/seams.h),
** so that SIGINT, SIGTERM or SIGHUP removes it.
*/
#include "engine/output_file.h"
#include "common/messages.h"

#include "common/file_replace.h"
#include "engine/file_io.h"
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

/* The output cannot be made: the message, and errno as the reason. */
static void RefuseOutput(SortJob &job) {
    NoteFailure(job, SortFailure::Output, errno);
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
            NoteFailure(job, SortFailure::Output, S_ISDIR(info.st_mode) ? EISDIR : 0);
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

/* The stream the run writes through, on a descriptor of its own (a dup of
** the replacement's), so that closing the stream leaves the replacement's
** descriptor to its commit. Null when none can be had. */
static FILE *StreamOver(int fd) {
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    FILE *stream = fdopen(own, "wb");
    if (stream == nullptr)
        close(own);
    return stream;
}

/* A named temporary file takes a slot of the signal handler's table, so that
** SIGINT, SIGTERM or SIGHUP removes it; an unnamed one needs none. Called
** with the cleanup signals held. False when no slot is free. */
static bool GuardNamedTemporary(OutputFileState &out) {
    if (out.Replacement.Unnamed)
        return true;
    out.Slot = ClaimTemporaryOutput();
    if (out.Slot < 0)
        return false;
    snprintf(TemporaryOutputSlotPath(out.Slot), TemporaryPathSize, "%s", out.Replacement.Temporary);
    ArmTemporaryOutput(out.Slot);
    return true;
}

/* The slot back, once its file is renamed or removed. Signals held. */
static void ReleaseSlot(OutputFileState &out) {
    if (out.Slot < 0)
        return;
    DisarmTemporaryOutput(out.Slot);
    ReleaseTemporaryOutput(out.Slot);
    out.Slot = -1;
}

FILE *OpenOutputFile(SortJob &job, const char *outputPath) {
    OutputFileState &out = job.Output;
    AbandonOutputFile(job);
    snprintf(out.Name, sizeof out.Name, "%s", outputPath);
    int mode;
    if (ResolveOutput(job, outputPath, &mode) != 0)
        return nullptr;

    /* Unnamed where the file system allows it (file_replace.h): then nothing
    ** is left behind whatever ends the program, SIGKILL and a crash included. */
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    if (BeginFileReplacement(&out.Replacement, out.FinalPath, mode) >= 0) {
        if (GuardNamedTemporary(out))
            out.Stream = StreamOver(out.Replacement.Fd);
        if (out.Stream == nullptr) {
            const int error = errno;
            AbandonFileReplacement(&out.Replacement);
            ReleaseSlot(out);
            errno = error;
        }
    }
    const int error = errno;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    if (out.Stream == nullptr) {
        errno = error;
        RefuseOutput(job);
        return nullptr;
    }
    snprintf(out.UnnamedPath, sizeof out.UnnamedPath, "/proc/self/fd/%d", out.Replacement.Fd);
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
    written = written && KeepOwnership(out.Replacement.Fd, out.FinalPath) >= 0;
    written = fclose(out.Stream) == 0 && written;
    out.Stream = nullptr;
    int error = written ? 0 : errno;

    /* An unnamed file gets its name only now and is renamed over the output
    ** at once, with the cleanup signals held all the while, so that no
    ** handler needs to know it. */
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    if (written && !OutputMayCommit())
        error = ECANCELED, written = false;
    if (!written)
        AbandonFileReplacement(&out.Replacement);
    else if (CommitFileReplacement(&out.Replacement) != 0)
        error = errno, written = false;
    ReleaseSlot(out);
    if (written)
        NoteOutputCommitted();
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);

    if (!written) {
        NoteFailure(job, SortFailure::Output, error);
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
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    AbandonFileReplacement(&out.Replacement);
    ReleaseSlot(out);
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

const char *TemporaryOutputPath(const SortJob &job) {
    const OutputFileState &out = job.Output;
    if (out.Stream == nullptr)
        return "";
    /* Without a replacement the stream is the unnamed copy of a standard
    ** output (stream_files.cpp). */
    if (out.Replacement.Fd < 0 || out.Replacement.Unnamed)
        return out.UnnamedPath;
    return out.Replacement.Temporary;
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
    int written = snprintf(place, PATH_MAX, "%s/%s", strcmp(real, "/") == 0 ? "" : real, name);
    if (written <= 0 || written >= PATH_MAX)
        place[0] = '\0';
}

static ssize_t WriteReportBytes(void *cookie, const char *data, size_t size) {
    ReportStream *report = (ReportStream *)cookie;
    if (report->Failed || WriteAll(report->Replacement.Fd, data, size) != 0) {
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
