/*
** One pass over the records of a file in their order, for the work that
** looks at each record once beside the one before it: the order check, the
** merge of sorted parts and the dropping of equal keys. Text lines are found
** by the shared scan (text_lines.h), so every pass sees the records a sort
** sees; the keys are those of key_assembler.h without their tie-breaking
** number, so "equal" and "in order" mean what they mean to the sort.
*/
#ifndef TOVEL_ENGINE_RECORD_WALK_H
#define TOVEL_ENGINE_RECORD_WALK_H

#include "common/key_spec.h"
#include "engine/key_assembler.h"

#include <cstdint>
#include <functional>
#include <vector>

/* What a walk reads and how it compares. */
struct WalkJob {
    int32_t RecordLength = 0; /* bytes, or -1 for text lines */
    int DelimiterKind = 2;
    bool KeepEmptyLines = false; /* text: empty lines are records too */
    /* The keys as the sort assembles them (JobKeyFields for a run); their
    ** record number, if any, is never compared. */
    KeyFields Fields{nullptr, 0};
    /* Optional: told the bytes read so far after every chunk. */
    std::function<void(uint64_t)> BytesRead;
};

/* One record as the walk hands it over. */
struct WalkedRecord {
    const unsigned char *Bytes; /* text: zeros follow the record, as the keys read past it */
    int32_t Length;
    int End;         /* text: its TextLineEnd; LineEndNone for fixed records */
    uint64_t Number; /* 1-based: the record's number; for text, its line in the file */
    bool Empty;      /* a kept empty line */
};

enum class WalkResult {
    Done,
    Stopped,        /* the visitor asked to stop */
    ReadFailed,     /* errno kept in *error */
    DelimiterError, /* delimiter kind 0: a CR without its LF, or an LF without its CR */
    LineTooLong,    /* a line of more than 512 bytes */
    PartialRecord   /* fixed records: bytes after the last whole record */
};

/* Walk the records of fd from its start (by position when it has one, else
** in sequence: a pipe works too); visit returns false to stop. */
WalkResult WalkRecords(const WalkJob &job, int fd, int *error,
                       const std::function<bool(const WalkedRecord &)> &visit);
/* The same over the bytes [begin, end) of a file that has positions, as if
** they were a file of their own. */
WalkResult WalkRecordsIn(const WalkJob &job, int fd, uint64_t begin, uint64_t end, int *error,
                         const std::function<bool(const WalkedRecord &)> &visit);

/* The sort's view of one record: its rank (kept empty lines sort before
** every other record, after them when the first key is descending) and its
** encoded key fields. */
struct RecordKey {
    int Rank = 1;
    std::vector<unsigned char> Bytes;
};

/* Fill key for record, the index-th record (from 0, empty lines aside),
** which a header's keys depend on; the walk job's keys must lie in the
** record. */
void MakeRecordKey(const WalkJob &job, const WalkedRecord &record, uint64_t index, RecordKey &key);

/* <0, 0 or >0 as a sorts before, equal to, or after b. */
int CompareRecordKeys(const RecordKey &a, const RecordKey &b);

#endif
