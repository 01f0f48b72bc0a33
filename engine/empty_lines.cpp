/*
** The passes over a text input for its empty lines: one scan by the shared
** text-line rules (text_lines.cpp), a whole ordinary line at a time where it
** can, byte by byte where the rules must decide.
*/
#include "engine/empty_lines.h"

#include "common/messages.h"
#include "engine/file_io.h"
#include "engine/key_assembler.h"
#include "engine/sort_job.h"
#include "engine/text_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t ChunkBytes = 1 << 20;

/* Feed byte b (or EOF) to the scan and hand what ended to visit. 0, or 2
** at a malformed line. */
template <typename Visit> int FeedByte(TextLineScan &scan, int b, Visit &visit) {
    const int64_t emptyBefore = scan.EmptyLines;
    TextLine line;
    int step;
    while ((step = ScanTextByte(&scan, b, &line)) == TextLineEndedAgain) {
        visit(false, scan.Data, line.Length, line.End);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    }
    /* An empty line ends before anything else this byte ends. */
    if (scan.EmptyLines != emptyBefore)
        visit(true, nullptr, 0, scan.EmptyEnd);
    if (step == TextLineEnded) {
        visit(false, scan.Data, line.Length, line.End);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    }
    return step == TextDelimiterError || step == TextLineTooLong ? 2 : 0;
}

/* Scan the size bytes of one chunk; whole ordinary lines at once while the
** scan stands between lines. 0, or 2 at a malformed line. */
template <typename Visit>
int ScanChunk(TextLineScan &scan, const unsigned char *chunk, size_t size, Visit &visit) {
    for (size_t p = 0; p < size;) {
        int32_t length;
        int end;
        size_t taken;
        if (scan.Length == 0 && !scan.PendingCr &&
            TakeWholeLine(scan.Kind, chunk + p, size - p, &length, &end, &taken)) {
            if (scan.FirstEnd == LineEndNone)
                scan.FirstEnd = end;
            visit(false, chunk + p, length, end);
            p += taken;
            scan.Offset += (int64_t)taken;
            continue;
        }
        if (FeedByte(scan, chunk[p], visit) != 0)
            return 2;
        p++;
    }
    return 0;
}

/* Scan the open input from its start; visit(empty, bytes, length, end) gets
** every line in input order: an empty one (bytes null), or a record. Once
** *stop is set (when stop is given) the scan ends after the chunk in hand.
** 0, or 1 when a read failed, or 2 when the scan stopped at a malformed
** line (which the count pass has already reported). */
template <typename Visit>
int ScanInputLines(SortJob &job, Visit visit, const bool *stop = nullptr) {
    const int fd = fileno(job.InputFile);
    std::vector<unsigned char> chunk(ChunkBytes);
    unsigned char record[1024] = {};
    TextLineScan scan;
    BeginTextLines(&scan, job.DelimiterKind, record);
    for (uint64_t at = 0;;) {
        size_t got = 0;
        if (ReadAt(fd, chunk.data(), chunk.size(), at, &got) != 0)
            return 1;
        if (got == 0)
            return FeedByte(scan, EOF, visit);
        if (ScanChunk(scan, chunk.data(), got, visit) != 0)
            return 2;
        if (stop != nullptr && *stop)
            return 0;
        at += (uint64_t)got;
    }
}

/* The lines the header asks for (0 for fixed-length records). */
uint64_t HeaderLinesAsked(const SortJob &job) {
    return job.VariableLength && job.Request != nullptr ? job.Request->Forms.HeaderLines : 0;
}

/* Write the bytes of one line, with its line end (a last line without one
** gets the first line's), to out; false when the write failed. */
bool PutLine(FILE *out, const unsigned char *bytes, int32_t length, int end, int firstEnd) {
    const int written = end == LineEndNone ? firstEnd : end;
    return (length == 0 || fwrite(bytes, 1, (size_t)length, out) == (size_t)length) &&
           fwrite(LineEndBytes(written), 1, LineEndLength(written), out) == LineEndLength(written);
}

} // namespace

int MeasureHeader(SortJob &job) {
    job.Header = HeaderFigures{};
    const uint64_t wanted = HeaderLinesAsked(job);
    job.Forms.HeaderLines = 0;
    if (wanted == 0)
        return 0;
    HeaderFigures &h = job.Header;
    bool done = false;
    int scanned = ScanInputLines(
        job,
        [&](bool isEmpty, const unsigned char *, int32_t length, int end) {
            if (h.Lines >= wanted)
                return;
            h.Lines++;
            const uint64_t bytes = (uint64_t)length + LineEndLength(end);
            h.Bytes += bytes;
            if (isEmpty) {
                h.EmptyLines++;
            } else {
                h.Records++;
                h.RecordBytes += bytes;
                h.DataBytes += (uint64_t)length;
            }
            h.Unended = end == LineEndNone;
            done = h.Lines == wanted;
        },
        &done);
    if (scanned == 1) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    /* A malformed line stops the scan here; pass 0 says so. */
    job.Forms.HeaderLines = h.Records;
    return 0;
}

bool HasHeader(const SortJob &job) {
    return job.Header.Lines > 0;
}

