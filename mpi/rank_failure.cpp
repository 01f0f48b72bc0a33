/*
** tovel-mpi's line about a rank whose step failed the run (mpi_engine.h).
** The program's own message ("Could NOT Write Output File: ...") is the
** same whichever rank failed; on a cluster the rank may be on another host,
** whose file system or memory rank 0 cannot look at, so the line tells
** which rank and host failed and what the OS said there.
*/
#include "mpi/mpi_engine.h"

#include "mpi/rank_share.h"
#include "mpi/watchdog.h"

#include <cstdio>
#include <cstring>

using namespace tovel_mpi;

namespace {

/* What the rank was doing when it failed. */
const char *FailedDoing(RankOutcome outcome) {
    switch (outcome) {
    case RankOutcome::Short:
    case RankOutcome::Unreadable:
        return "reading the input";
    case RankOutcome::NoMemory:
        return "allocating its tables";
    case RankOutcome::Unwritable:
        return "writing the output";
    case RankOutcome::NoTemporary:
        return "writing its runs to the temporary directory";
    case RankOutcome::Done:
        break;
    }
    return "its step";
}

/* The reason when the OS gave no error number. */
const char *ReasonWithoutError(RankOutcome outcome) {
    return outcome == RankOutcome::Short ? "the input file is shorter than when the run began"
                                         : "the step failed";
}

} // namespace

void SayRankFailure(void) {
    if (Share.Rank != 0 || Share.FailedRank < 0)
        return;
    const int error = Share.FailedOsError;
    fflush(stdout);
    fprintf(stderr, "tovel-mpi: rank %d on host %s: %s: %s\n", Share.FailedRank,
            RankHost(Share.FailedRank), FailedDoing(Share.FailedOutcome),
            error != 0 ? strerror(error) : ReasonWithoutError(Share.FailedOutcome));
    fflush(stderr);
    Share.FailedRank = -1;
}
