/*
** The merge's comparison count, from the whole final order or one place at
** a time (see merge_count.h).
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
#include "engine/merge_count.h"

#include "engine/parallel.h"
#include "engine/seams.h"
#include "engine/sort_job.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

/* The final order is cut into this many stretches, counted side by side;
** each starts from the places that the stretches before it left, so any cut
** gives the same sum. */
constexpr uint32_t Stretches = MergeCountStretches;

uint32_t GroupsOf(uint32_t count) {
    return (count + SortGroupSize - 1) / SortGroupSize;
}

/* The first final place of stretch c (c = Stretches: the end). */
uint32_t StretchStart(const MergeCount &m, uint32_t c) {
    return (uint32_t)std::min<uint64_t>((uint64_t)c * m.Stretch, m.Count);
}

/* Group g's record at place here (places plus one, ascending): the steps at
** which it is counted, when some group below g still has records then
** (counted), and the place noted in lastPlace and in the max-Fenwick tree
** of the places of the groups. */
/* P is the width of places and groups: 32 bits for an order held in memory
** (its tables are proven to fit), 64 for one that is not. */
template <typename P>
inline uint64_t TakePlace(P *tree, P groups, P *lastPlace, P g, P here, bool counted) {
    uint64_t compares = 0;
    if (counted) {
        /* The last place before this one held by a group below g. */
        P lower = 0;
        for (P i = g; i > 0; i -= i & (P(0) - i))
            if (tree[i] > lower)
                lower = tree[i];
        const P from = lastPlace[g] > lower ? lastPlace[g] : lower;
        compares = (uint64_t)(here - from);
    }
    lastPlace[g] = here;
    for (P i = g + 1; i <= groups; i += i & (P(0) - i))
        if (tree[i] < here)
            tree[i] = here;
    return compares;
}

} // namespace

size_t MergeScratchEntries(uint32_t count) {
    const size_t groups = GroupsOf(count);
    return groups + Stretches * (2 * groups + 1) + 1;
}

uint64_t CountStretchMergeCompares(const uint32_t *stretch, uint32_t first, uint32_t last,
                                   uint32_t groups, uint32_t *previous, const uint32_t *lowerLast,
                                   uint32_t *tree) {
    uint32_t *t = tree;
    /* A max-Fenwick tree over the places seen before this stretch. */
    for (uint32_t i = 1; i <= groups; i++) {
        if (previous[i - 1] > t[i])
            t[i] = previous[i - 1];
        uint32_t parent = i + (i & (0u - i));
        if (parent <= groups && t[i] > t[parent])
            t[parent] = t[i];
    }
    uint64_t compares = 0;
    for (uint32_t q = first; q < last; q++) {
        const uint32_t g = stretch[q - first] / SortGroupSize;
        compares += TakePlace(t, groups, previous, g, q + 1, lowerLast[g] > q + 1);
    }
    return compares;
}

void BeginStretchMergeCount(StretchMergeCounter &c, uint64_t groups, uint64_t first,
                            uint64_t *previous, const uint64_t *lowerLast, uint64_t *tree) {
    c.Groups = groups;
    c.Place = first;
    c.Previous = previous;
    c.LowerLast = lowerLast;
    c.Tree = tree;
    /* A max-Fenwick tree over the places seen before this stretch. */
    for (uint64_t i = 1; i <= groups; i++) {
        if (previous[i - 1] > tree[i])
            tree[i] = previous[i - 1];
        const uint64_t parent = i + (i & (0 - i));
        if (parent <= groups && tree[i] > tree[parent])
            tree[parent] = tree[i];
    }
}

uint64_t CountStretchNumbers(StretchMergeCounter &c, const uint64_t *numbers, size_t count) {
    uint64_t compares = 0;
    for (size_t k = 0; k < count; k++, c.Place++) {
        const uint64_t g = numbers[k] / SortGroupSize;
        compares += TakePlace<uint64_t>(c.Tree, c.Groups, c.Previous, g, c.Place + 1,
                                        c.LowerLast[g] > c.Place + 1);
    }
    return compares;
}

