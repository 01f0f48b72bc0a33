/*
** The job and file checks that come before any output.
*/
#include "engine/input_checks.h"
#include "common/messages.h"

#include "engine/sort_job.h"

#include <string>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

// Tests a job's keys and record length against its limits, and its files by device and inode or by
// resolved path, not by the spelling of a name. CheckJobDefinition bounds KeyCount, which the
// later loops over job.Keys rely on. CheckVariableKeys reads job.LongestRecord, so that must be
// known first. An identity taken from the open input is what CheckInputUnchanged compares with
// later. CheckOutputPath compares inodes for files that exist and resolved paths for names that
// may not exist yet.
int CheckJobDefinition(SortJob &job) {
    int bad = 0;
    if (job.RecordLength == 0 || job.RecordLength < VariableRecordLength) {
        AppendMessage(job, BadRecordLengthFormat, job.RecordLength);
        return 1;
    }
    // KeyCount indexes job.Keys below, so a bad count returns at once; a bad key only sets bad,
    // and the loop goes on to report the others.
    if (job.KeyCount < 1 || job.KeyCount > MaxKeys) {
        AppendMessage(job, BadKeyCountFormat, job.KeyCount);
        return 1;
    }
    for (int k = 0; k < job.KeyCount; k++) {
        const KeySpec &key = job.Keys[k];
        bool valid = key.Position >= 1 && key.Length >= 1;
        if (valid && !job.VariableLength) {
            // The sum is 64-bit so that huge values cannot wrap. With records of 80 bytes,
            // Position 77 and Length 4 end at byte 80 and pass; Position 78 fails. strchr also
            // finds the terminating zero of its string, hence the separate test for a zero type.
            valid = (int64_t)key.Position + key.Length - 1 <= job.RecordLength &&
                    strchr("caiufn", key.Type) != nullptr && key.Type != '\0' &&
                    (key.Sequence == 'a' || key.Sequence == 'd') &&
                    (key.Type != 'f' || key.Length == 4 || key.Length == 8);
        }
        if (!valid) {
            char title[KeyTitleSize + 1];
            JobKeyTitle(job, k, title);
            AppendMessage(job, BadKeyDefinitionFormat, title);
            bad = 1;
        }
    }
    return bad;
}

FILE *OpenInputFile(SortJob &job, const char *path, int64_t *length) {
    /* O_NONBLOCK: opening a FIFO returns at once, and fstat then refuses it. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    FILE *in = nullptr;
    // The test is made on the open descriptor, so it judges the very file that will be read.
    // O_NONBLOCK was wanted only for the open and is cleared before the stream takes over.
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        in = fdopen(fd, "rb");
    if (in == nullptr) {
        /* A file that opened but is no regular one has no errno of its own. */
        int error = fd < 0 ? errno : 0;
        if (fd >= 0) {
            // A directory can be opened for reading without an error, so its errno value is set by
            // hand.
            if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
                error = EISDIR;
            // The descriptor still belongs to this function here; once fdopen succeeds, the stream
            // owns it and fclose closes it.
            close(fd);
        }
        NoteFailure(job, SortFailure::Input, error);
        AppendMessage(job, RunCouldNotOpenInputFormat, path);
        return nullptr;
    }
    *length = (int64_t)info.st_size;
    return in;
}

static void IdentityOf(const struct stat &info, InputIdentity *identity) {
    identity->Device = (uint64_t)info.st_dev;
    identity->Inode = (uint64_t)info.st_ino;
    identity->Size = (int64_t)info.st_size;
    identity->ModifiedSeconds = (int64_t)info.st_mtim.tv_sec;
    identity->ModifiedNanoseconds = (int64_t)info.st_mtim.tv_nsec;
    // The change time moves even when a program sets the modification time back, so a rewrite of
    // equal size still shows.
    identity->ChangedSeconds = (int64_t)info.st_ctim.tv_sec;
    identity->ChangedNanoseconds = (int64_t)info.st_ctim.tv_nsec;
}

