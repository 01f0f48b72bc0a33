/*
** --unique: of each run of records with equal keys in the sorted output only
** the first stays. The sort was stable, so that record is the first of them
** in the input. The output file is compacted in place in one pass, which
** every engine's output shares: the records kept are written back behind
** the walk, which has always read further than they reach.
*/
#include "engine/empty_lines.h"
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

/* The data bytes of the input's records, as the sort found them. */
bool InputDataBytes(const SortJob &job, const WalkJob &walk, uint64_t *bytes) {
    WalkJob records = walk;
    records.KeepEmptyLines = false;
    int error = 0;
    *bytes = 0;
    return WalkRecords(records, fileno(job.InputFile), &error, [&](const WalkedRecord &r) {
               *bytes += (uint64_t)r.Length;
               return true;
           }) == WalkResult::Done;
}

/* Whether the sorted text read back as the sort's own records. A line end
** can take a byte of its neighbour: under "cr only" a line that ends in a
** lone CR, followed by one whose data begins with an LF, reads back as one
** line ending in CR LF; under "lf only" an unended last line whose data ends
** in a CR, given an LF, does the same. Equal keys could then not be told
** apart, and the output would lose a byte. */
bool ReadBackWhole(const SortJob &job, const WalkJob &walk, uint64_t records, uint64_t dataBytes) {
    if (!job.VariableLength || job.FewRecordsCopied)
        return true;
    if (records + job.Header.Records != job.RecordCount)
        return false;
    if (job.DelimiterKind == DelimiterLfOnly) {
        unsigned char last = 0;
        size_t got = 0;
        return job.InputLength == 0 ||
               ReadAt(fileno(job.InputFile), &last, 1, (uint64_t)job.InputLength - 1, &got) != 0 ||
               got != 1 || last != '\r' || job.FirstLineEnd != LineEndLf;
    }
    uint64_t inputBytes = 0;
    return job.DelimiterKind != DelimiterCrOnly || (InputDataBytes(job, walk, &inputBytes) &&
                                                    inputBytes == dataBytes + job.Header.DataBytes);
}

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
    /* The header stays whole, whatever it holds: the walk begins after it,
    ** at the record numbered just past its records. */
    KeptWriter kept;
    kept.Fd = fd;
    kept.At = HeaderOutputBytes(job, false);
    RecordKey previous, current;
    bool first = true;
    int readError = 0;
    uint64_t records = 0, dataBytes = 0;
    const auto visit = [&](const WalkedRecord &r) {
        const uint64_t at = job.Header.Records + records;
        records += r.Empty ? 0 : 1;
        dataBytes += (uint64_t)r.Length;
        MakeRecordKey(walk, r, at, current);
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
    };
    const WalkResult walked = WalkRecordsIn(walk, fd, kept.At, UINT64_MAX, &readError, visit);
    kept.Flush();
    int error = kept.Error != 0 ? kept.Error : readError;
    if (walked != WalkResult::Done || error != 0 || ftruncate(fd, (off_t)kept.At) != 0 ||
        fseeko(job.OutputFile, (off_t)kept.At, SEEK_SET) != 0) {
        AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
        NoteFailure(job, SortFailure::Output, error != 0 ? error : errno);
        return 1;
    }
    /* The compacted output is the run's temporary file: failing here leaves
    ** an earlier output as it was. */
    if (!ReadBackWhole(job, walk, records, dataBytes)) {
        AppendMessage(job, UniqueLinesJoinedFormat, job.InputPath);
        NoteFailure(job, SortFailure::Input, 0);
        return 1;
    }
    return 0;
}