bool BeginMergeCount(const EngineWorkers &workers, const uint32_t *finalOrder, uint32_t count,
                     uint32_t *scratch, MergeCount &m) {
    const uint32_t groups = GroupsOf(count);
    m.Order = finalOrder;
    m.Count = count;
    m.Groups = groups;
    m.Stretch = (count + Stretches - 1) / Stretches;
    for (uint32_t c = 0; c < Stretches; c++)
        m.Partial[c] = 0;
    if (groups < 2) {
        /* One group: no merge, nothing to count. */
        m.Stretch = 0;
        return true;
    }
    /* Places are kept plus one, so that 0 means none. lowerLast[g]: the last
    ** place of any group below g; seen[c][g]: the last place of group g
    ** before stretch c; tree[c]: stretch c's Fenwick tree. */
    memset(scratch, 0, MergeScratchEntries(count) * sizeof(uint32_t));
    uint32_t *lowerLast = scratch;
    m.LowerLast = lowerLast;
    for (uint32_t c = 0; c < Stretches; c++) {
        m.Seen[c] = lowerLast + groups + (size_t)c * (2 * groups + 1);
        m.Tree[c] = m.Seen[c] + groups;
    }
    /* Each stretch's own last place of every group... */
    ParallelChunks(workers, Stretches, SortPhase::Merging, [&](uint64_t c, int) {
        for (uint32_t q = StretchStart(m, (uint32_t)c); q < StretchStart(m, (uint32_t)c + 1); q++)
            m.Seen[c][finalOrder[q] / SortGroupSize] = q + 1;
    });
    if (WorkCanceled(workers))
        return false;
    /* ...becomes the last place before each stretch, and lowerLast the
    ** last place of the groups below. */
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t carry = 0;
        for (uint32_t c = 0; c < Stretches; c++) {
            uint32_t own = m.Seen[c][g];
            m.Seen[c][g] = carry;
            if (own > carry)
                carry = own;
        }
        lowerLast[g] = carry;
    }
    uint32_t runningLast = 0;
    for (uint32_t g = 0; g < groups; g++) {
        uint32_t own = lowerLast[g];
        lowerLast[g] = runningLast;
        if (own > runningLast)
            runningLast = own;
    }
    return true;
}

void CountMergeStretch(MergeCount &m, uint32_t c) {
    if (m.Stretch == 0)
        return;
    const uint32_t from = StretchStart(m, c);
    m.Partial[c] = CountStretchMergeCompares(m.Order + from, from, StretchStart(m, c + 1), m.Groups,
                                             m.Seen[c], m.LowerLast, m.Tree[c]);
}

uint64_t MergeCountTotal(const MergeCount &m) {
    uint64_t compares = 0;
    for (uint32_t c = 0; c < Stretches; c++)
        compares += m.Partial[c];
    return compares;
}

uint64_t CountMergeCompares(const EngineWorkers &workers, const uint32_t *finalOrder,
                            uint32_t count, uint32_t *scratch) {
    MergeCount m;
    if (!BeginMergeCount(workers, finalOrder, count, scratch, m))
        return 0;
    ParallelChunks(workers, Stretches, SortPhase::Merging,
                   [&](uint64_t c, int) { CountMergeStretch(m, (uint32_t)c); });
    return MergeCountTotal(m);
}

/* ---- One place at a time ------------------------------------------------- */

bool BeginMergeCount(MergeCompareCounter *c, uint64_t recordCount) {
    c->Groups = (recordCount + SortGroupSize - 1) / SortGroupSize;
    c->LastGroupSize =
        recordCount % SortGroupSize == 0 ? SortGroupSize : recordCount % SortGroupSize;
    c->Lowest = 0;
    c->Place = 0;
    c->Compares = 0;
    c->LastPlace = (uint64_t *)EngineAllocate(c->Groups, sizeof(uint64_t));
    c->Tree = (uint64_t *)EngineAllocate((size_t)c->Groups + 1, sizeof(uint64_t));
    c->Taken = (uint16_t *)EngineAllocate(c->Groups, sizeof(uint16_t));
    if (c->LastPlace == nullptr || c->Tree == nullptr || c->Taken == nullptr) {
        EndMergeCount(c);
        return false;
    }
    return true;
}

void EndMergeCount(MergeCompareCounter *c) {
    free(c->LastPlace);
    free(c->Tree);
    free(c->Taken);
    c->LastPlace = c->Tree = nullptr;
    c->Taken = nullptr;
}

void CountMergePlace(MergeCompareCounter *c, uint64_t g) {
    c->Compares += TakePlace(c->Tree, c->Groups, c->LastPlace, g, c->Place + 1, c->Lowest < g);
    c->Taken[g]++;
    while (c->Lowest < c->Groups &&
           c->Taken[c->Lowest] == (c->Lowest + 1 == c->Groups ? c->LastGroupSize : SortGroupSize))
        c->Lowest++;
    c->Place++;
}

/* ---- In segments merged side by side --------------------------------------- */

