/*
** The block writer: pwrite at each block's offset, the first failure kept.
*/
#include "engine/block_writer.h"

#include "common/messages.h"
#include "engine/file_io.h"
#include "engine/sort_job.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// Threads writing separate blocks share only Error, which sends later WriteBlock calls back early
// once it is nonzero. This call must come before the others, since it sets the descriptor and
// clears Error; relaxed order is enough because Error publishes no other data.
void BeginBlockWriter(BlockWriter *writer, int fd) {
    writer->Fd = fd;
    writer->Error.store(0, std::memory_order_relaxed);
}

int ReserveBlocks(BlockWriter *writer, uint64_t offset, uint64_t bytes) {
    if (bytes == 0)
        return 0;
    // posix_fallocate returns its error number and leaves errno unset.
    int result = posix_fallocate(writer->Fd, (off_t)offset, (off_t)bytes);
    if (result == EOPNOTSUPP || result == EINVAL)
        return 0;
    if (result != 0)
        writer->Error.store(result, std::memory_order_relaxed);
    return result;
}

static void KeepFirstError(BlockWriter *writer, int error) {
    int none = 0;
    // The exchange succeeds only while Error is 0: if ENOSPC is stored and EIO follows, ENOSPC
    // stays.
    writer->Error.compare_exchange_strong(none, error == 0 ? EIO : error,
                                          std::memory_order_relaxed);
}

bool WriteBlock(BlockWriter *writer, uint64_t offset, const void *bytes, size_t size) {
    if (writer->Error.load(std::memory_order_relaxed) != 0)
        return false;
    int error = PwriteAll(writer->Fd, bytes, size, offset);
    if (error != 0) {
        KeepFirstError(writer, error);
        return false;
    }
    // False here can mean another thread's write failed while this block was written in full.
    return writer->Error.load(std::memory_order_relaxed) == 0;
}

bool BlockWriteFailed(const BlockWriter *writer) {
    return writer->Error.load(std::memory_order_relaxed) != 0;
}

void AppendWriteFailure(SortJob &job) {
    AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
}
