/*
** The write path of tovel-mpi on its own: every rank writes its range of one
** file, as the ranks write the sorted output, in one of three ways, and rank 0
** prints the slowest rank's seconds (the data reaching the disk included):
**
**   pwrite   blocks of 16 MiB at the rank's own offset, as tovel-mpi writes;
**   aligned  the same, cut at 1 MiB boundaries of the file, so that no two
**            ranks ever write into one file-system block;
**   mpiio    MPI-IO's collective MPI_File_write_at_all in rounds of 16 MiB.
**
**   mpirun -np 4 mpi_write_bench FILE MIB_PER_RANK pwrite|aligned|mpiio
**
** The ranges start at odd offsets (a record's end seldom falls on a block's),
** as the ranks' ranges of the sorted output do.
*/
#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t BlockBytes = (uint64_t)16 << 20;
constexpr uint64_t AlignBytes = (uint64_t)1 << 20;
constexpr uint64_t OddShift = 37; /* bytes each range is moved by, per rank */

/* pwrite of all bytes at offset; false (errno set) when it failed. */
bool WriteAll(int fd, const unsigned char *data, uint64_t bytes, uint64_t offset) {
    while (bytes > 0) {
        const ssize_t done =
            pwrite(fd, data, (size_t)std::min<uint64_t>(bytes, BlockBytes), (off_t)offset);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        bytes -= (uint64_t)done;
        offset += (uint64_t)done;
    }
    return true;
}

/* The rank's range with positioned writes; aligned cuts them at AlignBytes. */
bool WriteByPwrite(const char *path, const std::vector<unsigned char> &block, uint64_t begin,
                   uint64_t end, bool aligned) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = true;
    for (uint64_t at = begin; at < end && ok;) {
        uint64_t next = std::min(end, at + BlockBytes);
        if (aligned && next < end)
            next = std::max(at + 1, next / AlignBytes * AlignBytes);
        ok = WriteAll(fd, block.data(), next - at, at);
        at = next;
    }
    ok = ok && fdatasync(fd) == 0;
    return close(fd) == 0 && ok;
}

/* The rank's range by collective writes: every rank takes part in every
** round, with nothing to write once its range is done. */
bool WriteByMpiIo(const char *path, const std::vector<unsigned char> &block, uint64_t begin,
                  uint64_t end) {
    MPI_File file;
    if (MPI_File_open(MPI_COMM_WORLD, path, MPI_MODE_WRONLY, MPI_INFO_NULL, &file) != MPI_SUCCESS)
        return false;
    uint64_t mine = (end - begin + BlockBytes - 1) / BlockBytes, rounds = 0;
    MPI_Allreduce(&mine, &rounds, 1, MPI_UINT64_T, MPI_MAX, MPI_COMM_WORLD);
    bool ok = true;
    for (uint64_t r = 0; r < rounds; r++) {
        const uint64_t at = std::min(end, begin + r * BlockBytes);
        const int count = (int)std::min<uint64_t>(BlockBytes, end - at);
        ok = MPI_File_write_at_all(file, (MPI_Offset)at, block.data(), count, MPI_BYTE,
                                   MPI_STATUS_IGNORE) == MPI_SUCCESS &&
             ok;
    }
    ok = MPI_File_sync(file) == MPI_SUCCESS && ok;
    return MPI_File_close(&file) == MPI_SUCCESS && ok;
}

} // namespace

int main(int argc, char **argv) {
    MPI_Init(&argc, &argv);
    int rank = 0, ranks = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &ranks);
    if (argc != 4) {
        if (rank == 0)
            fputs("usage: mpi_write_bench FILE MIB_PER_RANK pwrite|aligned|mpiio\n", stderr);
        MPI_Finalize();
        return 2;
    }
    const char *path = argv[1];
    const std::string mode = argv[3];
    const uint64_t share = strtoull(argv[2], nullptr, 10) << 20;
    /* Ranges of share bytes moved by an odd number of bytes each. */
    const uint64_t begin = rank == 0 ? 0 : (uint64_t)rank * share + (uint64_t)rank * OddShift;
    const uint64_t end = (uint64_t)(rank + 1) * share + (uint64_t)(rank + 1) * OddShift;
    std::vector<unsigned char> block(BlockBytes);
    for (size_t i = 0; i < block.size(); i++)
        block[i] = (unsigned char)('a' + (i * 7 + (size_t)rank) % 26);
    if (rank == 0) {
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0)
            close(fd);
    }
    MPI_Barrier(MPI_COMM_WORLD);
    const double start = MPI_Wtime();
    const bool ok = mode == "mpiio" ? WriteByMpiIo(path, block, begin, end)
                                    : WriteByPwrite(path, block, begin, end, mode == "aligned");
    double seconds = MPI_Wtime() - start, slowest = 0;
    int failed = ok ? 0 : 1, anyFailed = 0;
    MPI_Reduce(&seconds, &slowest, 1, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Reduce(&failed, &anyFailed, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
    if (rank == 0)
        printf("%s ranks %d MiB %llu seconds %.3f MiB/s %.0f%s\n", mode.c_str(), ranks,
               (unsigned long long)((uint64_t)ranks * share >> 20), slowest,
               (double)((uint64_t)ranks * share >> 20) / slowest, anyFailed ? " FAILED" : "");
    MPI_Finalize();
    return anyFailed;
}
