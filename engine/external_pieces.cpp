/*
** The sort past the budget, reading its input: fixed-length records and text
** lines in pieces that fit the budget, each piece a whole number of sort
** groups; text buffers are cut into stretches that threads scan side by side
** (engine/line_cut.h), the scan's state carried from one buffer to the next.
*/
#include "engine/external_parts.h"

#include "common/file_replace.h"
#include "engine/fast_engine.h"
#include "engine/file_io.h"
#include "engine/parallel.h"
#include "engine/run_sort.h"
#include "engine/seams.h"
#include "engine/sort_job.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace external {


void BeginCarry(LineCarry &carry, int kind) {
    memset(carry.Data, 0, sizeof carry.Data);
    BeginTextLines(&carry.Scan, kind, carry.Data);
}

/* The external sort's word for how the scan of a stretch ended. */
int StatusOfScan(LineCutResult result) {
    switch (result) {
    case LineCutResult::DelimiterError:
        return ExternalDelimiterError;
    case LineCutResult::LineTooLong:
        return ExternalLineTooLong;
    case LineCutResult::Done:
        break;
    }
    return ExternalDone;
}

/* The scan state that stretch i of a buffer starts from: the carry for the
** first, a fresh scan at its first byte for the others. */
void StretchStart(const LineCarry &carry, int kind, int stretch, uint64_t offset, LineCarry &state) {
    if (stretch == 0) {
        state = carry;
    } else {
        BeginCarry(state, kind);
        state.Scan.Offset = (int64_t)offset;
    }
    state.Scan.Data = state.Data;
}

/* Pass 0 over one buffer of size bytes at file offset base: the tally of
** each stretch, the carry moved to the buffer's end. */
int CountBuffer(const EngineWorkers &workers, LineCarry &carry, int kind,
                const unsigned char *data, uint64_t size, uint64_t base, bool eof,
                StretchTally *tallies, int *stretchCount, uint64_t *cuts) {
    const int n = CutStretches(data, size, kind, MinStretchBytes, MaxStretches, cuts);
    *stretchCount = n;
    LineCarry last;
    bool whole = ParallelChunks(workers, (uint64_t)n, SortPhase::Reading, [&](uint64_t s, int) {
        LineCarry state;
        StretchStart(carry, kind, (int)s, base + cuts[s], state);
        StretchTally tally = {{0, 0}, 0, LineEndNone, 0};
        auto ended = [&](const TextLine &line, const unsigned char *) {
            tally.Count.Records++;
            tally.Count.Bytes += (uint64_t)line.Length;
            if (line.Length > tally.Longest)
                tally.Longest = line.Length;
        };
        tally.Result = StatusOfScan(ScanLineStretch(state.Scan, data, cuts[s], cuts[s + 1],
                                                    eof && (int)s == n - 1, ended, false));
        tally.FirstEnd = state.Scan.FirstEnd;
        tallies[s] = tally;
        if ((int)s == n - 1)
            last = state;
    });
    if (!whole)
        return ExternalCanceled;
    for (int s = 0; s < n; s++)
        if (tallies[s].Result != ExternalDone)
            return tallies[s].Result;
    carry = last;
    carry.Scan.Data = carry.Data;
    return ExternalDone;
}


int SortFixedPieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    const size_t length = (size_t)s->Job.RecordLength;
    const uint64_t entry = (uint64_t)s->KeyWidth + 4 + length;
    const size_t writeCapacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * entry);
    const uint64_t perRecord = length + (uint64_t)s->KeyWidth + RankBytesPerRecord;
    const uint64_t room = PieceBudgetOf(s) > writeCapacity ? PieceBudgetOf(s) - writeCapacity : 0;
    uint64_t groups = room / perRecord / SortGroupSize;
    const uint64_t allGroups = (s->RecordCount + SortGroupSize - 1) / SortGroupSize;
    groups = std::max<uint64_t>(1, std::min(groups, allGroups));
    const uint32_t capacity =
        (uint32_t)std::min<uint64_t>(groups * SortGroupSize, s->RecordCount);
    s->PieceRecords = capacity;

    Piece p;
    if (!AllocatePiece(s, p, capacity, 0, writeCapacity)) {
        FreePiece(p);
        return ExternalNoMemory;
    }
    const uint64_t total = s->RecordCount;
    int status = ExternalDone;
    for (uint64_t first = 0; first < total && status == ExternalDone; first += capacity) {
        if (Canceled(s)) {
            status = ExternalCanceled;
            break;
        }
        const uint32_t n = (uint32_t)std::min<uint64_t>(capacity, total - first);
        const size_t bytes = (size_t)n * length;
        if (ReadAllAt(s->Job.InputFd, p.Records, bytes, first * length) != 0) {
            status = ExternalReadFailed;
            break;
        }
        Report(s, SortPhase::Reading, first + n, total);
        const uint64_t perChunk = 1 << 14;
        bool whole = ParallelChunks(s->Quiet, (n + perChunk - 1) / perChunk, SortPhase::Reading, [&](uint64_t chunk, int) {
            uint64_t end = std::min<uint64_t>((chunk + 1) * perChunk, n);
            for (uint64_t i = chunk * perChunk; i < end; i++)
                AssembleRecordKey(FieldsOf(s->Job), p.Records + i * length, p.Keys + i * (size_t)s->KeyWidth);
        });
        if (!whole) {
            status = ExternalCanceled;
            break;
        }
        p.FirstNumber = (uint32_t)first;
        status = SortPieceToRun(s, p, n, sortCompares, lastGroup);
    }
    FreePiece(p);
    return status;
}

