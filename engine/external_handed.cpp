/*
** The sort past the budget with runs handed in: a caller that sorts its own
** batches of records (tovel-mpi's ranks, each holding the records of one
** range of the final order as they arrive from the others) writes each batch
** as a run in the layout of external_sort.cpp, and the sorter merges and
** writes them as it does its own pieces' runs.
*/
#include "engine/external_parts.h"

#include "engine/seams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

using namespace external;

ExternalSorter *NewHandedSorter(const ExternalSortJob &job, int32_t keyWidth, int firstLineEnd) {
    ExternalSorter *s = NewExternalSorter(job);
    if (s == nullptr)
        return nullptr;
    /* The keys are the caller's: the entries' sizes follow from its width. */
    s->KeyWidth = keyWidth;
    /* The keys cannot be rebuilt from the records: every entry holds its own. */
    s->EntryKeyBytes = keyWidth;
    s->FirstLineEnd = firstLineEnd;
    s->EntryLimit = (size_t)keyWidth + (s->Lines ? LineEntryHeader + MaxTextRecord
                                                 : RecordNumberBytes + (size_t)job.RecordLength);
    return s;
}

namespace {

size_t HandedEntryBytes(const ExternalSorter *s, const ExternalHandedEntry &e) {
    return (size_t)s->KeyWidth + (s->Lines ? LineEntryHeader + e.Length
                                           : RecordNumberBytes + (size_t)s->Job.RecordLength);
}

/* The entry as a run holds it (external_sort.cpp). */
void PutHandedEntry(const ExternalSorter *s, const ExternalHandedEntry &e, unsigned char *to) {
    const size_t width = (size_t)s->KeyWidth;
    memcpy(to, e.Key, width);
    if (s->Lines) {
        memcpy(to + width, &e.Length, 2);
        to[width + 2] = e.End;
        memcpy(to + width + LineEntryHeader, e.Bytes, e.Length);
    } else {
        memcpy(to + width, &e.Number, RecordNumberBytes);
        memcpy(to + width + RecordNumberBytes, e.Bytes, (size_t)s->Job.RecordLength);
    }
}

} // namespace

ExternalStatus ExternalWriteRun(ExternalSorter *s, ExternalEntryAt entry, const void *context,
                                size_t count) {
    if (count == 0)
        return ExternalStatus::Done;
    if (s->PieceFile < 0) {
        s->PieceFile = NewTemporaryFile(s);
        if (s->PieceFile < 0)
            return ExternalStatus::TemporaryFailed;
        s->PieceFileBytes = 0;
    }
    const size_t capacity = ClampBuffer(PieceBudgetOf(s) / 16, 2 * s->EntryLimit);
    unsigned char *buffer = (unsigned char *)EngineAllocate(capacity, 2);
    if (buffer == nullptr)
        return ExternalStatus::NoMemory;
    SequentialWriter w;
    BeginWriter(w, s->PieceFile, buffer, capacity);
    bool written = true;
    RunFile run{s->PieceFile, s->PieceFileBytes, 0, (uint64_t)count, 0, {}, {}};
    for (size_t i = 0; i < count && written; i++) {
        const ExternalHandedEntry e = entry(context, i);
        unsigned char *to = Reserve(w, HandedEntryBytes(s, e));
        if (to == nullptr)
            written = false;
        else
            PutHandedEntry(s, e, to);
        run.OutputBytes +=
            s->Lines ? e.Length + LineEndLength(e.End == LineEndNone ? s->FirstLineEnd : e.End)
                     : (uint64_t)s->Job.RecordLength;
    }
    const bool finished = FinishWriter(w);
    free(buffer);
    if (!written || !finished)
        return TemporaryStatus(s, w.Error);
    run.Bytes = w.Written;
    s->Runs.push_back(std::move(run));
    s->PieceFileBytes += w.Written;
    s->RunsWritten++;
    s->RecordCount += count;
    return ExternalStatus::Done;
}
