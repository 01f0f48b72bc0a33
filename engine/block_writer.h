/*
** Writing an output as blocks at their offsets, from several threads at
** once. Each block goes to the file with pwrite, so that no thread waits for
** another's bytes and no two threads share a page of the output; the first
** failure is kept, so that the other writers stop early and the run says it
** once. The fast engine's gather writes through it, and so may any phase that
** produces output blocks (the merge of sorted runs writes its blocks in turn).
*/
#ifndef TOVEL_ENGINE_BLOCK_WRITER_H
#define TOVEL_ENGINE_BLOCK_WRITER_H

#include <atomic>
#include <cstddef>
#include <cstdint>

struct SortJob;

struct BlockWriter {
    int Fd;                 /* a regular file, open for writing */
    std::atomic<int> Error; /* 0, or the errno of the first write that failed */
};

/* Start writing to fd, which stays the caller's to close. */
void BeginBlockWriter(BlockWriter *writer, int fd);

/* Reserve the room of bytes bytes from offset, so that a full disk fails
** here, before anything is written: 0, or the errno. A file system that
** cannot reserve (EOPNOTSUPP) counts as done; the writes will tell. */
[[nodiscard]] int ReserveBlocks(BlockWriter *writer, uint64_t offset, uint64_t bytes);

/* Write the size bytes at bytes to the file at offset, all of them. Safe to
** call from several threads at once for blocks that do not overlap. Returns
** false, writing nothing more, once any write of this writer has failed. */
[[nodiscard]] bool WriteBlock(BlockWriter *writer, uint64_t offset, const void *bytes, size_t size);

/* True once a write of this writer has failed. */
bool BlockWriteFailed(const BlockWriter *writer);

/* Append the run's message for an output that could not be written. */
void AppendWriteFailure(SortJob &job);

#endif
