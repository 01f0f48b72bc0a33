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
    RunFile Run;
    MarkNoter Marks; /* the run's marks, for the last merge's key ranges */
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
    BeginMarks(s, r->Marks, r->Run);
    BeginWriter(r->Writer, s->PieceFile, r->Buffer, capacity);
    *status = ExternalStatus::Done;
    return r;
}

ExternalStatus ExternalAddToRun(ExternalRunWriter *r, const unsigned char *key, uint64_t number,
                                const unsigned char *record, int32_t length, int lineEnd) {
    const ExternalSorter *s = r->Sorter;
    /* A fixed-length record's entry holds no key: it is built again from
    ** the record, as the caller built it. */
    const size_t width = (size_t)s->EntryKeyBytes;
    const size_t header = s->Lines ? LineEntryHeader : RecordNumberBytes;
    const size_t bytes = width + header + (size_t)length;
    unsigned char *to = Reserve(r->Writer, bytes);
    if (to == nullptr)
        return TemporaryStatus(r->Sorter, r->Writer.Error);
    try {
        const int end = lineEnd == LineEndNone ? s->FirstLineEnd : lineEnd;
        NoteEntry(s, r->Marks, key, bytes,
                  s->Lines ? (uint64_t)length + LineEndLength(end) : (uint64_t)length);
    } catch (const std::bad_alloc &) {
        return ExternalStatus::NoMemory;
    }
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
        r->Run.Fd = s->PieceFile;
        r->Run.Offset = s->PieceFileBytes;
        r->Run.Bytes = w.Written;
        r->Run.Records = r->Records;
        r->Run.OutputBytes = r->Marks.Output;
        try {
            s->Runs.push_back(std::move(r->Run));
            s->RunsWritten++;
            s->RecordCount += r->Records;
        } catch (const std::bad_alloc &) {
            status = ExternalStatus::NoMemory;
        }
    }
    s->PieceFileBytes += w.Written;
    free(r->Buffer);
    delete r;
    return status;
}

void ExternalSetFirstLineEnd(ExternalSorter *s, int firstLineEnd) {
    s->FirstLineEnd = firstLineEnd;
}
