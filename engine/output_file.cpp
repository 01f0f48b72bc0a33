/*
** The output phase's files: the temporary output and its commit, the signal
** handlers that clean it up, and the report file.
*/
#include "engine/output_file.h"

#include "common/error_text.h"
#include "common/file_replace.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

/* The open temporary output: its path, the path it will be renamed to, the
** name the user gave (for messages), and the earlier file's mode, if any.
** TemporaryActive tells the signal handler that TemporaryPath is ours. */
static char TemporaryPath[PATH_MAX + 32];
static char FinalPath[PATH_MAX];
static char OutputName[PATH_MAX];
static FILE *OutputStream;
static volatile sig_atomic_t TemporaryActive;

/* The signals that end a run early, and their dispositions before the run. */
static const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
static const int CleanupSignalCount = 3;
static struct sigaction EarlierActions[CleanupSignalCount];
static int HandlerInstalled[CleanupSignalCount];

/* Remove the temporary file, then end as the signal ends a program. Only
** async-signal-safe calls. */
static void RemoveTemporaryAndEnd(int sig) {
    if (TemporaryActive)
        unlink(TemporaryPath);
    TemporaryActive = 0;
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig); /* not reached: the default action ends the program */
}

/* Signals that the caller ignores (nohup) stay ignored. */
static void InstallCleanupHandlers(void) {
    for (int i = 0; i < CleanupSignalCount; i++) {
        HandlerInstalled[i] = 0;
        if (sigaction(CleanupSignals[i], nullptr, &EarlierActions[i]) != 0 ||
            EarlierActions[i].sa_handler == SIG_IGN)
            continue;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = RemoveTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        for (int j = 0; j < CleanupSignalCount; j++)
            sigaddset(&action.sa_mask, CleanupSignals[j]);
        if (sigaction(CleanupSignals[i], &action, nullptr) == 0)
            HandlerInstalled[i] = 1;
    }
}

static void RestoreHandlers(void) {
    for (int i = 0; i < CleanupSignalCount; i++)
        if (HandlerInstalled[i])
            sigaction(CleanupSignals[i], &EarlierActions[i], nullptr);
}

/* Hold the cleanup signals while the temporary file changes hands. */
static void BlockCleanupSignals(sigset_t *earlier) {
    sigset_t set;
    sigemptyset(&set);
    for (int i = 0; i < CleanupSignalCount; i++)
        sigaddset(&set, CleanupSignals[i]);
    sigprocmask(SIG_BLOCK, &set, earlier);
}

static void RefuseOutput(void) {
    AppendErrorText("\n Could NOT Open Output File: %s!\n", OutputName);
}

/* FinalPath := the file the output path names: a link's target when the
** path is a link to a file. Returns 0, 1 when the output cannot be written
** (message appended), with *mode the earlier file's permission bits or -1. */
static int ResolveOutput(const char *outputPath, int *mode) {
    *mode = -1;
    struct stat info;
    if (stat(outputPath, &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            AppendErrorText("\n Output File is NOT a Regular File: %s!\n", outputPath);
            return 1;
        }
        /* A file the user may not write stays protected, though its
        ** directory would let a rename replace it. */
        if (faccessat(AT_FDCWD, outputPath, W_OK, AT_EACCESS) != 0 ||
            realpath(outputPath, FinalPath) == nullptr) {
            RefuseOutput();
            return 1;
        }
        *mode = (int)(info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO));
        return 0;
    }
    struct stat link;
    if (errno != ENOENT || lstat(outputPath, &link) == 0 ||
        strlen(outputPath) >= sizeof FinalPath) {
        /* Not there for a reason other than absence (a search permission, a
        ** dangling link): nothing is written. */
        RefuseOutput();
        return 1;
    }
    /* A path without a file name ("", "dir/") names no file to create. */
    const char *slash = strrchr(outputPath, '/');
    if ((slash == nullptr ? outputPath : slash + 1)[0] == '\0') {
        RefuseOutput();
        return 1;
    }
    strcpy(FinalPath, outputPath);
    return 0;
}

