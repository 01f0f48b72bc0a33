/*
** The copies that let a run read and write streams as files. They are
** unnamed files (O_TMPFILE), so nothing is left behind whatever ends the
** program; where the file system has none, a named file that is removed at
** once serves the same.
*/
#include "engine/stream_files.h"

#include "common/file_replace.h"
#include "common/messages.h"
#include "engine/file_io.h"
#include "engine/input_checks.h"
#include "engine/output_file.h"
#include "engine/parallel.h"
#include "engine/sort_job.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* Bytes moved per read: small beside any memory budget. */
constexpr size_t StreamChunkBytes = 1 << 20;

std::string StreamTemporaryDirectory(const SortRequest &request) {
    if (!request.TemporaryDirectory.empty())
        return request.TemporaryDirectory;
    const char *tmp = getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] != '\0')
        return tmp;
    return "/tmp";
}

/* The message for a copy that cannot be made or written in directory. */
static void AppendTemporaryFailure(SortJob &job, const std::string &directory, int error) {
    NoteFailure(job, SortFailure::TemporarySpace, error);
    if (error == ENOSPC || error == EDQUOT)
        AppendMessage(job, TemporaryDiskFullFormat, directory.c_str());
    else
        AppendMessage(job, CouldNotWriteTemporaryFormat, directory.c_str());
}

/* Read the input descriptor to its end into a new hidden file; the bytes so
** far go to the progress sink as they come (their total is not known). */
static int SpoolInput(SortJob &job) {
    /* A closed descriptor would hand its number to the copy, which would then
    ** read itself: an empty input and a sort said to be done. */
    struct stat stream;
    if (fstat(job.Request->InputDescriptor, &stream) != 0) {
        NoteFailure(job, SortFailure::Input, errno);
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    const std::string directory = StreamTemporaryDirectory(*job.Request);
    const int copy = OpenScratchFile(directory.c_str());
    if (copy < 0) {
        AppendTemporaryFailure(job, directory, errno);
        return 1;
    }
    std::vector<unsigned char> buffer(StreamChunkBytes);
    ProgressPacer pacer;
    uint64_t taken = 0;
    for (;;) {
        if (RunCanceled(job)) {
            close(copy);
            return 1;
        }
        size_t got = 0;
        const int readError =
            ReadSome(job.Request->InputDescriptor, buffer.data(), buffer.size(), &got);
        if (readError != 0) {
            NoteFailure(job, SortFailure::Input, readError);
            AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
            close(copy);
            return 1;
        }
        if (got == 0)
            break;
        const int error = WriteAll(copy, buffer.data(), got);
        if (error != 0) {
            AppendTemporaryFailure(job, directory, error);
            close(copy);
            return 1;
        }
        taken += (uint64_t)got;
        PaceProgress(job.Workers, pacer, SortPhase::Reading, taken, ProgressTotalUnknown);
    }
    ReportProgress(job, SortPhase::Reading, taken, ProgressTotalUnknown);
    job.InputSpoolFd = copy;
    job.InputSpooled = true;
    return 0;
}

/* ---- Several inputs, read as one ---------------------------------------- */

/* Whether the bytes so far of a text part end its last line, by the
** delimiter kind (last and before: its last two bytes, -1 when missing). */
static bool EndsLine(int kind, int before, int last) {
    if (kind == DelimiterNul)
        return last == 0;
    if (kind == DelimiterLfOnly)
        return last == '\n';
    if (kind == DelimiterCrOnly)
        return last == '\r' || (last == '\n' && before == '\r');
    return last == '\n' && before == '\r';
}

/* The line end a text part's unended last line gets: its first line's
** (under "lf only" an LF or a CR LF), else the kind's own. */
static int PartLineEnd(int kind, bool firstCrLf) {
    if (kind == DelimiterNul)
        return LineEndNul;
    if (kind == DelimiterLfOnly)
        return firstCrLf ? LineEndCrLf : LineEndLf;
    return kind == DelimiterCrOnly ? LineEndCr : LineEndCrLf;
}

/* One part into the copy: its bytes, and for text lines a line end after an
** unended last line, so that no line runs into the next part's first. */
static int SpoolPart(SortJob &job, const char *name, int from, int copy,
                     std::vector<unsigned char> &buffer, ProgressPacer &pacer, uint64_t *taken) {
    const std::string directory = StreamTemporaryDirectory(*job.Request);
    int before = -1, last = -1, firstEnd = 0; /* firstEnd: 1 LF, 2 CR LF */
    uint64_t bytes = 0;
    for (;;) {
        size_t got = 0;
        const int readError = ReadSome(from, buffer.data(), buffer.size(), &got);
        if (readError != 0) {
            NoteFailure(job, SortFailure::Input, readError);
            AppendMessage(job, CouldNotReadInputFormat, name);
            return 1;
        }
        if (got == 0)
            break;
        for (size_t i = 0; firstEnd == 0 && i < got; i++)
            if (buffer[i] == '\n')
                firstEnd = (i > 0 ? buffer[i - 1] : last) == '\r' ? 2 : 1;
        before = got > 1 ? buffer[got - 2] : last;
        last = buffer[got - 1];
        const int error = WriteAll(copy, buffer.data(), got);
        if (error != 0) {
            AppendTemporaryFailure(job, directory, error);
            return 1;
        }
        bytes += got;
        *taken += got;
        PaceProgress(job.Workers, pacer, SortPhase::Reading, *taken, ProgressTotalUnknown);
    }
    if (!job.VariableLength && bytes % (uint64_t)job.RecordLength != 0) {
        AppendMessage(job, PartNotMultipleFormat, name);
        NoteFailure(job, SortFailure::Input, 0);
        return 1;
    }
    if (job.VariableLength && bytes > 0 && !EndsLine(job.DelimiterKind, before, last)) {
        /* By its length: a NUL line end is a byte too. */
        const int end = PartLineEnd(job.DelimiterKind, firstEnd == 2);
        const int error = WriteAll(copy, LineEndBytes(end), LineEndLength(end));
        if (error != 0) {
            AppendTemporaryFailure(job, directory, error);
            return 1;
        }
        *taken += LineEndLength(end);
    }
    return 0;
}

/* The part's descriptor: standard input for "-" or the request's stream. */
static int OpenPart(SortJob &job, size_t part, const char *name) {
    if (part == 0 && job.Request->InputDescriptor >= 0)
        return dup(job.Request->InputDescriptor);
    if (strcmp(name, "-") == 0)
        return dup(STDIN_FILENO);
    const int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        job.OpenError = errno;
        NoteFailure(job, SortFailure::Input, errno);
        AppendMessage(job, RunCouldNotOpenInputFormat, name);
    }
    return fd;
}

