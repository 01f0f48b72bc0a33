/*
** tovel-mpi's output: every rank writes its range of the final order at its
** offset (the bytes of all ranks before it) into the output's temporary
** file, which rank 0's run driver made and commits. Rank 0 gives an unnamed
** temporary file a hidden name of its own for the other ranks to open.
*/
#include "mpi/rank_share.h"

#include "engine/file_io.h"
#include "engine/output_file.h"
#include "engine/seams.h"

#include <mpi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tovel_mpi {
namespace {

/* Bytes of output gathered per write, and the boundaries of the file the
** writes are cut at: two ranks then never write into one block of the file
** system (on a parallel one, one lock stripe), whatever their offsets.
** bench/mpi_write_bench measures this beside MPI-IO's collective writes. */
constexpr size_t WriteBlockBytes = (size_t)16 << 20;
constexpr uint64_t WriteAlignBytes = (uint64_t)1 << 20;

/* The seconds of the write's parts (WritePartNames), lap by lap. */
struct WriteClock {
    double Parts[WriteParts] = {};
    double At = MPI_Wtime();
    void Lap(int part) {
        const double now = MPI_Wtime();
        Parts[part] += now - At;
        At = now;
    }
};

/* The bytes an entry of the range is written with. */
uint16_t StoredBytes(const unsigned char *entry, size_t head) {
    uint16_t stored;
    memcpy(&stored, entry + head - 2, 2);
    return stored;
}

/* Rank 0: the bytes the run driver wrote to the output before the ranks'
** ranges (kept empty lines that sort first), flushed so that the ranges go
** after them; 0 on every other rank. */
} // namespace

RankOutcome FindBytesBefore(uint64_t *before) {
    *before = 0;
    FILE *out =
        Share.Rank == 0 && Share.DriverJob != nullptr ? Share.DriverJob->OutputFile : nullptr;
    if (out == nullptr)
        return RankOutcome::Done;
    const off_t at = fflush(out) == 0 ? ftello(out) : -1;
    if (at < 0)
        return FailedWith(RankOutcome::Unwritable, errno);
    *before = (uint64_t)at;
    return RankOutcome::Done;
}