uint64_t HeaderOutputBytes(const SortJob &job, bool recordsOnly) {
    const uint64_t bytes = recordsOnly ? job.Header.RecordBytes : job.Header.Bytes;
    return bytes + (job.Header.Unended ? LineEndLength(job.FirstLineEnd) : 0);
}

int CountEmptyLines(SortJob &job) {
    uint64_t empty = 0, bytes = 0, line = 0;
    const uint64_t header = HeaderLinesAsked(job);
    int scanned = ScanInputLines(job, [&](bool isEmpty, const unsigned char *, int32_t, int end) {
        if (line++ < header || !isEmpty)
            return;
        empty++;
        bytes += LineEndLength(end);
    });
    if (scanned == 1) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    job.EmptyLines = empty;
    job.EmptyLineBytes = bytes;
    return 0;
}

int CheckQuotedLines(SortJob &job) {
    const KeyForms &forms = *JobForms(job);
    uint64_t line = 0, open = 0;
    int scanned = ScanInputLines(job, [&](bool, const unsigned char *bytes, int32_t length, int) {
        line++;
        if (open == 0 && length > 0 && memchr(bytes, '"', (size_t)length) != nullptr &&
            LineHasOpenQuote(forms, bytes, length))
            open = line;
    });
    if (scanned == 1) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    if (open == 0)
        return 0;
    AppendMessage(job, QuotedLineBreakFormat, job.InputPath, (unsigned long long)open);
    return 1;
}

bool EmptyLinesFirst(const SortJob &job) {
    return job.KeyCount < 1 || job.Keys[0].Sequence != 'd';
}

/* Write the lines the scan finds that take(line, empty) wants, in input
** order, at the output stream's position; stop once *stop (when given). 0,
** or 1 with the message. */
template <typename Take> static int WriteLinesWhere(SortJob &job, Take take, const bool *stop) {
    bool writeFailed = false;
    FILE *out = job.OutputFile;
    const int firstEnd = job.FirstLineEnd;
    uint64_t line = 0;
    auto visit = [&](bool isEmpty, const unsigned char *bytes, int32_t length, int end) {
        if (take(line++, isEmpty) && !writeFailed && !PutLine(out, bytes, length, end, firstEnd))
            writeFailed = true;
    };
    const int scanned = ScanInputLines(job, visit, stop);
    if (scanned != 0) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    if (writeFailed) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        return 1;
    }
    return 0;
}

int WriteInputLines(SortJob &job, bool emptyOnes) {
    /* The header's lines are written by WriteHeaderLines, in their place. */
    const uint64_t header = job.Header.Lines;
    return WriteLinesWhere(
        job, [&](uint64_t line, bool isEmpty) { return line >= header && isEmpty == emptyOnes; },
        nullptr);
}

int WriteHeaderLines(SortJob &job) {
    const uint64_t header = job.Header.Lines;
    bool done = header == 0;
    return WriteLinesWhere(
        job,
        [&](uint64_t line, bool) {
            done = line + 1 >= header;
            return line < header;
        },
        &done);
}

int PlaceRecordsAfterHeader(SortJob &job) {
    if (!HasHeader(job))
        return WriteEmptyLinesBefore(job);
    /* Every engine writes from the stream's position: its header records end
    ** just where the header and the empty lines that go first will end. */
    const bool emptyFirst = job.Request->KeepEmptyLines && EmptyLinesFirst(job);
    const uint64_t before = HeaderOutputBytes(job, false) - HeaderOutputBytes(job, true) +
                            (emptyFirst ? job.EmptyLineBytes : 0);
    if (fseeko(job.OutputFile, (off_t)before, SEEK_SET) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        return 1;
    }
    return 0;
}

int WriteHeaderOver(SortJob &job) {
    if (!HasHeader(job))
        return 0;
    /* The header as it stands, empty lines in their place, over the
    ** engine's copy of its records; then the empty lines that go first. */
    FILE *out = job.OutputFile;
    const bool emptyFirst = job.Request->KeepEmptyLines && EmptyLinesFirst(job);
    if (fflush(out) != 0 || fseeko(out, 0, SEEK_SET) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        return 1;
    }
    if (WriteHeaderLines(job) != 0 ||
        (emptyFirst && job.EmptyLines > 0 && WriteInputLines(job, true) != 0))
        return 1;
    if (fflush(out) != 0 || fseeko(out, 0, SEEK_END) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        return 1;
    }
    return 0;
}

int WriteEmptyLinesBefore(SortJob &job) {
    if (!job.Request->KeepEmptyLines || !job.VariableLength || job.EmptyLines == 0 ||
        !EmptyLinesFirst(job) || HasHeader(job))
        return 0;
    return WriteInputLines(job, true);
}

int WriteEmptyLinesAfter(SortJob &job) {
    if (!job.Request->KeepEmptyLines || !job.VariableLength || job.EmptyLines == 0 ||
        EmptyLinesFirst(job))
        return 0;
    /* The engines may have written by position: go on at the file's end. */
    if (fflush(job.OutputFile) != 0 || fseeko(job.OutputFile, 0, SEEK_END) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        return 1;
    }
    return WriteInputLines(job, true) != 0 || fflush(job.OutputFile) != 0 ? 1 : 0;
}