bool TakeInputIdentity(int fd, InputIdentity *identity) {
    struct stat info;
    if (fstat(fd, &info) != 0)
        return false;
    IdentityOf(info, identity);
    return true;
}

static bool SameIdentity(const InputIdentity &a, const InputIdentity &b) {
    return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size &&
           a.ModifiedSeconds == b.ModifiedSeconds &&
           a.ModifiedNanoseconds == b.ModifiedNanoseconds && a.ChangedSeconds == b.ChangedSeconds &&
           a.ChangedNanoseconds == b.ChangedNanoseconds;
}

int CheckInputUnchanged(SortJob &job, const char *path, int fd, const InputIdentity &opened) {
    /* Written in place, the open file shows it; replaced, the name does. */
    InputIdentity now, named;
    struct stat info;
    // With fd below 0 only the name is judged. A failing fstat or stat counts as a change, so a
    // deleted input stops the run too.
    bool same = (fd < 0 || (TakeInputIdentity(fd, &now) && SameIdentity(now, opened))) &&
                stat(path, &info) == 0;
    if (same) {
        IdentityOf(info, &named);
        same = SameIdentity(named, opened);
    }
    if (same)
        return 0;
    AppendMessage(job, InputChangedFormat, path);
    return 1;
}

int CheckSpecialInput(SortJob &job, const char *path, int fd, int64_t length) {
    unsigned char b;
    // An empty regular file gives pread nothing and passes; files under /proc, for one, report
    // size 0 yet have content. pread leaves the descriptor's position where it was.
    if (length != 0 || pread(fd, &b, 1, 0) != 1)
        return 0;
    AppendMessage(job, SpecialInputFormat, path);
    return 1;
}

int CheckFixedInputLength(SortJob &job, int64_t inputLength, int32_t recordLength) {
    // 1000 bytes in records of 80 leave a tail of 40 and are refused; 960 bytes or an empty input
    // pass. The test for a positive length also keeps the remainder from dividing by zero.
    if (recordLength > 0 && inputLength % recordLength != 0) {
        AppendMessage(job, "%s", SizeNotMultipleText);
        return 1;
    }
    return 0;
}

int CheckVariableKeys(SortJob &job) {
    int bad = 0;
    for (int k = 0; k < job.KeyCount; k++) {
        const KeySpec &key = job.Keys[k];
        /* A field of a line lies wherever the line has it, or is empty. */
        if (JobForms(job)->Field[k] > 0)
            continue;
        char title[KeyTitleSize + 1];
        JobKeyTitle(job, k, title);
        if (key.Position > job.LongestRecord) {
            AppendMessage(job, VariableKeyPositionFormat, title);
            bad = 1;
        }
        // With a longest record of 100, Position 90 and Length 18 add up to 108 and pass, while
        // Length 19 is refused. Both tests run, so one key can get two messages.
        if ((int64_t)key.Position + key.Length > (int64_t)job.LongestRecord + 8) {
            AppendMessage(job, VariableKeyEndFormat, title);
            bad = 1;
        }
    }
    return bad;
}