/* Move the records after the first n of a text piece to its front. */
void KeepLineTail(ExternalSorter *s, Piece &p, uint32_t n) {
    const uint32_t rest = p.Count - n;
    if (rest > 0) {
        const uint64_t from = p.DataOffsets[n];
        memmove(p.Keys, p.Keys + (size_t)n * (size_t)s->KeyWidth, (size_t)rest * (size_t)s->KeyWidth);
        memmove(p.Data, p.Data + from, (size_t)(p.DataFill - from));
        for (uint32_t i = 0; i < rest; i++) {
            p.DataOffsets[i] = p.DataOffsets[n + i] - (uint32_t)from;
            p.Lengths[i] = p.Lengths[n + i];
            p.Ends[i] = p.Ends[n + i];
        }
        p.DataFill -= from;
    } else {
        p.DataFill = 0;
    }
    p.Count = rest;
    p.FirstNumber += n;
}


int SortLinePieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    const int kind = s->Job.DelimiterKind;
    const int width = s->KeyWidth;
    const uint64_t longest = (uint64_t)std::max<int32_t>(s->Longest, 1);
    const size_t bufferBytes = s->LineBufferBytes;
    const size_t writeCapacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * s->EntryLimit);
    /* The tables after the read and write buffers; the bytes of the records
    ** take their share by the average record, with room to spare. */
    const uint64_t budget = PieceBudgetOf(s);
    const uint64_t room =
        budget > bufferBytes + writeCapacity ? budget - bufferBytes - writeCapacity : 0;
    const uint64_t records = std::max<uint64_t>(s->CountedRecords, s->RecordCount);
    const uint64_t average = s->Counted && records > 0 ? s->CountedBytes / records + 1 : longest;
    const uint64_t perRecord = (uint64_t)width + LineBytesPerRecord + RankBytesPerRecord;
    uint64_t capacity = room * 4 / 5 / (perRecord + average);
    uint64_t dataCapacity = room > capacity * perRecord ? room - capacity * perRecord : 0;
    /* Whatever the budget: the tail of a group, and one buffer's records
    ** (at least two bytes each, a line end included, besides the one carried
    ** in) beside it. */
    capacity = std::max<uint64_t>(capacity, SortGroupSize + bufferBytes / 2 + 2);
    capacity = std::min<uint64_t>(capacity, (uint64_t)s->RecordCount + SortGroupSize);
    dataCapacity = std::max<uint64_t>(dataCapacity, (SortGroupSize - 1) * longest + bufferBytes + longest);
    dataCapacity = std::min<uint64_t>(dataCapacity, (uint64_t)UINT32_MAX - bufferBytes);
    s->PieceRecords = (uint32_t)capacity;

    Piece p;
    unsigned char *buffer = (unsigned char *)EngineAllocate(bufferBytes, 1);
    if (buffer == nullptr || !AllocatePiece(s, p, (uint32_t)capacity, dataCapacity, writeCapacity)) {
        free(buffer);
        FreePiece(p);
        return ExternalNoMemory;
    }
    struct stat info;
    const uint64_t size =
        fstat(s->Job.InputFd, &info) == 0 ? (uint64_t)info.st_size : s->Job.InputLength;

    LineCarry *carry = new (std::nothrow) LineCarry;
    if (carry == nullptr) {
        free(buffer);
        FreePiece(p);
        return ExternalNoMemory;
    }
    BeginCarry(*carry, kind);
    p.Count = 0;
    p.DataFill = 0;
    p.FirstNumber = 0;
    uint64_t numbered = 0; /* records found so far */
    int status = ExternalDone;
    uint64_t cuts[MaxStretches + 1];
    StretchTally tallies[MaxStretches];
    StretchCount counts[MaxStretches];
    size_t bufferIndex = 0;
    for (uint64_t base = 0; base < size && status == ExternalDone; base += bufferBytes, bufferIndex++) {
        if (Canceled(s)) {
            status = ExternalCanceled;
            break;
        }
        const size_t got = (size_t)std::min<uint64_t>(bufferBytes, size - base);
        if (ReadAllAt(s->Job.InputFd, buffer, got, base) != 0) {
            status = ExternalReadFailed;
            break;
        }
        const bool eof = base + got == size;
        int stretches;
        if (s->Counted) {
            stretches = CutStretches(buffer, got, kind, MinStretchBytes, MaxStretches, cuts);
            if (bufferIndex + 1 >= s->BufferStretches.size() ||
                s->BufferStretches[bufferIndex + 1] - s->BufferStretches[bufferIndex] !=
                    (size_t)stretches) {
                status = ExternalReadFailed; /* not the bytes that pass 0 read */
                break;
            }
            for (int c = 0; c < stretches; c++)
                counts[c] = s->CountedStretches[s->BufferStretches[bufferIndex] + (size_t)c];
        } else {
            LineCarry copy = *carry;
            copy.Scan.Data = copy.Data;
            status = CountBuffer(s->Quiet, copy, kind, buffer, got, base, eof, tallies, &stretches, cuts);
            if (status != ExternalDone) {
                /* Pass 0 read these bytes without an error. */
                if (status != ExternalCanceled)
                    status = ExternalReadFailed;
                break;
            }
            for (int c = 0; c < stretches; c++)
                counts[c] = tallies[c].Count;
        }
        uint64_t bufferRecords = 0, bufferData = 0;
        uint32_t firstRecord[MaxStretches];
        uint64_t firstData[MaxStretches];
        for (int c = 0; c < stretches; c++) {
            firstRecord[c] = (uint32_t)bufferRecords;
            firstData[c] = bufferData;
            bufferRecords += counts[c].Records;
            bufferData += counts[c].Bytes;
        }
        if (numbered + bufferRecords > s->RecordCount) {
            status = ExternalReadFailed;
            break;
        }
        /* No room for this buffer: the whole groups go out as a run first. */
        if (p.Count + bufferRecords > p.Capacity || p.DataFill + bufferData > p.DataCapacity) {
            const uint32_t whole = p.Count / SortGroupSize * SortGroupSize;
            if (whole == 0) {
                status = ExternalNoMemory; /* cannot be: the floors above leave room */
                break;
            }
            status = SortPieceToRun(s, p, whole, sortCompares, lastGroup);
            if (status != ExternalDone)
                break;
            KeepLineTail(s, p, whole);
            if (p.Count + bufferRecords > p.Capacity || p.DataFill + bufferData > p.DataCapacity) {
                status = ExternalNoMemory;
                break;
            }
        }

        /* Every stretch stores its records at the places the counts give. */
        /* Set by any worker whose stretch is not what pass 0 counted. */
        std::atomic<bool> mismatch{false};
        LineCarry last;
        const uint32_t pieceCount = p.Count;
        const uint64_t pieceData = p.DataFill;
        bool whole = ParallelChunks(s->Quiet, (uint64_t)stretches, SortPhase::Reading, [&](uint64_t c, int) {
            LineCarry state;
            StretchStart(*carry, kind, (int)c, base + cuts[c], state);
            uint32_t stored = 0;
            uint64_t bytes = 0;
            const uint32_t expected = counts[c].Records;
            const uint64_t expectedBytes = counts[c].Bytes;
            bool wrong = false;
            auto ended = [&](const TextLine &line, const unsigned char *data) {
                if (stored >= expected || bytes + (uint64_t)line.Length > expectedBytes) {
                    wrong = true;
                    return;
                }
                const uint32_t i = pieceCount + firstRecord[c] + stored;
                const uint64_t at = pieceData + firstData[c] + bytes;
                p.DataOffsets[i] = (uint32_t)at;
                p.Lengths[i] = (uint16_t)line.Length;
                p.Ends[i] = (uint8_t)line.End;
                memcpy(p.Data + at, data, (size_t)line.Length);
                AssembleLineKey(FieldsOf(s->Job), data, (uint32_t)(numbered + firstRecord[c] + stored),
                                    p.Keys + (size_t)i * (size_t)width);
                stored++;
                bytes += (uint64_t)line.Length;
            };
            LineCutResult result = ScanLineStretch(state.Scan, buffer, cuts[c], cuts[c + 1],
                                                   eof && (int)c == stretches - 1, ended, true);
            if (result != LineCutResult::Done || wrong || stored != expected || bytes != expectedBytes)
                mismatch.store(true, std::memory_order_relaxed);
            if ((int)c == stretches - 1)
                last = state;
        });
        if (!whole) {
            status = ExternalCanceled;
            break;
        }
        if (mismatch.load()) {
            status = ExternalReadFailed;
            break;
        }
        *carry = last;
        carry->Scan.Data = carry->Data;
        p.Count += (uint32_t)bufferRecords;
        p.DataFill += bufferData;
        numbered += bufferRecords;
        Report(s, SortPhase::Reading, base + got, size);
    }
    if (status == ExternalDone && numbered != s->RecordCount)
        status = ExternalReadFailed;
    if (status == ExternalDone && p.Count > 0) {
        const uint32_t n = p.Count;
        status = SortPieceToRun(s, p, n, sortCompares, lastGroup);
    }
    delete carry;
    free(buffer);
    FreePiece(p);
    return status;
}

} // namespace external

