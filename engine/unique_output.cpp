/*
** --unique: of each run of records with equal keys in the sorted output only
** the first stays. The sort was stable, so that record is the first of them
** in the input. The output file is compacted in place in one pass, which
** every engine's output shares: the records kept are written back behind
** the walk, which has always read further than they reach.
*/
#include "engine/record_walk.h"
#include "engine/sort_job.h"

#include "common/messages.h"
#include "engine/file_io.h"
#include "engine/text_lines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

/* Bytes gathered before they are written back. */
constexpr size_t KeptChunkBytes = (size_t)1 << 16;

struct KeptWriter {
    int Fd;
    uint64_t At = 0;
    std::vector<unsigned char> Pending;
    int Error = 0;

    void Add(const unsigned char *bytes, size_t count) {
        Pending.insert(Pending.end(), bytes, bytes + count);
        if (Pending.size() >= KeptChunkBytes)
            Flush();
    }
    void Flush() {
        if (Error == 0 && !Pending.empty())
            Error = PwriteAll(Fd, Pending.data(), Pending.size(), At);
        At += Pending.size();
        Pending.clear();
    }
};

} // namespace

int DropEqualKeys(SortJob &job) {
    if (fflush(job.OutputFile) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        NoteFailure(job, SortFailure::Output, errno);
        return 1;
    }
    const int fd = fileno(job.OutputFile);
    WalkJob walk;
    walk.RecordLength = job.VariableLength ? -1 : job.RecordLength;
    walk.DelimiterKind = job.DelimiterKind;
    walk.KeepEmptyLines = job.Request->KeepEmptyLines;
    walk.Fields = JobKeyFields(job);
    KeptWriter kept;
    kept.Fd = fd;
    RecordKey previous, current;
    bool first = true;
    int readError = 0;
    const WalkResult walked = WalkRecords(walk, fd, &readError, [&](const WalkedRecord &r) {
        MakeRecordKey(walk, r, current);
        if (!first && CompareRecordKeys(previous, current) == 0) {
            job.DuplicatesDropped++;
            return kept.Error == 0;
        }
        first = false;
        std::swap(previous, current);
        kept.Add(r.Bytes, (size_t)r.Length);
        const int end = job.VariableLength ? r.End : LineEndNone;
        kept.Add((const unsigned char *)LineEndBytes(end), LineEndLength(end));
        return kept.Error == 0;
    });
    kept.Flush();
    int error = kept.Error != 0 ? kept.Error : readError;
    if (walked != WalkResult::Done || error != 0 || ftruncate(fd, (off_t)kept.At) != 0 ||
        fseeko(job.OutputFile, (off_t)kept.At, SEEK_SET) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        NoteFailure(job, SortFailure::Output, error != 0 ? error : errno);
        return 1;
    }
    return 0;
}