bool BeginMergeSegment(MergeSegmentCounter *c, uint64_t recordCount, uint64_t firstPlace) {
    c->Groups = (recordCount + SortGroupSize - 1) / SortGroupSize;
    c->Place = firstPlace;
    c->Sure = 0;
    c->LowestGroup = c->Groups;
    c->LastPlace = (uint64_t *)EngineAllocate(c->Groups, sizeof(uint64_t));
    c->Tree = (uint64_t *)EngineAllocate((size_t)c->Groups + 1, sizeof(uint64_t));
    if (c->LastPlace == nullptr || c->Tree == nullptr) {
        EndMergeSegment(c);
        return false;
    }
    return true;
}

void EndMergeSegment(MergeSegmentCounter *c) {
    free(c->LastPlace);
    free(c->Tree);
    c->LastPlace = c->Tree = nullptr;
    std::vector<MergeSegmentOpen>().swap(c->Opens);
    std::vector<MergeSegmentPending>().swap(c->Pending);
}

void CountSegmentPlace(MergeSegmentCounter *c, uint64_t g) {
    const uint64_t here = c->Place + 1;
    /* The last place of the segment before this one held by g or a lower
    ** group: 0 when there is none, and then only the places before the
    ** segment can tell. */
    uint64_t lower = c->LastPlace[g];
    for (uint64_t i = g; i > 0; i -= i & (0 - i))
        if (c->Tree[i] > lower)
            lower = c->Tree[i];
    c->LastPlace[g] = here;
    for (uint64_t i = g + 1; i <= c->Groups; i += i & (0 - i))
        if (c->Tree[i] < here)
            c->Tree[i] = here;
    /* Records of higher groups before this one are counted: a lower group
    ** (this one's) still had records then. */
    while (!c->Pending.empty() && c->Pending.back().Group > g) {
        const MergeSegmentPending &p = c->Pending.back();
        c->Sure += p.Known;
        if (p.Open >= 0)
            c->Opens[(size_t)p.Open].Counted = true;
        c->Pending.pop_back();
    }
    if (lower == 0) {
        /* Lower than every record of the segment so far: nothing is pending. */
        c->Opens.push_back(MergeSegmentOpen{here, g, false});
        c->Pending.push_back(MergeSegmentPending{g, 0, (int64_t)c->Opens.size() - 1});
    } else if (!c->Pending.empty() && c->Pending.back().Group == g) {
        c->Pending.back().Known += here - lower;
    } else {
        c->Pending.push_back(MergeSegmentPending{g, here - lower, -1});
    }
    if (g < c->LowestGroup)
        c->LowestGroup = g;
    c->Place++;
}

bool CombineMergeSegments(const MergeSegmentCounter *segments, size_t count, uint64_t *compares) {
    *compares = 0;
    if (count == 0)
        return true;
    const uint64_t groups = segments[0].Groups;
    /* seen[g]: group g's last place before the segment, plus one; below[g]:
    ** the largest of seen over g and the groups below it. */
    uint64_t *seen = (uint64_t *)EngineAllocate(groups, sizeof(uint64_t));
    uint64_t *below = (uint64_t *)EngineAllocate(groups, sizeof(uint64_t));
    uint64_t *laterLowest = (uint64_t *)EngineAllocate(count, sizeof(uint64_t));
    if (seen == nullptr || below == nullptr || laterLowest == nullptr) {
        free(seen);
        free(below);
        free(laterLowest);
        return false;
    }
    uint64_t lowest = groups;
    for (size_t c = count; c-- > 0;) {
        laterLowest[c] = lowest;
        lowest = std::min(lowest, segments[c].LowestGroup);
    }
    uint64_t total = 0;
    for (size_t c = 0; c < count; c++) {
        const MergeSegmentCounter &m = segments[c];
        uint64_t running = 0;
        for (uint64_t g = 0; g < groups; g++) {
            running = std::max(running, seen[g]);
            below[g] = running;
        }
        total += m.Sure;
        for (const MergeSegmentOpen &o : m.Opens)
            if (o.Counted)
                total += o.Here - below[o.Group];
        /* What no later record of the segment settled: counted when a later
        ** segment holds a lower group. */
        for (const MergeSegmentPending &p : m.Pending)
            if (laterLowest[c] < p.Group) {
                total += p.Known;
                if (p.Open >= 0)
                    total += m.Opens[(size_t)p.Open].Here - below[p.Group];
            }
        for (uint64_t g = 0; g < groups; g++)
            if (m.LastPlace[g] != 0)
                seen[g] = m.LastPlace[g];
    }
    free(seen);
    free(below);
    free(laterLowest);
    *compares = total;
    return true;
}
