/*
** The merge's comparison count ("Number of Merge Compares"): how often a
** strictly smaller group head replaced the running best, over all steps of
** the merge of the sort groups (997 records each). Each merge step starts
** from the head of the lowest group that still has records and counts every
** later head that is strictly smaller than the best so far. In the final
** order (keys in order, ties by group, then by the quicksort's place) a head
** of a later group is strictly smaller than one of an earlier group exactly
** when it stands earlier. So the record at final place q of group g, which
** is g's head from just after g's previous record up to q, is counted once
** for every step from just after g's previous record, or after the last
** place before q held by a lower group, whichever is later, up to q,
** provided that some lower group still has records then.
**
** Two ways to the one count: from the whole final order in memory, cut into
** stretches counted side by side (the sort in memory), or one place at a
** time as the final order is written (the sort past the budget). Both take
** each place through the same step.
*/
#ifndef TOVEL_ENGINE_MERGE_COUNT_H
#define TOVEL_ENGINE_MERGE_COUNT_H

#include "engine/parallel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

/* ---- From the whole final order ------------------------------------------ */

/* The merge's comparison count ("Number of Merge Compares") for the final
** order of count records in groups of 997: the times a strictly smaller
** group head replaced the running best, over all merge steps. scratch
** holds MergeScratchEntries(count) entries. */
uint64_t CountMergeCompares(const EngineWorkers &workers, const uint32_t *finalOrder,
                            uint32_t count, uint32_t *scratch);
size_t MergeScratchEntries(uint32_t count);

/* The same count in steps, for a caller that runs the stretches among work
** of its own: BeginMergeCount (on all threads; false when the run was
** canceled), then CountMergeStretch for every stretch from 0 to
** MergeCountStretches - 1, on any threads, in any order, then
** MergeCountTotal. */
constexpr uint32_t MergeCountStretches = 16;
struct MergeCount {
    const uint32_t *Order;
    uint32_t Count, Groups, Stretch;
    uint32_t *LowerLast;
    uint32_t *Seen[MergeCountStretches];
    uint32_t *Tree[MergeCountStretches];
    uint64_t Partial[MergeCountStretches];
};
bool BeginMergeCount(const EngineWorkers &workers, const uint32_t *finalOrder, uint32_t count,
                     uint32_t *scratch, MergeCount &merge);
void CountMergeStretch(MergeCount &merge, uint32_t stretch);
uint64_t MergeCountTotal(const MergeCount &merge);

/* The part of that count that the records at final places first to last - 1
** contribute; stretch[q - first] is the record (or any number with the same
** group) at place q. Places are kept plus one, 0 meaning none: previous[g]
** holds group g's last place before first and is left at its last place
** before last; lowerLast[g] is the last place of any group below g in the
** whole order. tree holds groups + 1 zeroed entries. The sum over stretches
** that cover the order is CountMergeCompares, however the order is cut. */
uint64_t CountStretchMergeCompares(const uint32_t *stretch, uint32_t first, uint32_t last,
                                   uint32_t groups, uint32_t *previous, const uint32_t *lowerLast,
                                   uint32_t *tree);

/* The same part for an order of any length, counted batch by batch as a
** caller reads the stretch back: places and groups in 64 bits, previous,
** lowerLast and tree as above (tree zeroed, groups + 1 entries), the
** stretch beginning at final place first. */
struct StretchMergeCounter {
    uint64_t Groups;
    uint64_t Place; /* the final place of the next number */
    uint64_t *Previous;
    const uint64_t *LowerLast;
    uint64_t *Tree;
};
void BeginStretchMergeCount(StretchMergeCounter &counter, uint64_t groups, uint64_t first,
                            uint64_t *previous, const uint64_t *lowerLast, uint64_t *tree);
/* The next count places of the stretch, each given by a record number of
** its group; returns what they contribute. */
uint64_t CountStretchNumbers(StretchMergeCounter &counter, const uint64_t *numbers, size_t count);

/* ---- One place at a time ------------------------------------------------- */

/* For a final order that is never whole in memory: its places one by one,
** in order, as they are written. */
struct MergeCompareCounter {
    uint64_t Groups;
    uint32_t LastGroupSize;
    uint64_t Lowest; /* the lowest group that still has records */
    uint64_t Place;  /* places taken so far */
    uint64_t Compares;
    uint64_t *LastPlace; /* per group: its last place taken, plus one (0: none) */
    uint64_t *Tree;      /* a max-Fenwick tree of LastPlace over the groups */
    uint16_t *Taken;     /* per group: its records taken */
};
/* False when the tables cannot be had. */
bool BeginMergeCount(MergeCompareCounter *counter, uint64_t recordCount);
void EndMergeCount(MergeCompareCounter *counter);
/* The next place of the final order holds a record of group g. */
void CountMergePlace(MergeCompareCounter *counter, uint64_t g);

/* ---- In segments merged side by side ------------------------------------- */

/* For a final order cut into consecutive segments of places, each merged on
** a thread of its own. A record's count depends on the places before it (the
** last place of its group or a lower one) and on those after it (whether a
** lower group still has records); a segment settles what its own places
** decide and keeps the rest: its first record of each new lowest group (at
** most one a group, whose count needs the places before the segment), and
** the records that no later record of the segment shows to be counted (kept
** per group, whether a later segment counts them). CombineMergeSegments then
** adds it all up in segment order, in O(segments x groups). */
struct MergeSegmentOpen {
    uint64_t Here; /* its place plus one */
    uint64_t Group;
    bool Counted; /* a later record of the segment is of a lower group */
};
struct MergeSegmentPending {
    uint64_t Group;
    uint64_t Known; /* the counts of its records that the segment settled */
    int64_t Open;   /* its record in Opens, or -1 */
};
struct MergeSegmentCounter {
    uint64_t Groups;
    uint64_t Place;       /* the next place of the whole order */
    uint64_t Sure;        /* counted for certain */
    uint64_t LowestGroup; /* of the segment's records; Groups when it has none */
    uint64_t *LastPlace;  /* per group: its last place in the segment, plus one */
    uint64_t *Tree;       /* a max-Fenwick tree of LastPlace */
    std::vector<MergeSegmentOpen> Opens;
    std::vector<MergeSegmentPending> Pending; /* groups rising from the bottom */
};
/* The segment whose first place (from 0) is firstPlace; false when its
** tables cannot be had. */
bool BeginMergeSegment(MergeSegmentCounter *counter, uint64_t recordCount, uint64_t firstPlace);
void EndMergeSegment(MergeSegmentCounter *counter);
/* The segment's next place holds a record of group g. May throw
** std::bad_alloc. */
void CountSegmentPlace(MergeSegmentCounter *counter, uint64_t g);
/* The count of the whole order from its segments, in order. False when its
** table cannot be had. */
bool CombineMergeSegments(const MergeSegmentCounter *segments, size_t count, uint64_t *compares);

#endif