using namespace external;


int ExternalCountLines(ExternalSorter *s, ExternalLineCount *count) {
    try {
        const int kind = s->Job.DelimiterKind;
        struct stat info;
        if (fstat(s->Job.InputFd, &info) != 0)
            return ExternalReadFailed;
        const uint64_t size = (uint64_t)info.st_size;
        const size_t bufferBytes = s->LineBufferBytes;
        unsigned char *buffer = (unsigned char *)EngineAllocate(bufferBytes, 1);
        LineCarry *carry = new (std::nothrow) LineCarry;
        if (buffer == nullptr || carry == nullptr) {
            free(buffer);
            delete carry;
            return ExternalNoMemory;
        }
        BeginCarry(*carry, kind);
        s->CountedStretches.clear();
        s->BufferStretches.assign(1, 0);
        s->CountedBytes = 0;
        s->CountedRecords = 0;
        count->Records = 0;
        count->Longest = 0;
        count->FirstLineEnd = LineEndNone;
        int status = ExternalDone;
        uint64_t cuts[MaxStretches + 1];
        StretchTally tallies[MaxStretches];
        for (uint64_t base = 0; base < size; base += bufferBytes) {
            if (Canceled(s)) {
                status = ExternalCanceled;
                break;
            }
            const size_t got = (size_t)std::min<uint64_t>(bufferBytes, size - base);
            if (ReadAllAt(s->Job.InputFd, buffer, got, base) != 0) {
                status = ExternalReadFailed;
                break;
            }
            int stretches = 0;
            status = CountBuffer(s->Quiet, *carry, kind, buffer, got, base, base + got == size, tallies,
                                 &stretches, cuts);
            if (status != ExternalDone)
                break;
            for (int c = 0; c < stretches; c++) {
                const StretchTally &t = tallies[c];
                s->CountedStretches.push_back(t.Count);
                count->Records += t.Count.Records;
                s->CountedBytes += t.Count.Bytes;
                count->Longest = std::max(count->Longest, t.Longest);
                if (count->FirstLineEnd == LineEndNone)
                    count->FirstLineEnd = t.FirstEnd;
            }
            s->BufferStretches.push_back(s->CountedStretches.size());
            Report(s, SortPhase::Reading, base + got, size);
        }
        delete carry;
        free(buffer);
        s->CountedRecords = count->Records;
        s->Counted = status == ExternalDone;
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}


int ExternalSortPieces(ExternalSorter *s, const ExternalInput &input, uint64_t *sortCompares) {
    try {
        s->RecordCount = input.RecordCount;
        s->FirstLineEnd = input.FirstLineEnd;
        if (s->Lines) {
            s->Longest = std::max<int32_t>(1, std::min<int32_t>(input.Longest, MaxTextRecord));
            s->EntryLimit = (size_t)s->KeyWidth + LineEntryHeader + (size_t)s->Longest;
        }
        GroupFigures last = {0, 0, 0, 0};
        int status = s->Lines ? SortLinePieces(s, sortCompares, &last)
                              : SortFixedPieces(s, sortCompares, &last);
        if (status != ExternalDone)
            return status;
        const uint32_t lastSize = input.RecordCount % SortGroupSize == 0
                                      ? SortGroupSize
                                      : input.RecordCount % SortGroupSize;
        ReportWork(s->Job.Workers, SortPhase::Reading, input.RecordCount, input.RecordCount);
        if (last.GroupCalls > lastSize)
            return ExternalSequenceError;
        return ExternalDone;
    } catch (const std::bad_alloc &) {
        return ExternalNoMemory;
    }
}
