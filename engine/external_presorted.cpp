/*
** Runs that are sorted already: the parts of a merge are written to the
** sorter's run file as they are read, one run each, so that the run merger
** (external_merge.cpp) merges them into the output as it merges the runs of
** a sort. The entries are those of the runs of a sort (external_runs.cpp).
*/
#include "engine/external_parts.h"

#include "engine/seams.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace external;

struct ExternalRunWriter {
    ExternalSorter *Sorter;
    SequentialWriter Writer;
    unsigned char *Buffer;
    uint64_t Records;
};

int32_t ExternalKeyWidth(const ExternalSorter *s) {
    return s->KeyWidth;
}

ExternalRunWriter *ExternalBeginSortedRun(ExternalSorter *s, ExternalStatus *status) {
    *status = ExternalStatus::NoMemory;
    if (s->PieceFile < 0) {
        s->PieceFile = NewTemporaryFile(s);
        if (s->PieceFile < 0) {
            *status = ExternalStatus::TemporaryFailed;
            return nullptr;
        }
        s->PieceFileBytes = 0;
    }
    ExternalRunWriter *r = new (std::nothrow) ExternalRunWriter;
    const size_t capacity = ClampBuffer(s->Budget / 8, 2 * s->EntryLimit);
    if (r == nullptr || (r->Buffer = (unsigned char *)EngineAllocate(capacity, 2)) == nullptr) {
        delete r;
        return nullptr;
    }
    r->Sorter = s;
    r->Records = 0;
    BeginWriter(r->Writer, s->PieceFile, r->Buffer, capacity);
    *status = ExternalStatus::Done;
    return r;
}

ExternalStatus ExternalAddToRun(ExternalRunWriter *r, const unsigned char *key, uint64_t number,
                                const unsigned char *record, int32_t length, int lineEnd) {
    const ExternalSorter *s = r->Sorter;
    const size_t width = (size_t)s->KeyWidth;
    const size_t header = s->Lines ? LineEntryHeader : RecordNumberBytes;
    unsigned char *to = Reserve(r->Writer, width + header + (size_t)length);
    if (to == nullptr)
        return TemporaryStatus(r->Sorter, r->Writer.Error);
    memcpy(to, key, width);
    if (s->Lines) {
        const uint16_t bytes = (uint16_t)length;
        memcpy(to + width, &bytes, 2);
        to[width + 2] = (unsigned char)lineEnd;
    } else {
        memcpy(to + width, &number, RecordNumberBytes);
    }
    memcpy(to + width + header, record, (size_t)length);
    r->Records++;
    return ExternalStatus::Done;
}

ExternalStatus ExternalEndSortedRun(ExternalRunWriter *r, bool keep) {
    ExternalSorter *s = r->Sorter;
    const bool written = FinishWriter(r->Writer);
    const int error = r->Writer.Error;
    const SequentialWriter &w = r->Writer;
    ExternalStatus status = written ? ExternalStatus::Done : TemporaryStatus(s, error);
    if (written && keep && r->Records > 0) {
        s->Runs.push_back(RunFile{s->PieceFile, s->PieceFileBytes, w.Written, r->Records});
        s->RunsWritten++;
        s->RecordCount += r->Records;
    }
    s->PieceFileBytes += w.Written;
    free(r->Buffer);
    delete r;
    return status;
}

void ExternalSetFirstLineEnd(ExternalSorter *s, int firstLineEnd) {
    s->FirstLineEnd = firstLineEnd;
}
