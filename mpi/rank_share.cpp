/*
** The share of a run that one rank of tovel-mpi holds (rank_share.h): its
** one instance, the agreement of all ranks on a step's outcome, the input's
** map, the keys from rank 0 and the rank's threads.
*/
#include "mpi/rank_share.h"

#include "engine/memory_budget.h"
#include "engine/seams.h"
#include "mpi/spill.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tovel_mpi {

RankShare Share;

const char *const MergePartNames[MergeParts] = {"order", "pack", "exchange", "merge", "count"};
const char *const WritePartNames[WriteParts] = {"open", "gather", "write", "close"};

RankOutcome Worst(RankOutcome mine) {
    /* The worst outcome and the lowest rank that had it; that rank then
    ** tells every other its OS error. */
    struct {
        int Outcome, Rank;
    } own{static_cast<int>(mine), Share.Rank}, worst = own;
    MPI_Allreduce(&own, &worst, 1, MPI_2INT, MPI_MAXLOC, MPI_COMM_WORLD);
    int error = mine == RankOutcome::Done ? 0 : Share.OsError;
    MPI_Bcast(&error, 1, MPI_INT, worst.Rank, MPI_COMM_WORLD);
    Share.WorstOsError = error;
    Share.WorstRank = worst.Rank;
    return static_cast<RankOutcome>(worst.Outcome);
}

void BroadcastJob(SharedJob &job) {
    MPI_Request request;
    MPI_Ibcast(&job, (int)sizeof job, MPI_BYTE, 0, MPI_COMM_WORLD, &request);
    if (Share.Rank == 0) {
        MPI_Wait(&request, MPI_STATUS_IGNORE);
        return;
    }
    useconds_t pause = 20;
    for (int done = 0;;) {
        MPI_Test(&request, &done, MPI_STATUS_IGNORE);
        if (done)
            return;
        usleep(pause);
        pause = std::min<useconds_t>(2 * pause, 4000);
    }
}

RankOutcome FailedWith(RankOutcome outcome, int error) {
    if (outcome != RankOutcome::Done && Share.OsError == 0)
        Share.OsError = error;
    return outcome;
}

/* Test seam: TOVEL_MPI_FAULT="RANK:STEP" (STEP one of count, allocate,
** build, sort, merge, write) makes that rank fail that step as a rank that
** cannot open the input, without memory, with an input cut short or with an
** output that cannot be written would, so that the tests can show how one
** rank's failure stops the whole job. "RANK:STEP:kill" or "RANK:STEP:stop"
** instead ends or freezes that rank there by SIGKILL or SIGSTOP, as a
** crash, the OOM killer or a frozen host would; "RANK:STEP:pause" holds it
** there for 4 s of work, and then the step goes on. */
RankOutcome Faulted(RankStep step, RankOutcome outcome) {
    static const char *const names[] = {"", "count", "allocate", "build", "sort", "merge", "write"};
    const char *fault = getenv("TOVEL_MPI_FAULT");
    if (fault == nullptr || step < RankStep::Count || step > RankStep::Write)
        return outcome;
    char wanted[32];
    const int length =
        snprintf(wanted, sizeof wanted, "%d:%s", Share.Rank, names[static_cast<int>(step)]);
    if (strncmp(fault, wanted, (size_t)length) != 0)
        return outcome;
    if (strcmp(fault + length, ":kill") == 0)
        raise(SIGKILL);
    if (strcmp(fault + length, ":stop") == 0)
        raise(SIGSTOP);
    if (strcmp(fault + length, ":pause") == 0) {
        sleep(4);
        return outcome;
    }
    if (fault[length] != '\0')
        return outcome;
    switch (step) {
    case RankStep::Count:
        return FailedWith(RankOutcome::Unreadable, EACCES);
    case RankStep::Build:
        return RankOutcome::Short;
    case RankStep::Write:
        return FailedWith(RankOutcome::Unwritable, EIO);
    default:
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
}

bool StepFaultAsked(void) {
    return getenv("TOVEL_MPI_FAULT") != nullptr;
}

uint32_t Records(void) {
    return Share.EndRecord - Share.FirstRecord;
}

void ReleaseShare(void) {
    ReleaseSpill();
    ReleaseInputGuard(Share.InputGuard);
    Share.InputGuard = -1;
    if (Share.Input != nullptr)
        munmap((void *)Share.Input, Share.InputSize);
    if (Share.InputFd >= 0)
        close(Share.InputFd);
    Share.Input = nullptr;
    Share.InputSize = 0;
    Share.InputFd = -1;
    Share.SliceRecords = {};
    Share.PartBegin = {};
    Share.PartRecords = {};
    Share.FirstGroup = Share.EndGroup = Share.FirstRecord = Share.EndRecord = 0;
    Share.Keys = {};
    Share.Offsets = {};
    Share.Lengths = {};
    Share.Ends = {};
    Share.Ranks32 = {};
    Share.Order = {};
    Share.RankStarts = {};
    Share.Distinct = 0;
    Share.Places = {};
    Share.Received.reset();
    Share.OwnPart.reset();
    Share.Range = {};
    Share.MergeOutcome = RankOutcome::Done;
    Share.MergeOsError = Share.MergeRank = 0;
}

RankOutcome MapInput(void) {
    if (Share.Input != nullptr)
        return RankOutcome::Done;
    Share.InputFd = open(Share.Job.InputPath, O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (Share.InputFd < 0 || fstat(Share.InputFd, &info) != 0)
        return FailedWith(RankOutcome::Unreadable, errno);
    if (!S_ISREG(info.st_mode))
        return FailedWith(RankOutcome::Unreadable, EINVAL);
    Share.InputSize = (size_t)info.st_size;
    if (Share.InputSize == 0)
        return RankOutcome::Done;
    void *map = mmap(nullptr, Share.InputSize, PROT_READ, MAP_SHARED, Share.InputFd, 0);
    if (map == MAP_FAILED) {
        const int error = errno;
        Share.InputSize = 0;
        return FailedWith(RankOutcome::Unreadable, error);
    }
    Share.Input = (const unsigned char *)map;
    /* A file cut short under the map reads as zeros past its new end, and
    ** the step that read it fails as with an input that ran short. */
    Share.InputGuard = GuardInputMap(map, Share.InputSize);
    return RankOutcome::Done;
}

RankOutcome UnlessInputCut(RankOutcome outcome) {
    return outcome == RankOutcome::Done && InputMapFaulted(Share.InputGuard) ? RankOutcome::Short
                                                                             : outcome;
}

KeyFields JobKeyFields(void) {
    KeyFields fields{Share.Job.Keys, Share.Job.KeyCount, &Share.Job.Forms};
    fields.NumberBytes = Share.Job.NumberBytes;
    return fields;
}

/* Ranks that share this rank's host (and so its cores). */
static int RanksOnThisHost(void) {
    MPI_Comm host;
    int here = 1;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host) ==
        MPI_SUCCESS) {
        MPI_Comm_size(host, &here);
        MPI_Comm_free(&host);
    }
    return here;
}