/* Every input, one after another, into one copy; where each part ends is
** kept (PartEnds) for a merge. */
static int SpoolJoinedInputs(SortJob &job) {
    const std::string directory = StreamTemporaryDirectory(*job.Request);
    const int copy = OpenScratchFile(directory.c_str());
    if (copy < 0) {
        AppendTemporaryFailure(job, directory, errno);
        return 1;
    }
    const size_t parts = job.Request->MoreInputs.size() + 1;
    job.PartEnds = (uint64_t *)calloc(parts, sizeof(uint64_t));
    std::vector<unsigned char> buffer(StreamChunkBytes);
    uint64_t taken = 0;
    ProgressPacer pacer;
    int failed = job.PartEnds == nullptr ? 1 : 0;
    if (failed)
        AppendMessage(job, "%s", RunMemoryErrorText);
    for (size_t part = 0; failed == 0 && part < parts; part++) {
        const char *name = part == 0 ? job.InputPath : job.Request->MoreInputs[part - 1].c_str();
        const int from = OpenPart(job, part, name);
        failed = from < 0 || SpoolPart(job, name, from, copy, buffer, pacer, &taken) != 0 ||
                 RunCanceled(job);
        if (from >= 0)
            close(from);
        if (job.PartEnds != nullptr)
            job.PartEnds[part] = taken;
        job.PartCount = part + 1;
    }
    if (failed) {
        close(copy);
        return 1;
    }
    ReportProgress(job, SortPhase::Reading, taken, ProgressTotalUnknown);
    job.InputSpoolFd = copy;
    job.InputSpooled = true;
    return 0;
}

/* The stream, or null with the system's error kept for the outcome. */
static FILE *KeptError(SortJob &job, FILE *stream, int error) {
    if (stream == nullptr && job.OpenError == 0)
        job.OpenError = error;
    return stream;
}

