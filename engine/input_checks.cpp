/*
** The job and file checks that come before any output.
*/
#include "engine/input_checks.h"
#include "engine/output_file.h"

#include "common/error_text.h"
#include "common/shared_state.h"
#include "engine/sort_job.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

int CheckJobDefinition(void) {
    int bad = 0;
    if (Job.RecordLength == 0 || Job.RecordLength < VariableRecordLength) {
        AppendErrorText("\n Invalid Record Length: %d!\n", Job.RecordLength);
        return 1;
    }
    if (Job.KeyCount < 1 || Job.KeyCount > MaxKeys) {
        AppendErrorText("\n Invalid Number of Keys: %d!\n", Job.KeyCount);
        return 1;
    }
    for (int k = 0; k < Job.KeyCount; k++) {
        const KeySpec &key = Job.Keys[k];
        bool valid = key.Position >= 1 && key.Length >= 1;
        if (valid && !Job.VariableLength) {
            valid = (int64_t)key.Position + key.Length - 1 <= Job.RecordLength &&
                    strchr("caiuf", key.Type) != nullptr && key.Type != '\0' &&
                    (key.Sequence == 'a' || key.Sequence == 'd') &&
                    (key.Type != 'f' || key.Length == 4 || key.Length == 8);
        }
        if (!valid) {
            char title[KeyTitleSize + 1];
            StagedKeyTitle(k, title);
            AppendErrorText("\n Invalid Key Definition in %s Key!\n", title);
            bad = 1;
        }
    }
    return bad;
}

FILE *OpenInputFile(const char *path, int64_t *length) {
    /* O_NONBLOCK: opening a FIFO returns at once, and fstat then refuses it. */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat info;
    FILE *in = nullptr;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        in = fdopen(fd, "rb");
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        AppendErrorText("\n Could NOT Open Input File: %s!\n", path);
        return nullptr;
    }
    *length = (int64_t)info.st_size;
    return in;
}

int CheckFixedInputLength(int64_t inputLength, int32_t recordLength) {
    if (recordLength > 0 && inputLength % recordLength != 0) {
        AppendErrorText("\nFile Size NOT Equally Divisible by Record Length!\n");
        return 1;
    }
    return 0;
}

int CheckVariableKeys(void) {
    int bad = 0;
    for (int k = 0; k < Job.KeyCount; k++) {
        const KeySpec &key = Job.Keys[k];
        char title[KeyTitleSize + 1];
        StagedKeyTitle(k, title);
        if (key.Position > Job.LongestRecord) {
            AppendErrorText("\n Postion in %s Key > Variable Record Length!\n", title);
            bad = 1;
        }
        if ((int64_t)key.Position + key.Length > (int64_t)Job.LongestRecord + 8) {
            AppendErrorText("\n Postion + Length in %s Key > Variable Record Length!\n", title);
            bad = 1;
        }
    }
    return bad;
}

static bool SameFile(const struct stat &a, const struct stat &b) {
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
    if (realpath(path, where) != nullptr)
        return true;
    const char *slash = strrchr(path, '/');
    char directory[PATH_MAX];
    const char *name = path;
    if (slash == nullptr) {
        strcpy(directory, ".");
    } else {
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
    int written = snprintf(where, PATH_MAX, "%s/%s", strcmp(real, "/") == 0 ? "" : real, name);
    return written > 0 && written < PATH_MAX;
}

/* path, when relative, taken from the start directory. */
static void FromStartDirectory(const char *path, char *joined, size_t size) {
    size_t start = strnlen(StartDirectory, sizeof StartDirectory);
    if (path[0] == '/' || start == 0)
        snprintf(joined, size, "%s", path);
    else
        snprintf(joined, size, "%.*s/%s", (int)start, StartDirectory, path);
}

static bool EndsWith(const char *text, const char *end) {
    size_t length = strlen(text), endLength = strlen(end);
    return length >= endLength && strcmp(text + length - endLength, end) == 0;
}

/* The output would replace a file of the program's own: the job's parameter
** file, a parameter file or the settings file of the start directory. */
static bool NamesProgramFile(const char *outputPath) {
    char output[PATH_MAX];
    if (!WherePathLeads(outputPath, output))
        return false;

    char named[PATH_MAX + PathBufferSize + 2], where[PATH_MAX];
    size_t jobLength = strnlen(JobParameterFile, sizeof JobParameterFile);
    if (jobLength > 0 && jobLength < sizeof JobParameterFile) {
        FromStartDirectory(JobParameterFile, named, sizeof named);
        struct stat a, b;
        if ((WherePathLeads(named, where) && strcmp(where, output) == 0) ||
            (stat(named, &a) == 0 && stat(outputPath, &b) == 0 && SameFile(a, b)))
            return true;
    }

    if (strnlen(StartDirectory, sizeof StartDirectory) == 0)
        return false;
    for (const char *name : {"spt.spt", "Tovel.ini"}) {
        FromStartDirectory(name, named, sizeof named);
        struct stat a, b;
        if (stat(named, &a) == 0 && stat(outputPath, &b) == 0 && SameFile(a, b))
            return true; /* also a hard link */
    }
    char start[PATH_MAX];
    if (realpath(StartDirectory, start) == nullptr)
        return false;
    const char *slash = strrchr(output, '/');
    if (slash == nullptr)
        return false;
    size_t directoryLength = slash == output ? 1 : (size_t)(slash - output);
    if (strlen(start) != directoryLength || strncmp(start, output, directoryLength) != 0)
        return false;
    const char *name = slash + 1;
    return EndsWith(name, ".spt") || strcmp(name, "Tovel.ini") == 0;
}

int CheckOutputPath(const char *outputPath, FILE *input, FILE *report) {
    if (PathIsOpenFile(outputPath, input)) {
        AppendErrorText("\n Input and Output File Names cannot be the same!\n");
        return 1;
    }
    /* The report takes its name only at the end, so the output must not be
    ** headed for that name either. */
    char output[PATH_MAX];
    const char *reportPlace = ReportNamePlace(report);
    if (PathIsOpenFile(outputPath, report) ||
        (reportPlace != nullptr && WherePathLeads(outputPath, output) &&
         strcmp(output, reportPlace) == 0)) {
        AppendErrorText("\n Output File cannot be the Sort Statistics File!\n");
        return 1;
    }
    if (NamesProgramFile(outputPath)) {
        AppendErrorText("\n Output File cannot be a Parameter or Settings File: %s!\n", outputPath);
        return 1;
    }
    return 0;
}
