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
** every line in input order: an empty one (bytes null), or a record. 0, or
** 1 when a read failed, or 2 when the scan stopped at a malformed line
** (which the count pass has already reported). */
template <typename Visit> int ScanInputLines(SortJob &job, Visit visit) {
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
        at += (uint64_t)got;
    }
}

} // namespace

int CountEmptyLines(SortJob &job) {
    uint64_t empty = 0;
    int scanned = ScanInputLines(job, [&](bool isEmpty, const unsigned char *, int32_t, int) {
        if (isEmpty)
            empty++;
    });
    if (scanned == 1) {
        AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        return 1;
    }
    job.EmptyLines = empty;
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

int WriteInputLines(SortJob &job, bool emptyOnes) {
    bool writeFailed = false;
    FILE *out = job.OutputFile;
    const int firstEnd = job.FirstLineEnd;
    int scanned = ScanInputLines(job, [&](bool isEmpty, const unsigned char *bytes, int32_t length,
                                          int end) {
        if (isEmpty != emptyOnes || writeFailed)
            return;
        const int written = end == LineEndNone ? firstEnd : end;
        if ((length > 0 && fwrite(bytes, 1, (size_t)length, out) != (size_t)length) ||
            fwrite(LineEndBytes(written), 1, LineEndLength(written), out) != LineEndLength(written))
            writeFailed = true;
    });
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

int WriteEmptyLinesBefore(SortJob &job) {
    if (!job.Request->KeepEmptyLines || !job.VariableLength || job.EmptyLines == 0 ||
        !EmptyLinesFirst(job))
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
