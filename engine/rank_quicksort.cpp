/*
** The group quicksort replayed on ranks.
**
** The quicksort's counters and the order it leaves depend only on the
** outcomes of its comparisons, and two keys compare as their ranks do, so a
** group can be sorted on ranks instead of key bytes with exactly the same
** result. Each entry packs its rank above a 10-bit record number within the
** group, so "not smaller than the pivot" and "not greater than the pivot"
** become one integer comparison each against a bound made from the pivot.
*/
#include "engine/fast_engine.h"

#include "engine/sort_job.h"

namespace {

constexpr int RecordBits = 10;
constexpr uint64_t RecordMask = (1u << RecordBits) - 1;
static_assert(SortGroupSize <= RecordMask + 1, "a group's record numbers fit 10 bits");

struct GroupReplay {
    uint64_t *Entries;
    uint32_t Size;
    uint64_t Steps;
    GroupFigures Figures;
};

/* True when the ranks of a[lo..hi] never fall. The scan stops at the first
** fall, which random keys reach within a step or two. */
bool RanksNeverFall(const uint64_t *a, int32_t lo, int32_t hi) {
    for (int32_t j = lo + 1; j <= hi; j++)
        if ((a[j] >> RecordBits) < (a[j - 1] >> RecordBits))
            return false;
    return true;
}

/* True when the ranks of a[lo..hi] fall at every step. */
bool RanksAlwaysFall(const uint64_t *a, int32_t lo, int32_t hi) {
    for (int32_t j = lo + 1; j <= hi; j++)
        if ((a[j] >> RecordBits) >= (a[j - 1] >> RecordBits))
            return false;
    return true;
}

/* A range whose ranks always fall, replayed call by call in constant work
** per call rather than per step. Its partition moves the last entry to the
** front and the pivot (the largest) to the back after k-2 steps, and
** recurses low on the k-1 before the back: there the pivot is the smallest,
** the scan walks down k-2 steps to it, moves nothing, and recursion goes
** high on the falling k-2 in the middle. Each call counts and checks the
** call guard as the quicksort's own would. */
void ReplayFallingRange(GroupReplay &q, int32_t lo, int32_t hi) {
    uint64_t *a = q.Entries;
    for (;;) {
        /* The call on the falling a[lo..hi]. */
        const uint64_t k = (uint64_t)(hi - lo) + 1;
        q.Figures.GroupCalls++;
        if (q.Figures.GroupCalls > q.Size)
            return;
        if (k == 1) {
            q.Figures.LeafCalls++;
            return;
        }
        const uint64_t pivot = a[lo];
        a[lo] = a[hi];
        a[hi] = pivot;
        q.Steps += k - 2;
        q.Figures.LoBranches++;
        /* The call on a[lo..hi-1]: the smallest first, the falling rest after. */
        const uint64_t j = k - 1;
        if (j == 2 && q.Figures.GroupCalls + 2 <= q.Size) {
            /* Two entries in order: the never-falling case at once. */
            q.Figures.GroupCalls += 2;
            q.Steps += 1;
            q.Figures.HiBranches++;
            q.Figures.LeafCalls++;
            return;
        }
        q.Figures.GroupCalls++;
        if (q.Figures.GroupCalls > q.Size)
            return;
        if (j == 1) {
            q.Figures.LeafCalls++;
            return;
        }
        q.Steps += j - 1;
        q.Figures.HiBranches++;
        lo++;
        hi--;
    }
}

/* Below this many entries a falling range costs little step by step. */
constexpr int32_t FallingRangeMin = 8;

/* The same steps as QuicksortRange, on packed ranks. */
void ReplayRange(GroupReplay &q, int32_t lo, int32_t hi) {
    /* On a range of k entries whose ranks never fall (keys in order, or all
    ** equal) every partition scans down to its pivot and moves nothing, and
    ** the quicksort recurses on the rest: k calls, k(k-1)/2 steps, k-1 high
    ** branches and one leaf. Taken at once, so that ordered input does not
    ** cost k*k steps per group; step by step where the call guard would cut
    ** the chain short. */
    if (hi > lo && RanksNeverFall(q.Entries, lo, hi)) {
        const uint64_t k = (uint64_t)(hi - lo) + 1;
        if (q.Figures.GroupCalls + k <= q.Size) {
            q.Figures.GroupCalls += (uint32_t)k;
            q.Steps += k * (k - 1) / 2;
            q.Figures.HiBranches += (int32_t)(k - 1);
            q.Figures.LeafCalls++;
            return;
        }
    }

    if (hi - lo + 1 >= FallingRangeMin && RanksAlwaysFall(q.Entries, lo, hi)) {
        ReplayFallingRange(q, lo, hi);
        return;
    }

    q.Figures.GroupCalls++;
    if (q.Figures.GroupCalls > q.Size)
        return;

    uint64_t *a = q.Entries;
    const int32_t L = lo, H = hi;
    const uint64_t pivot = a[lo];
    /* Smallest entry of the pivot's rank, and of the next rank. */
    const uint64_t rankFloor = pivot & ~RecordMask;
    const uint64_t nextRankFloor = rankFloor + RecordMask + 1;
    uint64_t steps = 0;
    while (hi > lo) {
        while (hi > lo && a[hi] >= rankFloor) {
            hi--;
            steps++;
        }
        if (hi != lo) {
            a[lo] = a[hi];
            lo++;
        }
        while (hi > lo && a[lo] < nextRankFloor) {
            lo++;
            steps++;
        }
        if (hi != lo) {
            a[hi] = a[lo];
            hi--;
        }
    }
    a[lo] = pivot;
    q.Steps += steps;
    const int32_t m = lo;

    if (L == H)
        q.Figures.LeafCalls++;
    if (m > L) {
        q.Figures.LoBranches++;
        ReplayRange(q, L, m - 1);
    }
    if (m < H) {
        q.Figures.HiBranches++;
        ReplayRange(q, m + 1, H);
    }
}

} // namespace

uint64_t QuicksortGroupRanks(const uint32_t *ranks, uint32_t n, uint32_t *sorted,
                             GroupFigures &figures) {
    uint64_t entries[SortGroupSize];
    GroupReplay q;
    q.Entries = entries;
    q.Size = n;
    q.Steps = 0;
    q.Figures = GroupFigures{0, 0, 0, 0};
    for (uint32_t j = 0; j < n; j++)
        entries[j] = ((uint64_t)ranks[j] << RecordBits) | j;
    /* A group of one record is not sorted. */
    if (n > 1)
        ReplayRange(q, 0, (int32_t)n - 1);
    for (uint32_t j = 0; j < n; j++)
        sorted[j] = (uint32_t)(entries[j] & RecordMask);
    figures = q.Figures;
    return q.Steps;
}
