/*
** Walking the records of a file in their order (see record_walk.h).
*/
#include "engine/record_walk.h"

#include "engine/file_io.h"
#include "engine/line_cut.h"
#include "engine/text_lines.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

/* Bytes read at a time. */
constexpr size_t WalkChunkBytes = (size_t)1 << 16;

/* Reads fd in chunks: by position while it has one, so that a writer may
** work behind the walk in the same file, else in sequence. */
struct ChunkSource {
    int Fd;
    uint64_t Offset = 0;
    uint64_t End = UINT64_MAX; /* by position: where the bytes end */
    uint64_t Read = 0;         /* bytes handed over so far */
    bool Positioned = true;

    /* 0 with *got bytes (0 at the end), or the errno. */
    int Next(unsigned char *to, size_t count, size_t *got) {
        if (Positioned) {
            if (End - Offset < count)
                count = (size_t)(End - Offset);
            *got = 0;
            if (count == 0)
                return 0;
            int error = ReadAt(Fd, to, count, Offset, got);
            if (error == ESPIPE) {
                Positioned = false;
            } else {
                Offset += *got;
                return error;
            }
        }
        return ReadSome(Fd, to, count, got);
    }
};

WalkResult WalkFixed(const WalkJob &job, ChunkSource &source, int *error,
                     const std::function<bool(const WalkedRecord &)> &visit) {
    const size_t length = (size_t)job.RecordLength;
    std::vector<unsigned char> buffer(WalkChunkBytes / length * length + length);
    size_t fill = 0;
    uint64_t number = 0;
    for (;;) {
        size_t got = 0;
        *error = source.Next(buffer.data() + fill, buffer.size() - fill, &got);
        if (*error != 0)
            return WalkResult::ReadFailed;
        if (job.BytesRead)
            job.BytesRead(source.Read += got);
        fill += got;
        size_t at = 0;
        for (; fill - at >= length; at += length) {
            WalkedRecord record{buffer.data() + at, (int32_t)length, LineEndNone, ++number, false};
            if (!visit(record))
                return WalkResult::Stopped;
        }
        memmove(buffer.data(), buffer.data() + at, fill - at);
        fill -= at;
        if (got == 0)
            return fill == 0 ? WalkResult::Done : WalkResult::PartialRecord;
    }
}

WalkResult WalkText(const WalkJob &job, ChunkSource &source, int *error,
                    const std::function<bool(const WalkedRecord &)> &visit) {
    std::vector<unsigned char> data(LineRecordBufferBytes, 0);
    static const unsigned char zeros[16] = {};
    TextLineScan scan;
    BeginTextLines(&scan, job.DelimiterKind, data.data());
    uint64_t records = 0;
    int64_t emptySeen = 0;
    bool stopped = false;
    /* Kept empty lines are handed over in their place: those the scan has
    ** passed come before the record that ends next. */
    auto passEmpty = [&]() {
        for (; emptySeen < scan.EmptyLines && !stopped; emptySeen++) {
            if (!job.KeepEmptyLines)
                continue;
            WalkedRecord record{zeros, 0, scan.EmptyEnd, records + (uint64_t)emptySeen + 1, true};
            stopped = !visit(record);
        }
    };
    auto ended = [&](const TextLine &line, const unsigned char *bytes) {
        passEmpty();
        if (stopped)
            return;
        records++;
        WalkedRecord record{bytes, line.Length, line.End, records + (uint64_t)scan.EmptyLines,
                            false};
        stopped = !visit(record);
    };
    std::vector<unsigned char> buffer(WalkChunkBytes);
    for (;;) {
        size_t got = 0;
        *error = source.Next(buffer.data(), buffer.size(), &got);
        if (*error != 0)
            return WalkResult::ReadFailed;
        if (job.BytesRead)
            job.BytesRead(source.Read += got);
        /* Whole lines in one step each; the visitor's stop is seen at the
        ** end of the chunk (it is told of nothing after it). */
        const LineCutResult step =
            ScanLineStretch(scan, buffer.data(), 0, got, got == 0, ended, true);
        if (step == LineCutResult::DelimiterError)
            return WalkResult::DelimiterError;
        if (step == LineCutResult::LineTooLong)
            return WalkResult::LineTooLong;
        passEmpty();
        if (stopped)
            return WalkResult::Stopped;
        if (got == 0)
            return WalkResult::Done;
    }
}

} // namespace

WalkResult WalkRecords(const WalkJob &job, int fd, int *error,
                       const std::function<bool(const WalkedRecord &)> &visit) {
    return WalkRecordsIn(job, fd, 0, UINT64_MAX, error, visit);
}

WalkResult WalkRecordsIn(const WalkJob &job, int fd, uint64_t begin, uint64_t end, int *error,
                         const std::function<bool(const WalkedRecord &)> &visit) {
    *error = 0;
    ChunkSource source;
    source.Fd = fd;
    source.Offset = begin;
    source.End = end;
    return job.RecordLength > 0 ? WalkFixed(job, source, error, visit)
                                : WalkText(job, source, error, visit);
}

void MakeRecordKey(const WalkJob &job, const WalkedRecord &record, uint64_t index, RecordKey &key) {
    const KeyFields &fields = job.Fields;
    const int32_t width = KeyFieldsWidth(fields);
    key.Bytes.resize((size_t)width + WideLineKeySuffixBytes);
    if (job.RecordLength > 0) {
        key.Rank = 1;
        AssembleRecordKey(fields, record.Bytes, key.Bytes.data());
    } else {
        const bool descending = fields.Count > 0 && fields.Keys[0].Sequence == 'd';
        key.Rank = !record.Empty ? 1 : descending ? 2 : 0;
        AssembleWideLineKey(fields, record.Bytes, record.Length, index, key.Bytes.data());
    }
    key.Bytes.resize((size_t)width); /* the fields alone: no tie-break */
}

int CompareRecordKeys(const RecordKey &a, const RecordKey &b) {
    if (a.Rank != b.Rank)
        return a.Rank < b.Rank ? -1 : 1;
    return memcmp(a.Bytes.data(), b.Bytes.data(), a.Bytes.size());
}
