/*
** The group quicksorts of tovel-mpi: every rank replays the quicksort of
** each group it holds on ranks of the keys (QuicksortGroupRanks), which give
** each record its place (group x 997 + its position in the group's sorted
** order), and rank 0 gathers every group's figures for the report.
*/
#include "mpi/rank_share.h"

#include <mpi.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace tovel_mpi {

/* Replay the quicksort of the rank's group number chunk (from its first). */
static void ReplayGroup(uint64_t chunk, std::vector<GroupResult> &mine) {
    const uint32_t g = Share.FirstGroup + (uint32_t)chunk;
    const uint32_t first = g * SortGroupSize - Share.FirstRecord;
    const uint32_t size = std::min<uint32_t>(SortGroupSize, Share.EndRecord - g * SortGroupSize);
    uint32_t sorted[SortGroupSize];
    GroupResult &result = mine[chunk];
    result.Steps = QuicksortGroupRanks(Share.Ranks32.data() + first, size, sorted, result.Figures);
    for (uint32_t j = 0; j < size; j++)
        Share.Places[first + sorted[j]] = g * SortGroupSize + j;
}

/* Rank this rank's keys and replay each of its groups' quicksorts, filling
** Share.Places and the figures of each group in mine. */
static RankOutcome ReplayGroups(std::vector<GroupResult> &mine) {
    const uint32_t n = Records();
    try {
        mine.resize(Share.EndGroup - Share.FirstGroup);
        if (n > 0) {
            Share.Order.resize(n);
            Share.RankStarts.resize((size_t)n + 1);
            std::vector<unsigned char> scratch(RankScratchBytes(n));
            /* Ranks over this rank's keys order each group's keys as the
            ** keys themselves do, which is all the quicksort compares. */
            Share.Distinct = RankKeys(
                Share.Workers, Share.Keys.data(), n, Share.Job.KeyWidth, (size_t)Share.Job.KeyWidth,
                Share.Order.data(), Share.Ranks32.data(), Share.RankStarts.data(), scratch.data());
        }
    } catch (const std::bad_alloc &) {
        return FailedWith(RankOutcome::NoMemory, ENOMEM);
    }
    /* Each group's replay reads and writes its own records alone, so the
    ** groups spread over the rank's threads. */
    const uint32_t groups = Share.EndGroup - Share.FirstGroup;
    const bool whole = ParallelChunks(Share.Workers, groups, SortPhase::Sorting,
                                      [&mine](uint64_t chunk, int) { ReplayGroup(chunk, mine); });
    if (!whole)
        return FailedWith(RankOutcome::NoMemory, ECANCELED);
    return RankOutcome::Done;
}

/* Rank 0 receives every rank's group figures, which follow in group order
** as the ranks do. */
void GatherGroupFigures(const std::vector<GroupResult> &mine, std::vector<GroupResult> &results) {
    const int bytes = (int)(mine.size() * sizeof(GroupResult));
    std::vector<int> counts((size_t)Share.Ranks), places((size_t)Share.Ranks);
    MPI_Gather(&bytes, 1, MPI_INT, counts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (Share.Rank == 0) {
        results.resize(Share.Job.GroupCount);
        int at = 0;
        for (int r = 0; r < Share.Ranks; r++) {
            places[(size_t)r] = at;
            at += counts[(size_t)r];
        }
    }
    MPI_Gatherv(mine.data(), bytes, MPI_BYTE, results.data(), counts.data(), places.data(),
                MPI_BYTE, 0, MPI_COMM_WORLD);
}

RankOutcome SortShare(std::vector<GroupResult> &results) {
    std::vector<GroupResult> mine;
    const RankOutcome outcome = Worst(Faulted(RankStep::Sort, ReplayGroups(mine)));
    if (outcome != RankOutcome::Done)
        return outcome;
    GatherGroupFigures(mine, results);
    return RankOutcome::Done;
}

} // namespace tovel_mpi