namespace {

/* This rank's offset in the output, and the output's whole size, with the
** bytes before the ranges. */
void FindOffsets(size_t head, uint64_t before, uint64_t *offset, uint64_t *total) {
    uint64_t bytes = before;
    for (const unsigned char *entry : Share.Range)
        bytes += StoredBytes(entry, head);
    *offset = 0;
    MPI_Exscan(&bytes, offset, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
    if (Share.Rank == 0)
        *offset = before;
    *total = 0;
    MPI_Allreduce(&bytes, total, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
}

/* Rank 0 reserves the output's room first: a full disk is then a clean
** failure before a byte is written, and the ranks' writes need not find
** room for their blocks as they go. A file system that cannot reserve
** (some network ones) is written all the same. */
} // namespace

RankOutcome ReserveOutput(uint64_t total, RankOutcome sofar) {
    RankOutcome reserved = sofar;
    if (reserved == RankOutcome::Done && Share.Rank == 0 && Share.DriverJob != nullptr &&
        Share.DriverJob->OutputFile != nullptr && total > 0) {
        int result = posix_fallocate(fileno(Share.DriverJob->OutputFile), 0, (off_t)total);
        if (result == ENOSPC || result == EFBIG)
            reserved = FailedWith(RankOutcome::Unwritable, result);
    }
    return Worst(reserved) != RankOutcome::Done ? RankOutcome::Unwritable : RankOutcome::Done;
}

namespace {

/* Every rank opens the temporary file by its path and writes its range at
** its offset with large aligned positioned writes of its own, which were as
** fast as MPI-IO's collective writes on one host and need no collective
** open. (MPI-IO's collective open
** was tried first: with several jobs on one host, one rank's open of the
** file's shared-pointer segment could fail while the others went on, and
** the ranks then waited for each other inside the open for ever.) */
RankOutcome WriteRange(size_t head, uint64_t offset, WriteClock &clock) {
    int fd = open(Share.Job.OutputPath, O_WRONLY | O_CLOEXEC);
    RankOutcome outcome = fd >= 0 ? RankOutcome::Done : FailedWith(RankOutcome::Unwritable, errno);
    clock.Lap(0);
    std::vector<unsigned char> block;
    try {
        block.reserve(WriteBlockBytes + 1024);
    } catch (const std::bad_alloc &) {
        outcome = FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    /* Each write but the last ends at a WriteAlignBytes boundary of the
    ** file; the bytes past it start the next block. */
    auto flush = [&](bool last) {
        clock.Lap(1);
        size_t bytes = block.size();
        const uint64_t edge = (offset + bytes) / WriteAlignBytes * WriteAlignBytes;
        if (!last && edge > offset)
            bytes = (size_t)(edge - offset);
        if (outcome == RankOutcome::Done) {
            const int error = PwriteAll(fd, block.data(), bytes, offset);
            if (error != 0)
                outcome = FailedWith(RankOutcome::Unwritable, error);
        }
        offset += bytes;
        block.erase(block.begin(), block.begin() + (std::ptrdiff_t)bytes);
        clock.Lap(2);
    };
    for (size_t q = 0; q < Share.Range.size() && outcome == RankOutcome::Done; q++) {
        const unsigned char *entry = Share.Range[q];
        block.insert(block.end(), entry + head, entry + head + StoredBytes(entry, head));
        if (block.size() >= WriteBlockBytes)
            flush(false);
    }
    while (!block.empty() && outcome == RankOutcome::Done)
        flush(true);
    if (fd >= 0 && close(fd) != 0 && outcome == RankOutcome::Done)
        outcome = FailedWith(RankOutcome::Unwritable, errno);
    clock.Lap(3);
    return outcome;
}

/* Every rank but 0, while it writes: SIGINT, SIGTERM or SIGHUP (mpirun
** ending the job after rank 0 died) removes the name the ranks open the
** file by. The output itself never hangs on that name: rank 0 commits the
** file by its descriptor or renames it away, so the name is only ever a
** leftover once the job ends. Returns the slot, or -1. */
} // namespace

int GuardNameHere(void) {
    if (Share.Rank == 0 || Share.Job.OutputPath[0] == '\0')
        return -1;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    const int slot = ClaimTemporaryOutput();
    if (slot >= 0) {
        snprintf(TemporaryOutputSlotPath(slot), TemporaryPathSize, "%s", Share.Job.OutputPath);
        ArmTemporaryOutput(slot);
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return slot;
}

void UnguardName(int slot) {
    if (slot < 0)
        return;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    DisarmTemporaryOutput(slot);
    ReleaseTemporaryOutput(slot);
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

namespace {

/* A lock on the whole file, held by an open file description of its own
** (closing other descriptors of the file leaves it), and dropped by the
** kernel when the process ends, however it ends. */
bool LockWhole(int fd) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

/* The name is one of ours for finalPath: ".BASE.PID.N.ranks.tmp". */
bool IsRanksName(const char *entry, const char *base) {
    const size_t baseLength = strlen(base), entryLength = strlen(entry);
    static const char suffix[] = ".ranks.tmp";
    return entry[0] == '.' && strncmp(entry + 1, base, baseLength) == 0 &&
           entry[1 + baseLength] == '.' && entryLength > baseLength + sizeof suffix &&
           strcmp(entry + entryLength - (sizeof suffix - 1), suffix) == 0;
}

} // namespace

void SweepStaleNames(const char *finalPath) {
    const char *slash = strrchr(finalPath, '/');
    const std::string directory = slash == nullptr
                                      ? std::string(".")
                                      : std::string(finalPath, (size_t)(slash - finalPath) + 1);
    const char *base = slash == nullptr ? finalPath : slash + 1;
    DIR *listing = opendir(directory.c_str());
    if (listing == nullptr)
        return;
    while (const struct dirent *entry = readdir(listing)) {
        if (!IsRanksName(entry->d_name, base))
            continue;
        int fd = openat(dirfd(listing), entry->d_name,
                        O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat info;
        if (fd < 0)
            continue;
        /* Unlocked: the run that made it is gone, on whichever host. */
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            LockWhole(fd))
            unlinkat(dirfd(listing), entry->d_name, 0);
        close(fd);
    }
    closedir(listing);
}

/* The ranks agree on the outcome only once all have closed the file, so
** rank 0 renames it after every byte has reached it, on a network file
** system too. */
RankOutcome WriteShare(void) {
    const size_t head = EntryLayout{(size_t)Share.Job.KeyWidth}.Head();
    uint64_t before, offset, total;
    const RankOutcome flushed = FindBytesBefore(&before);
    FindOffsets(head, before, &offset, &total);
    if (ReserveOutput(total, flushed) != RankOutcome::Done)
        return RankOutcome::Unwritable;
    const int guard = GuardNameHere();
    WriteClock clock;
    const RankOutcome outcome = WriteRange(head, offset, clock);
    MPI_Reduce(clock.Parts, Share.WriteSeconds, WriteParts, MPI_DOUBLE, MPI_MAX, 0, MPI_COMM_WORLD);
    const RankOutcome agreed = Worst(Faulted(RankStep::Write, outcome));
    UnguardName(guard);
    return agreed;
}

/* The name the other ranks open the output's temporary file by. An unnamed
** temporary file (O_TMPFILE, "/proc/self/fd/N" on rank 0 alone) gets a
** hidden name of its own beside the output for the write step, held in a
** slot of the signal handler's table so that SIGINT, SIGTERM or SIGHUP
** removes it; the run driver's commit or abandonment of the file itself is
** untouched. */
bool NameForRanks(SortJob &job, SharedName &name) {
    const char *temporary = TemporaryOutputPath(job);
    static const char unnamed[] = "/proc/self/fd/";
    if (strncmp(temporary, unnamed, sizeof unnamed - 1) != 0) {
        AbsolutePath(temporary, name.Path);
        return temporary[0] != '\0';
    }
    const char *finalPath = job.Output.FinalPath;
    const char *slash = strrchr(finalPath, '/');
    const int directoryLength = slash == nullptr ? 0 : (int)(slash - finalPath) + 1;
    SweepStaleNames(finalPath);
    /* Locked before it has the name, so that no sweep sees it unlocked. */
    name.LockFd = open(temporary, O_RDWR | O_CLOEXEC);
    if (name.LockFd < 0 || !LockWhole(name.LockFd)) {
        name.Error = errno;
        if (name.LockFd >= 0)
            close(name.LockFd);
        name.LockFd = -1;
        return false;
    }
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    name.Slot = ClaimTemporaryOutput();
    name.Error = 0;
    bool named = false;
    for (unsigned attempt = 1; name.Slot >= 0 && attempt <= 100 && !named; attempt++) {
        char relative[PATH_MAX];
        int written =
            snprintf(relative, sizeof relative, "%.*s.%s.%d.%u.ranks.tmp", directoryLength,
                     finalPath, finalPath + directoryLength, (int)getpid(), attempt);
        if (written < 0 || (size_t)written >= sizeof relative) {
            name.Error = ENAMETOOLONG;
            break;
        }
        AbsolutePath(relative, name.Path);
        if (linkat(AT_FDCWD, temporary, AT_FDCWD, name.Path, AT_SYMLINK_FOLLOW) == 0) {
            snprintf(TemporaryOutputSlotPath(name.Slot), TemporaryPathSize, "%s", name.Path);
            ArmTemporaryOutput(name.Slot);
            named = true;
        } else if ((name.Error = errno) != EEXIST) {
            break;
        }
    }
    if (!named && name.Slot >= 0) {
        ReleaseTemporaryOutput(name.Slot);
        name.Slot = -1;
    }
    if (!named) {
        close(name.LockFd);
        name.LockFd = -1;
    }
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
    return named;
}

/* The hidden name goes again when the program ends (or its next run
** writes): a file that once had a name cannot be given one again from its
** descriptor, so the name stays while the run driver commits the file by
** the descriptor, or abandons it. */
void DropNameForRanks(SharedName &name) {
    if (name.Slot < 0)
        return;
    sigset_t earlier;
    HoldCleanupSignals(&earlier);
    unlink(name.Path);
    DisarmTemporaryOutput(name.Slot);
    ReleaseTemporaryOutput(name.Slot);
    name.Slot = -1;
    if (name.LockFd >= 0)
        close(name.LockFd);
    name.LockFd = -1;
    pthread_sigmask(SIG_SETMASK, &earlier, nullptr);
}

} // namespace tovel_mpi