void ShareThreads(void) {
    if (Share.ThreadsHere == 0) {
        const int here = RanksOnThisHost();
        /* mpirun may have bound the rank to some cores (its default for few
        ** ranks): then those are the rank's; unbound, the host's cores are
        ** shared among its ranks. */
        unsigned cores = std::thread::hardware_concurrency();
        const int shared = std::max(1, (int)(cores == 0 ? 1 : cores) / std::max(1, here));
        Share.ThreadsHere = std::max(1, std::min(EngineThreadCount(0), shared));
    }
    Share.Workers.Threads = std::min(Share.ThreadsHere, MaxEngineThreads);
    Share.Workers.Progress =
        Share.Rank == 0 && Share.DriverJob != nullptr ? Share.DriverJob->Workers.Progress : nullptr;
}

/* Ranks on this rank's host in the same control groups as this one (the
** same /proc/self/cgroup): they share its memory and its group's limit. A
** rank alone in a group of its own (a launcher that gives each rank its
** cap) shares it with nobody. Found once, on every rank at the same call. */
static int HostRanks = 0; /* ranks on this host, once RanksSharingMemory ran */

static int RanksSharingMemory(const std::string &groups) {
    static int found = 0;
    if (found > 0)
        return found;
    found = HostRanks = 1;
    MPI_Comm host;
    if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &host) !=
        MPI_SUCCESS)
        return found;
    int here = 1;
    MPI_Comm_size(host, &here);
    HostRanks = here;
    const uint64_t mine = std::hash<std::string>{}(groups);
    std::vector<uint64_t> all((size_t)here);
    MPI_Allgather(&mine, 1, MPI_UINT64_T, all.data(), 1, MPI_UINT64_T, host);
    MPI_Comm_free(&host);
    found = (int)std::count(all.begin(), all.end(), mine);
    return found;
}

uint64_t RankBudget(void) {
    /* As tovel takes it (never above what the host's kernel limits would end
     ** the rank for); the ranks on one host in one group share its memory. */
    bool lowered;
    const MemorySources sources = MachineMemorySources();
    const uint64_t host =
        BudgetWithinCaps(Share.Job.MemoryBudget, ReadMemoryFacts(sources), &lowered);
    const int sharing = RanksSharingMemory(sources.SelfCgroup);
    return std::max<uint64_t>(MinimumBudget, host / (uint64_t)std::max(1, sharing));
}

bool RanksPoolOneMemory(void) {
    const int sharing = RanksSharingMemory(MachineMemorySources().SelfCgroup);
    return HostRanks == Share.Ranks && sharing == Share.Ranks;
}

uint64_t RankAddressRoom(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return (uint64_t)limit.rlim_cur;
}

void AbsolutePath(const char *path, char out[PATH_MAX]) {
    std::string whole = path;
    char here[PATH_MAX];
    if (path[0] != '/' && path[0] != '\0' && getcwd(here, sizeof here) != nullptr)
        whole = std::string(here) + "/" + path;
    memset(out, 0, PATH_MAX);
    memcpy(out, whole.data(), std::min<size_t>(whole.size(), PATH_MAX - 1));
}

} // namespace tovel_mpi