/* A name in FinalPath's directory that no file has yet: "." + base name +
** a unique suffix, created exclusively. Returns the open descriptor or -1. */
static int CreateTemporary(void) {
    const char *slash = strrchr(FinalPath, '/');
    int directoryLength = slash == nullptr ? 0 : (int)(slash - FinalPath) + 1;
    const char *base = FinalPath + directoryLength;
    static unsigned counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned tag =
            (unsigned)getpid() * 2654435761u ^ (unsigned)time(nullptr) ^ (++counter * 40503u);
        int written = snprintf(TemporaryPath, sizeof TemporaryPath, "%.*s.%s.%08x.tmp",
                               directoryLength, FinalPath, base, tag);
        if (written < 0 || (size_t)written >= sizeof TemporaryPath || written >= PATH_MAX)
            return -1;
        int fd = open(TemporaryPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

FILE *OpenOutputFile(const char *outputPath) {
    AbandonOutputFile();
    snprintf(OutputName, sizeof OutputName, "%s", outputPath);
    int mode;
    if (ResolveOutput(outputPath, &mode) != 0)
        return nullptr;

    sigset_t earlier;
    BlockCleanupSignals(&earlier);
    InstallCleanupHandlers();
    int fd = CreateTemporary();
    if (fd >= 0) {
        TemporaryActive = 1;
        if ((mode >= 0 && fchmod(fd, (mode_t)mode) != 0) ||
            (OutputStream = fdopen(fd, "wb")) == nullptr) {
            close(fd);
            unlink(TemporaryPath);
            TemporaryActive = 0;
        }
    }
    if (!TemporaryActive) {
        TemporaryPath[0] = '\0';
        RestoreHandlers();
    }
    sigprocmask(SIG_SETMASK, &earlier, nullptr);
    if (OutputStream == nullptr)
        RefuseOutput();
    return OutputStream;
}

int CommitOutputFile(void) {
    if (OutputStream == nullptr)
        return 1;
    /* Every byte must have reached the file before the name moves, so that
    ** a full disk or a failed write leaves the earlier output. The data is
    ** not forced to the disk here (no fsync): that would more than double
    ** the time of a large sort. A killed run, a failed write or a full disk
    ** all leave the earlier output; only a crash of the whole machine soon
    ** after a run can still cost the newest output, as it can for any
    ** program that writes without forcing the disk. */
    bool written = fflush(OutputStream) == 0 && ferror(OutputStream) == 0;
    written = fclose(OutputStream) == 0 && written;
    OutputStream = nullptr;

    sigset_t earlier;
    BlockCleanupSignals(&earlier);
    if (written)
        written = rename(TemporaryPath, FinalPath) == 0;
    if (!written)
        unlink(TemporaryPath);
    TemporaryActive = 0;
    TemporaryPath[0] = '\0';
    RestoreHandlers();
    sigprocmask(SIG_SETMASK, &earlier, nullptr);

    if (!written) {
        AppendErrorText("\n Could NOT Write Output File: %s!\n", OutputName);
        return 1;
    }
    return 0;
}

void AbandonOutputFile(void) {
    if (OutputStream == nullptr)
        return;
    fclose(OutputStream);
    OutputStream = nullptr;
    sigset_t earlier;
    BlockCleanupSignals(&earlier);
    unlink(TemporaryPath);
    TemporaryActive = 0;
    TemporaryPath[0] = '\0';
    RestoreHandlers();
    sigprocmask(SIG_SETMASK, &earlier, nullptr);
}

const char *TemporaryOutputPath(void) {
    return TemporaryPath;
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

/* The report a run has open and the place its name will be (its
** directory's real path and its name; a link at the name is not followed,
** since it is replaced), so that an output of that name can be refused. */
static FILE *OpenReport;
static char OpenReportPlace[PATH_MAX];

/* OpenReportPlace := where path's name is, or "" when that cannot be told. */
static void NotePlace(const char *path) {
    OpenReportPlace[0] = '\0';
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
    int written = snprintf(OpenReportPlace, sizeof OpenReportPlace, "%s/%s",
                           strcmp(real, "/") == 0 ? "" : real, name);
    if (written <= 0 || (size_t)written >= sizeof OpenReportPlace)
        OpenReportPlace[0] = '\0';
}

const char *ReportNamePlace(FILE *report) {
    return report != nullptr && report == OpenReport && OpenReportPlace[0] != '\0'
               ? OpenReportPlace
               : nullptr;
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
    OpenReport = nullptr;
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

FILE *OpenReportFile(const char *path) {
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
    OpenReport = stream;
    NotePlace(path);
    return stream;
}
