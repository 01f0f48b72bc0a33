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
ExternalStatus StatusOfScan(LineCutResult result) {
    switch (result) {
    case LineCutResult::DelimiterError:
        return ExternalStatus::DelimiterError;
    case LineCutResult::LineTooLong:
        return ExternalStatus::LineTooLong;
    case LineCutResult::Done:
        break;
    }
    return ExternalStatus::Done;
}

/* The scan state that stretch i of a buffer starts from: the carry for the
** first, a fresh scan at its first byte for the others. */
void StretchStart(const LineCarry &carry, int kind, int stretch, uint64_t offset,
                  LineCarry &state) {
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
ExternalStatus CountBuffer(const EngineWorkers &workers, LineCarry &carry, int kind,
                           const unsigned char *data, uint64_t size, uint64_t base, bool eof,
                           StretchTally *tallies, int *stretchCount, uint64_t *cuts) {
    const int n = CutStretches(data, size, kind, MinStretchBytes, MaxStretches, cuts);
    *stretchCount = n;
    LineCarry last;
    bool whole = ParallelChunks(workers, (uint64_t)n, SortPhase::Reading, [&](uint64_t s, int) {
        LineCarry state;
        StretchStart(carry, kind, (int)s, base + cuts[s], state);
        StretchTally tally = {{0, 0}, 0, LineEndNone, ExternalStatus::Done};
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
        return ExternalStatus::Canceled;
    for (int s = 0; s < n; s++)
        if (tallies[s].Result != ExternalStatus::Done)
            return tallies[s].Result;
    carry = last;
    carry.Scan.Data = carry.Data;
    return ExternalStatus::Done;
}

/* Read records [first, first + n) into the piece and build their keys, each
** chunk of records on a thread of its own: the copy from the page cache into
** fresh pages takes all cores. */
ExternalStatus ReadFixedPiece(ExternalSorter *s, Piece &p, uint64_t first, uint32_t n) {
    const size_t length = (size_t)s->Job.RecordLength;
    const uint64_t perChunk = std::max<uint64_t>(1, ((uint64_t)1 << 20) / length);
    std::atomic<bool> unread{false};
    bool whole = ParallelChunks(
        s->Quiet, (n + perChunk - 1) / perChunk, SortPhase::Reading, [&](uint64_t chunk, int) {
            const uint64_t from = chunk * perChunk;
            const uint64_t end = std::min<uint64_t>(from + perChunk, n);
            if (ReadAllAt(s->Job.InputFd, p.Records + from * length,
                          (size_t)((end - from) * length), (first + from) * length) != 0) {
                unread.store(true, std::memory_order_relaxed);
                return;
            }
            for (uint64_t i = from; i < end; i++)
                AssembleNumberedRecordKey(FieldsOf(s->Job), p.Records + i * length, first + i,
                                          p.Keys + i * (size_t)s->KeyWidth);
        });
    if (!whole)
        return ExternalStatus::Canceled;
    if (unread.load())
        return ExternalStatus::ReadFailed;
    p.FirstNumber = first;
    return ExternalStatus::Done;
}

/* Fixed-length records in pieces, two of them in turn: one piece's run is
** written while the next piece is read and sorted. */
ExternalStatus SortFixedPieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    const size_t length = (size_t)s->Job.RecordLength;
    const uint64_t entry = (uint64_t)s->EntryKeyBytes + RecordNumberBytes + length;
    const size_t writeCapacity = ClampBuffer(PieceBudgetOf(s) / 32, 2 * entry);
    const uint64_t perRecord = length + (uint64_t)s->KeyWidth + RankBytesPerRecord;
    const uint64_t buffers = 4 * (uint64_t)writeCapacity;
    const uint64_t room = PieceBudgetOf(s) > buffers ? PieceBudgetOf(s) - buffers : 0;
    uint64_t groups = room / 2 / perRecord / SortGroupSize;
    const uint64_t allGroups = (s->RecordCount + SortGroupSize - 1) / SortGroupSize;
    groups = std::max<uint64_t>(1, std::min({groups, allGroups, PieceRecordLimit / SortGroupSize}));
    const uint32_t capacity = (uint32_t)std::min<uint64_t>(groups * SortGroupSize, s->RecordCount);
    s->PieceRecords = capacity;

    Piece pieces[2] = {};
    if (!AllocatePiece(s, pieces[0], capacity, 0, writeCapacity) ||
        !AllocatePiece(s, pieces[1], capacity, 0, writeCapacity)) {
        FreePiece(pieces[0]);
        FreePiece(pieces[1]);
        return ExternalStatus::NoMemory;
    }
    const uint64_t total = s->RecordCount;
    ExternalStatus status = ExternalStatus::Done;
    RunInFlight flight;
    int turn = 0;
    for (uint64_t first = 0; first < total && status == ExternalStatus::Done; first += capacity) {
        Piece &p = pieces[turn];
        turn ^= 1;
        const uint32_t n = (uint32_t)std::min<uint64_t>(capacity, total - first);
        status = Canceled(s) ? ExternalStatus::Canceled : ReadFixedPiece(s, p, first, n);
        if (status == ExternalStatus::Done) {
            Report(s, SortPhase::Reading, first + n, total);
            status = SortPiece(s, p, n, sortCompares, lastGroup);
        }
        /* The runs go out in piece order, one at a time. */
        const ExternalStatus written = AwaitPieceRun(flight);
        if (status == ExternalStatus::Done)
            status = written;
        if (status == ExternalStatus::Done)
            StartPieceRun(s, p, n, flight);
    }
    const ExternalStatus written = AwaitPieceRun(flight);
    if (status == ExternalStatus::Done)
        status = written;
    FreePiece(pieces[0]);
    FreePiece(pieces[1]);
    return status;
}

/* Move the records after the first n of a text piece to its front. */
void KeepLineTail(ExternalSorter *s, Piece &p, uint32_t n) {
    const uint32_t rest = p.Count - n;
    if (rest > 0) {
        const uint64_t from = p.DataOffsets[n];
        memmove(p.Keys, p.Keys + (size_t)n * (size_t)s->KeyWidth,
                (size_t)rest * (size_t)s->KeyWidth);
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

/* The state of pass 1 over a text input, buffer by buffer. */
struct LinePass {
    ExternalSorter *S;
    Piece P;
    unsigned char *Buffer;
    size_t BufferBytes;
    LineCarry *Carry;  /* the scan as it stands at the start of the buffer */
    uint64_t Size;     /* bytes of the input */
    uint64_t Numbered; /* records found so far */
    /* The buffer in hand: its offset and bytes, its stretches and what each
    ** holds, and where each stretch's records go in the piece. */
    uint64_t Base;
    size_t Got;
    bool Eof;
    size_t Index;
    int Stretches;
    uint64_t Cuts[MaxStretches + 1];
    StretchCount Counts[MaxStretches];
    uint32_t FirstRecord[MaxStretches];
    uint64_t FirstData[MaxStretches];
    uint64_t Records, Data; /* of the whole buffer */
};

/* The piece's sizes for a text input: its records and their bytes, within
** the budget after the read and write buffers, the bytes of the records
** taking their share by the average record, with room to spare. */
void SizeLinePiece(ExternalSorter *s, uint64_t *capacity, uint64_t *dataCapacity,
                   size_t *writeCapacity) {
    const uint64_t longest = (uint64_t)std::max<int32_t>(s->Longest, 1);
    const size_t bufferBytes = s->LineBufferBytes;
    *writeCapacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * s->EntryLimit);
    const uint64_t budget = PieceBudgetOf(s);
    const uint64_t room =
        budget > bufferBytes + *writeCapacity ? budget - bufferBytes - *writeCapacity : 0;
    const uint64_t records = std::max<uint64_t>(s->CountedRecords, s->RecordCount);
    const uint64_t average = s->Counted && records > 0 ? s->CountedBytes / records + 1 : longest;
    const uint64_t perRecord = (uint64_t)s->KeyWidth + LineBytesPerRecord + RankBytesPerRecord;
    uint64_t n = room * 4 / 5 / (perRecord + average);
    uint64_t bytes = room > n * perRecord ? room - n * perRecord : 0;
    /* Whatever the budget: the tail of a group, and one buffer's records
    ** (at least two bytes each, a line end included, besides the one carried
    ** in) beside it. */
    n = std::max<uint64_t>(n, SortGroupSize + bufferBytes / 2 + 2);
    n = std::min<uint64_t>({n, (uint64_t)s->RecordCount + SortGroupSize, PieceRecordLimit});
    bytes = std::max<uint64_t>(bytes, (SortGroupSize - 1) * longest + bufferBytes + longest);
    bytes = std::min<uint64_t>(bytes, (uint64_t)UINT32_MAX - bufferBytes);
    s->PieceRecords = (uint32_t)n;
    *capacity = n;
    *dataCapacity = bytes;
}

/* The buffer, the piece and the carry of pass 1; false when they cannot be
** had (what was had is released). */
bool BeginLinePass(LinePass &pass, ExternalSorter *s) {
    pass.S = s;
    pass.BufferBytes = s->LineBufferBytes;
    uint64_t capacity, dataCapacity;
    size_t writeCapacity;
    SizeLinePiece(s, &capacity, &dataCapacity, &writeCapacity);
    pass.Buffer = (unsigned char *)EngineAllocate(pass.BufferBytes, 1);
    pass.Carry = new (std::nothrow) LineCarry;
    if (pass.Buffer == nullptr || pass.Carry == nullptr ||
        !AllocatePiece(s, pass.P, (uint32_t)capacity, dataCapacity, writeCapacity)) {
        free(pass.Buffer);
        delete pass.Carry;
        FreePiece(pass.P);
        return false;
    }
    struct stat info;
    pass.Size = fstat(s->Job.InputFd, &info) == 0 ? (uint64_t)info.st_size : s->Job.InputLength;
    BeginCarry(*pass.Carry, s->Job.DelimiterKind);
    pass.P.Count = 0;
    pass.P.DataFill = 0;
    pass.P.FirstNumber = 0;
    pass.Numbered = 0;
    return true;
}

void EndLinePass(LinePass &pass) {
    delete pass.Carry;
    free(pass.Buffer);
    FreePiece(pass.P);
}

/* The stretches of the buffer in hand and what each holds: as pass 0 counted
** them, or counted now when pass 0 was not made in pieces. */
ExternalStatus CountBufferStretches(LinePass &pass) {
    ExternalSorter *s = pass.S;
    const int kind = s->Job.DelimiterKind;
    if (s->Counted) {
        pass.Stretches =
            CutStretches(pass.Buffer, pass.Got, kind, MinStretchBytes, MaxStretches, pass.Cuts);
        const std::vector<size_t> &starts = s->BufferStretches;
        if (pass.Index + 1 >= starts.size() ||
            starts[pass.Index + 1] - starts[pass.Index] != (size_t)pass.Stretches)
            return ExternalStatus::ReadFailed; /* not the bytes that pass 0 read */
        for (int c = 0; c < pass.Stretches; c++)
            pass.Counts[c] = s->CountedStretches[starts[pass.Index] + (size_t)c];
        return ExternalStatus::Done;
    }
    StretchTally tallies[MaxStretches];
    LineCarry copy = *pass.Carry;
    copy.Scan.Data = copy.Data;
    ExternalStatus status = CountBuffer(s->Quiet, copy, kind, pass.Buffer, pass.Got, pass.Base,
                                        pass.Eof, tallies, &pass.Stretches, pass.Cuts);
    if (status != ExternalStatus::Done) /* pass 0 read these bytes without an error */
        return status == ExternalStatus::Canceled ? status : ExternalStatus::ReadFailed;
    for (int c = 0; c < pass.Stretches; c++)
        pass.Counts[c] = tallies[c].Count;
    return ExternalStatus::Done;
}

/* Where each stretch's records go, and what the buffer adds to the piece. */
void PlaceStretches(LinePass &pass) {
    pass.Records = 0;
    pass.Data = 0;
    for (int c = 0; c < pass.Stretches; c++) {
        pass.FirstRecord[c] = (uint32_t)pass.Records;
        pass.FirstData[c] = pass.Data;
        pass.Records += pass.Counts[c].Records;
        pass.Data += pass.Counts[c].Bytes;
    }
}

bool BufferFits(const LinePass &pass) {
    return pass.P.Count + pass.Records <= pass.P.Capacity &&
           pass.P.DataFill + pass.Data <= pass.P.DataCapacity;
}

/* No room for the buffer: the piece's whole groups go out as a run first. */
ExternalStatus MakeRoom(LinePass &pass, uint64_t *sortCompares, GroupFigures *lastGroup) {
    if (BufferFits(pass))
        return ExternalStatus::Done;
    const uint32_t whole = pass.P.Count / SortGroupSize * SortGroupSize;
    if (whole == 0)
        return ExternalStatus::NoMemory; /* cannot be: the floors of SizeLinePiece leave room */
    ExternalStatus status = SortPieceToRun(pass.S, pass.P, whole, sortCompares, lastGroup);
    if (status != ExternalStatus::Done)
        return status;
    KeepLineTail(pass.S, pass.P, whole);
    return BufferFits(pass) ? ExternalStatus::Done : ExternalStatus::NoMemory;
}

/* Scan stretch c on its own and store its records at the places the counts
** give; false when it does not hold what was counted. last gets the scan's
** state at the stretch's end. */
bool StoreStretch(LinePass &pass, int c, LineCarry &last) {
    ExternalSorter *s = pass.S;
    Piece &p = pass.P;
    LineCarry state;
    StretchStart(*pass.Carry, s->Job.DelimiterKind, c, pass.Base + pass.Cuts[c], state);
    const uint32_t expected = pass.Counts[c].Records;
    const uint64_t expectedBytes = pass.Counts[c].Bytes;
    const uint32_t firstPlace = p.Count + pass.FirstRecord[c];
    const uint64_t firstByte = p.DataFill + pass.FirstData[c];
    const uint64_t firstNumber = pass.Numbered + pass.FirstRecord[c];
    uint32_t stored = 0;
    uint64_t bytes = 0;
    bool wrong = false;
    auto ended = [&](const TextLine &line, const unsigned char *data) {
        if (stored >= expected || bytes + (uint64_t)line.Length > expectedBytes) {
            wrong = true;
            return;
        }
        const uint32_t i = firstPlace + stored;
        const uint64_t at = firstByte + bytes;
        p.DataOffsets[i] = (uint32_t)at;
        p.Lengths[i] = (uint16_t)line.Length;
        p.Ends[i] = (uint8_t)line.End;
        memcpy(p.Data + at, data, (size_t)line.Length);
        AssembleWideLineKey(FieldsOf(s->Job), data, line.Length, firstNumber + stored,
                            p.Keys + (size_t)i * (size_t)s->KeyWidth);
        stored++;
        bytes += (uint64_t)line.Length;
    };
    const bool lastStretch = c == pass.Stretches - 1;
    LineCutResult result = ScanLineStretch(state.Scan, pass.Buffer, pass.Cuts[c], pass.Cuts[c + 1],
                                           pass.Eof && lastStretch, ended, true);
    if (lastStretch)
        last = state;
    return result == LineCutResult::Done && !wrong && stored == expected && bytes == expectedBytes;
}

/* Every stretch of the buffer stores its records, side by side. */
ExternalStatus StoreBuffer(LinePass &pass) {
    /* Set by any worker whose stretch is not what pass 0 counted. */
    std::atomic<bool> mismatch{false};
    LineCarry last;
    bool whole = ParallelChunks(pass.S->Quiet, (uint64_t)pass.Stretches, SortPhase::Reading,
                                [&](uint64_t c, int) {
                                    if (!StoreStretch(pass, (int)c, last))
                                        mismatch.store(true, std::memory_order_relaxed);
                                });
    if (!whole)
        return ExternalStatus::Canceled;
    if (mismatch.load())
        return ExternalStatus::ReadFailed;
    *pass.Carry = last;
    pass.Carry->Scan.Data = pass.Carry->Data;
    pass.P.Count += (uint32_t)pass.Records;
    pass.P.DataFill += pass.Data;
    pass.Numbered += pass.Records;
    return ExternalStatus::Done;
}

/* Read, count and store the buffer at pass.Base. */
ExternalStatus TakeLineBuffer(LinePass &pass, uint64_t *sortCompares, GroupFigures *lastGroup) {
    if (Canceled(pass.S))
        return ExternalStatus::Canceled;
    pass.Got = (size_t)std::min<uint64_t>(pass.BufferBytes, pass.Size - pass.Base);
    if (ReadAllAt(pass.S->Job.InputFd, pass.Buffer, pass.Got, pass.Base) != 0)
        return ExternalStatus::ReadFailed;
    pass.Eof = pass.Base + pass.Got == pass.Size;
    ExternalStatus status = CountBufferStretches(pass);
    if (status != ExternalStatus::Done)
        return status;
    PlaceStretches(pass);
    if (pass.Numbered + pass.Records > pass.S->RecordCount)
        return ExternalStatus::ReadFailed;
    status = MakeRoom(pass, sortCompares, lastGroup);
    return status != ExternalStatus::Done ? status : StoreBuffer(pass);
}

ExternalStatus SortLinePieces(ExternalSorter *s, uint64_t *sortCompares, GroupFigures *lastGroup) {
    LinePass *pass = new (std::nothrow) LinePass();
    if (pass == nullptr || !BeginLinePass(*pass, s)) {
        delete pass;
        return ExternalStatus::NoMemory;
    }
    ExternalStatus status = ExternalStatus::Done;
    pass->Index = 0;
    for (pass->Base = 0; pass->Base < pass->Size && status == ExternalStatus::Done;
         pass->Base += pass->BufferBytes, pass->Index++) {
        status = TakeLineBuffer(*pass, sortCompares, lastGroup);
        if (status == ExternalStatus::Done)
            Report(s, SortPhase::Reading, pass->Base + pass->Got, pass->Size);
    }
    if (status == ExternalStatus::Done && pass->Numbered != s->RecordCount)
        status = ExternalStatus::ReadFailed;
    if (status == ExternalStatus::Done && pass->P.Count > 0)
        status = SortPieceToRun(s, pass->P, pass->P.Count, sortCompares, lastGroup);
    EndLinePass(*pass);
    delete pass;
    return status;
}

} // namespace external

using namespace external;

ExternalStatus ExternalCountLines(ExternalSorter *s, ExternalLineCount *count) {
    try {
        const int kind = s->Job.DelimiterKind;
        struct stat info;
        if (fstat(s->Job.InputFd, &info) != 0)
            return ExternalStatus::ReadFailed;
        const uint64_t size = (uint64_t)info.st_size;
        const size_t bufferBytes = s->LineBufferBytes;
        unsigned char *buffer = (unsigned char *)EngineAllocate(bufferBytes, 1);
        LineCarry *carry = new (std::nothrow) LineCarry;
        if (buffer == nullptr || carry == nullptr) {
            free(buffer);
            delete carry;
            return ExternalStatus::NoMemory;
        }
        BeginCarry(*carry, kind);
        s->CountedStretches.clear();
        s->BufferStretches.assign(1, 0);
        s->CountedBytes = 0;
        s->CountedRecords = 0;
        count->Records = 0;
        count->Longest = 0;
        count->FirstLineEnd = LineEndNone;
        ExternalStatus status = ExternalStatus::Done;
        uint64_t cuts[MaxStretches + 1];
        StretchTally tallies[MaxStretches];
        for (uint64_t base = 0; base < size; base += bufferBytes) {
            if (Canceled(s)) {
                status = ExternalStatus::Canceled;
                break;
            }
            const size_t got = (size_t)std::min<uint64_t>(bufferBytes, size - base);
            if (ReadAllAt(s->Job.InputFd, buffer, got, base) != 0) {
                status = ExternalStatus::ReadFailed;
                break;
            }
            int stretches = 0;
            status = CountBuffer(s->Quiet, *carry, kind, buffer, got, base, base + got == size,
                                 tallies, &stretches, cuts);
            if (status != ExternalStatus::Done)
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
        s->Counted = status == ExternalStatus::Done;
        return status;
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
}

ExternalStatus ExternalSortPieces(ExternalSorter *s, const ExternalInput &input,
                                  uint64_t *sortCompares) {
    try {
        s->RecordCount = input.RecordCount;
        s->FirstLineEnd = input.FirstLineEnd;
        s->MarkInterval = MinMarkInterval;
        while (s->RecordCount / s->MarkInterval > MostMarks)
            s->MarkInterval *= 2;
        if (s->Lines) {
            s->Longest = std::max<int32_t>(1, std::min<int32_t>(input.Longest, MaxTextRecord));
            s->EntryLimit = (size_t)s->KeyWidth + LineEntryHeader + (size_t)s->Longest;
        }
        GroupFigures last = {0, 0, 0, 0};
        ExternalStatus status = s->Lines ? SortLinePieces(s, sortCompares, &last)
                                         : SortFixedPieces(s, sortCompares, &last);
        if (status != ExternalStatus::Done)
            return status;
        const uint32_t lastSize = input.RecordCount % SortGroupSize == 0
                                      ? SortGroupSize
                                      : input.RecordCount % SortGroupSize;
        ReportWork(s->Job.Workers, SortPhase::Reading, input.RecordCount, input.RecordCount);
        if (last.GroupCalls > lastSize)
            return ExternalStatus::SequenceError;
        return ExternalStatus::Done;
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
}