static bool SameFile(const struct stat &a, const struct stat &b) {
    // Inode numbers are unique only within one device, so both must match; hard links to one file
    // do match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* The path names the open file, through whatever path or link. */
static bool PathIsOpenFile(const char *path, FILE *file) {
    struct stat open, named;
    return file != nullptr && fstat(fileno(file), &open) == 0 && stat(path, &named) == 0 &&
           SameFile(open, named);
}

/* Where path leads: the file's own path when it exists (links followed),
** else its directory's real path and its last name. False when that cannot
** be told. */
static bool WherePathLeads(const char *path, char where[PATH_MAX]) {
    // realpath fails for a file that does not exist yet, as a new output does not; the code below
    // then resolves the directory alone.
    if (realpath(path, where) != nullptr)
        return true;
    const char *slash = strrchr(path, '/');
    char directory[PATH_MAX];
    const char *name = path;
    if (slash == nullptr) {
        strcpy(directory, ".");
    } else {
        // For "/out" the slash itself is the directory, so one byte is kept; for "/tmp/out" the
        // length is 4, without the slash.
        size_t length = slash == path ? 1 : (size_t)(slash - path);
        if (length >= sizeof directory)
            return false;
        memcpy(directory, path, length);
        directory[length] = '\0';
        name = slash + 1;
    }
    char real[PATH_MAX];
    if (realpath(directory, real) == nullptr)
        return false;
    // A real path of "/" is written as nothing, or the result would be "//out" and never match
    // realpath's "/out". snprintf returns the length it wanted, so a cut path counts as a failure.
    int written = snprintf(where, PATH_MAX, "%s/%s", strcmp(real, "/") == 0 ? "" : real, name);
    return written > 0 && written < PATH_MAX;
}

/* path, when relative, taken from the start directory. */
static std::string FromStartDirectory(const std::string &start, const char *path) {
    if (path[0] == '/' || start.empty())
        return path;
    return start + "/" + path;
}

static bool EndsWith(const char *text, const char *end) {
    size_t length = strlen(text), endLength = strlen(end);
    // The length test comes first, since otherwise the pointer could fall before the start of
    // text.
    return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

/* The output would replace a file of the program's own: the job's parameter
** file, a parameter file or the settings file of the start directory. */
static bool NamesProgramFile(const SortJob &job, const char *outputPath) {
    char output[PATH_MAX];
    if (!WherePathLeads(outputPath, output))
        return false;

    const std::string &startDirectory = job.Request->StartDirectory;
    const std::string &jobFile = job.Request->JobParameterFile;
    char where[PATH_MAX];
    if (!jobFile.empty()) {
        std::string named = FromStartDirectory(startDirectory, jobFile.c_str());
        struct stat a, b;
        // The path comparison also works for a job file that does not exist yet; the inode
        // comparison finds a hard link under another name.
        if ((WherePathLeads(named.c_str(), where) && strcmp(where, output) == 0) ||
            (stat(named.c_str(), &a) == 0 && stat(outputPath, &b) == 0 && SameFile(a, b)))
            return true;
    }

    if (startDirectory.empty())
        return false;
    // Only these two names are compared by inode. Other .spt names are caught by the name test at
    // the end, when the output resolves into the start directory.
    for (const char *name : {"spt.spt", "Tovel.ini"}) {
        std::string named = FromStartDirectory(startDirectory, name);
        struct stat a, b;
        if (stat(named.c_str(), &a) == 0 && stat(outputPath, &b) == 0 && SameFile(a, b))
            return true; /* also a hard link */
    }
    char start[PATH_MAX];
    if (realpath(startDirectory.c_str(), start) == nullptr)
        return false;
    const char *slash = strrchr(output, '/');
    if (slash == nullptr)
        return false;
    size_t directoryLength = slash == output ? 1 : (size_t)(slash - output);
    // Equal lengths are required so that a mere prefix does not match: start "/data/job" must not
    // claim an output in "/data/jobs".
    if (strlen(start) != directoryLength || strncmp(start, output, directoryLength) != 0)
        return false;
    const char *name = slash + 1;
    return EndsWith(name, ".spt") || strcmp(name, "Tovel.ini") == 0;
}

// Returns at the first conflict, so one output path gets at most one message. The input is open
// and exists, so comparing inodes is enough for it; the report needs its future name compared as
// well.
int CheckOutputPath(SortJob &job, const char *outputPath, FILE *input, FILE *report) {
    if (PathIsOpenFile(outputPath, input)) {
        AppendMessage(job, "%s", SameInputOutputText);
        return 1;
    }
    /* The report takes its name only at the end, so the output must not be
    ** headed for that name either. */
    char output[PATH_MAX];
    if (PathIsOpenFile(outputPath, report) ||
        (report != nullptr && job.ReportPlace[0] != '\0' && WherePathLeads(outputPath, output) &&
         strcmp(output, job.ReportPlace) == 0)) {
        AppendMessage(job, "%s", OutputIsReportText);
        return 1;
    }
    if (NamesProgramFile(job, outputPath)) {
        AppendMessage(job, OutputIsProgramFileFormat, outputPath);
        return 1;
    }
    return 0;
}
