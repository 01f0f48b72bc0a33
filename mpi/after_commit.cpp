/*
** Signals before and after the commit (after_commit.h). Rank 0 learns of
** its commit from the engine, with the signals still held, and tells the
** other ranks at once by a step of its own, which they wait for between
** steps anyway; a signal that reaches one of them in the milliseconds
** before that word arrives still ends it with 128 + N.
*/
#include "mpi/after_commit.h"

#include "engine/seams.h"
#include "mpi/rank_share.h"
#include "mpi/supervisor.h"
#include "mpi/watchdog.h"

#include <mpi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tovel_mpi {
namespace {

const int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

/* Written by the main thread, read by a handler on any thread: a lock-free
** atomic, which a handler may read. */
std::atomic<bool> Committed{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a handler reads it");

/* The job's end did not come within the time after a signal (its launcher
** gone, say): the rank's work is whole, and it ends without more. */
void FinishedAnyway(int) {
    _exit(0);
}

/* Before the commit: the signal's own action, which ends the rank by it
** (the engine's handler, while a temporary file is armed, removes it
** first and comes here no more). After it: noted, and the job goes on,
** for a few seconds at most. */
void EndOrFinish(int sig) {
    if (Committed.load(std::memory_order_relaxed)) {
        signal(SIGALRM, FinishedAnyway);
        alarm(5);
        return;
    }
    EndBySignal(sig);
}

/* Test seam: TOVEL_MPI_FAULT="0:commit:pause" holds rank 0 for 4 s just
** after its commit, with the signals held, for a signal to arrive then;
** "RANK:commit:kill" ends that rank by SIGKILL once it knows of the commit,
** as a crash or the OOM killer would a moment after the output was whole. */
void FaultIfAsked(void) {
    const char *fault = getenv("TOVEL_MPI_FAULT");
    if (fault == nullptr)
        return;
    if (Share.Rank == 0 && strcmp(fault, "0:commit:pause") == 0)
        sleep(4);
    char wanted[32];
    snprintf(wanted, sizeof wanted, "%d:commit:kill", Share.Rank);
    if (strcmp(fault, wanted) == 0)
        raise(SIGKILL);
}

/* Rank 0's output has its name: the other ranks are told before the
** signals are let through again. */
void RankZeroCommitted(void) {
    Committed = true;
    TellSupervisorCommitted();
    if (Share.Ranks > 1) {
        SharedJob notice;
        memset(&notice, 0, sizeof notice);
        notice.Step = static_cast<int32_t>(RankStep::Committed);
        BroadcastJob(notice);
    }
    FaultIfAsked();
}

} // namespace

void FinishJobsAfterCommit(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = EndOrFinish;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : EndingSignals) {
        struct sigaction earlier;
        /* A signal the job was started to ignore stays ignored. */
        if (sigaction(sig, nullptr, &earlier) == 0 && earlier.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    if (rank == 0) {
        SetOutputCommitGate([] { return !JobEnding(); });
        SetOutputCommittedHook(RankZeroCommitted);
    }
}

void NoteJobCommitted(void) {
    Committed = true;
    TellSupervisorCommitted();
    FaultIfAsked();
}

bool JobCommitted(void) {
    return Committed.load();
}

} // namespace tovel_mpi
