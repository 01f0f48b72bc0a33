/*
** The merge's comparison count, from the final order alone.
**
** Each merge step starts from the head of the lowest group that still has
** records and counts every later head that is strictly smaller than the best
** so far. In the final order (keys in order, ties by group, then by the
** quicksort's place) a head of a later group is strictly smaller than one of
** an earlier group exactly when it stands earlier. So record x of group g at
** final place q, which is g's head from just after g's previous record (at
** place p) up to q, is counted at every step t of that stretch at which no
** record of a lower group stands in [t, q) while a lower group still has
** records: if j is the last place before q held by a lower group, that is
** q - max(p, j) steps, provided that some lower group has a record after q.
** A Fenwick tree over the groups keeps the last place seen of each group and
** answers the largest over the groups below g in O(log GroupCount).
*/
#include "engine/fast_engine.h"

#include "engine/sort_job.h"

#include <cstring>

size_t MergeScratchEntries(uint32_t count) {
    const size_t groups = (count + SortGroupSize - 1) / SortGroupSize;
    return 3 * groups + 1;
}

uint64_t CountMergeCompares(const uint32_t *finalOrder, uint32_t count, uint32_t *scratch) {
    const uint32_t groups = (count + SortGroupSize - 1) / SortGroupSize;
    if (groups < 2)
        return 0;
    /* Places are kept plus one, so that 0 means none. */
    uint32_t *lastPlace = scratch;
    uint32_t *previous = lastPlace + groups;
    uint32_t *tree = previous + groups;
    memset(scratch, 0, MergeScratchEntries(count) * sizeof(uint32_t));

    for (uint32_t q = 0; q < count; q++)
        lastPlace[finalOrder[q] / SortGroupSize] = q + 1;
    /* lastPlace[g] becomes the last place of any group below g. */
    uint32_t runningLast = 0;
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t own = lastPlace[g];
        lastPlace[g] = runningLast;
        if (own > runningLast)
            runningLast = own;
    }

    uint64_t compares = 0;
    for (uint32_t q = 0; q < count; q++) {
        const uint32_t g = finalOrder[q] / SortGroupSize;
        if (lastPlace[g] > q + 1) {
            /* The last place before q held by a group below g. */
            uint32_t lower = 0;
            for (uint32_t i = g; i > 0; i -= i & (0u - i))
                if (tree[i] > lower)
                    lower = tree[i];
            uint32_t from = previous[g] > lower ? previous[g] : lower;
            compares += (uint64_t)(q + 1 - from);
        }
        previous[g] = q + 1;
        for (uint32_t i = g + 1; i <= groups; i += i & (0u - i))
            if (tree[i] < q + 1)
                tree[i] = q + 1;
    }
    return compares;
}