FILE *OpenRunInput(SortJob &job, int64_t *length) {
    const bool joined = !job.Request->MoreInputs.empty();
    if (job.Request->InputDescriptor < 0 && !joined) {
        FILE *in = OpenInputFile(job, job.InputPath, length);
        return KeptError(job, in, errno);
    }
    if (!job.InputSpooled && (joined ? SpoolJoinedInputs(job) : SpoolInput(job)) != 0)
        return nullptr;
    /* A descriptor of its own for every open, so that closing the stream
    ** keeps the copy; its position is the file's start. */
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", job.InputSpoolFd);
    int fd = open(self, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = dup(job.InputSpoolFd);
    struct stat info;
    FILE *in = nullptr;
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 && fstat(fd, &info) == 0)
        in = fdopen(fd, "rb");
    if (in == nullptr) {
        if (fd >= 0)
            close(fd);
        AppendMessage(job, RunCouldNotOpenInputFormat, job.InputPath);
        return nullptr;
    }
    *length = (int64_t)info.st_size;
    return in;
}

void CloseRunInputCopy(SortJob &job) {
    if (job.InputSpooled)
        close(job.InputSpoolFd);
    free(job.PartEnds);
    job.PartEnds = nullptr;
    job.InputSpooled = false;
}

FILE *OpenRunOutput(SortJob &job) {
    if (job.Request->OutputDescriptor < 0) {
        FILE *out = OpenOutputFile(job, job.OutputPath);
        return KeptError(job, out, errno);
    }
    OutputFileState &out = job.Output;
    AbandonOutputFile(job);
    snprintf(out.Name, sizeof out.Name, "%s", job.OutputPath);
    /* A closed descriptor: the sorted records would go nowhere (or into the
    ** copy that took its number). */
    struct stat stream;
    if (fstat(job.Request->OutputDescriptor, &stream) != 0) {
        job.OpenError = errno;
        AppendMessage(job, CouldNotOpenOutputFormat, out.Name);
        return nullptr;
    }
    const std::string directory = StreamTemporaryDirectory(*job.Request);
    int fd = OpenScratchFile(directory.c_str());
    if (fd < 0 || (out.Stream = fdopen(fd, "w+b")) == nullptr) {
        if (fd >= 0)
            close(fd);
        AppendTemporaryFailure(job, directory, errno);
        return nullptr;
    }
    /* Unnamed, and no replacement of a name: abandoning it only closes it. */
    snprintf(out.UnnamedPath, sizeof out.UnnamedPath, "/proc/self/fd/%d", fd);
    return out.Stream;
}

int CopyFileBytes(int fd, uint64_t size, FILE *out, bool *readFailed) {
    std::vector<unsigned char> buffer(StreamChunkBytes);
    *readFailed = false;
    for (uint64_t at = 0; at < size;) {
        size_t want = (size_t)std::min<uint64_t>(buffer.size(), size - at);
        if (ReadAllAt(fd, buffer.data(), want, at) != 0) {
            *readFailed = true;
            return 1;
        }
        if (fwrite(buffer.data(), 1, want, out) != want)
            return 1;
        at += (uint64_t)want;
    }
    return 0;
}

/* The finished copy to the output descriptor, in sequence. */
static int CopyToOutputDescriptor(SortJob &job) {
    OutputFileState &out = job.Output;
    bool written = fflush(out.Stream) == 0 && ferror(out.Stream) == 0;
    const int fd = fileno(out.Stream);
    struct stat info;
    written = written && fstat(fd, &info) == 0;
    std::vector<unsigned char> buffer(StreamChunkBytes);
    for (uint64_t at = 0; written && at < (uint64_t)info.st_size;) {
        const size_t want = (size_t)std::min<uint64_t>(buffer.size(), (uint64_t)info.st_size - at);
        written = ReadAllAt(fd, buffer.data(), want, at) == 0 &&
                  WriteAll(job.Request->OutputDescriptor, buffer.data(), want) == 0;
        at += want;
    }
    fclose(out.Stream);
    out.Stream = nullptr;
    if (!written) {
        AppendMessage(job, CouldNotWriteOutputFormat, out.Name);
        return 1;
    }
    return 0;
}

int CommitRunOutput(SortJob &job) {
    if (job.Request->OutputDescriptor < 0)
        return CommitOutputFile(job);
    return CopyToOutputDescriptor(job);
}
