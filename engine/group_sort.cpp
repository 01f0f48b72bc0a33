/*
** Group quicksort and merge.
**
** The key pointers are cut into sort groups of at most 997 records; each group
** is sorted by a recursive quicksort whose pivot is the first entry of the
** range and whose partition moves a hole through the range, and the sorted
** groups are merged by selecting the smallest group head at every step. Only
** key pointers move; keys are compared as byte strings of KeyWidth bytes.
*/
#include "engine/sort_job.h"

#include "platform/api.h"

#include <cstdio>
#include <cstring>

static inline const unsigned char *KeyOf(KeyPointer p) {
    return Job.KeyTable + (size_t)p * (size_t)Job.KeyWidth;
}

/* The one comparison of the sort: unsigned bytes, the first difference decides. */
static inline bool KeyLess(KeyPointer a, KeyPointer b) {
    return memcmp(KeyOf(a), KeyOf(b), (size_t)Job.KeyWidth) < 0;
}

void QuicksortRange(int32_t lo, int32_t hi) {
    /* Every call fixes one entry, so a group of n records takes exactly n
    ** calls; more would mean an inconsistent comparison. */
    Job.GroupCalls++;
    if (Job.GroupCalls > Job.CurrentGroupSize)
        return;

    KeyPointer *a = Job.GroupScratch;
    const int32_t L = lo, H = hi;
    const KeyPointer pivot = a[lo];
    while (hi > lo) {
        while (hi > lo && !KeyLess(a[hi], pivot)) {
            hi--;
            Figures.SortCompares++;
        }
        if (hi != lo) {
            a[lo] = a[hi];
            lo++;
        }
        while (hi > lo && !KeyLess(pivot, a[lo])) {
            lo++;
            Figures.SortCompares++;
        }
        if (hi != lo) {
            a[hi] = a[lo];
            hi--;
        }
    }
    a[lo] = pivot;
    const int32_t m = lo;

    if (L == H)
        Job.LeafCalls++;
    if (m > L) {
        Job.LoBranches++;
        QuicksortRange(L, m - 1);
    }
    if (m < H) {
        Job.HiBranches++;
        QuicksortRange(m + 1, H);
    }
}

static inline bool GroupExhausted(uint32_t g) {
    return Job.MergeCursors[g] >= Job.GroupSizes[g];
}

static inline KeyPointer GroupHead(uint32_t g) {
    return Job.KeyPointers[(size_t)SortGroupSize * g + Job.MergeCursors[g]];
}

/* memcmp's answer, inline: the scan over the group heads calls it for every
** group at every step, and most keys differ in their first bytes. */
static inline bool BytesLess(const unsigned char *a, const unsigned char *b, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i])
            return a[i] < b[i];
    return false;
}

/* The cached key of group g's head. */
static inline unsigned char *HeadKey(uint32_t g) {
    return Job.MergeHeads + (size_t)g * (size_t)Job.KeyWidth;
}

static inline void CacheHeadKey(uint32_t g) {
    if (!GroupExhausted(g))
        memcpy(HeadKey(g), KeyOf(GroupHead(g)), (size_t)Job.KeyWidth);
}

int MergeStep(void) {
    const unsigned char *best = HeadKey(Job.MergeBestGroup);
    for (uint32_t g = 0; g < Job.GroupCount; g++) {
        if (GroupExhausted(g) || g == Job.MergeBestGroup)
            continue;
        /* Only a strictly smaller head wins, so equal keys leave the lowest
        ** group first and the merge keeps the order of the groups. */
        if (BytesLess(HeadKey(g), best, (size_t)Job.KeyWidth)) {
            best = HeadKey(g);
            Job.MergeBest = GroupHead(g);
            Job.MergeBestGroup = g;
            Figures.MergeCompares++;
        }
    }

    Job.MergeCursors[Job.MergeBestGroup]++;
    CacheHeadKey(Job.MergeBestGroup);
    Job.SortedPointers[Job.MergeOutputCount++] = Job.MergeBest;
    if (Job.MergeOutputCount >= Job.RecordCount)
        return 1;

    for (uint32_t g = 0; g < Job.GroupCount; g++) {
        if (!GroupExhausted(g)) {
            Job.MergeBest = GroupHead(g);
            Job.MergeBestGroup = g;
            return 0;
        }
    }
    return 1;
}

void SortGroups(void) {
    Figures.SortCompares = SortCompareStart();
    uint32_t n = 0;
    for (uint32_t g = 0; g < Job.GroupCount; g++) {
        n = Job.GroupSizes[g];
        KeyPointer *slice = Job.KeyPointers + (size_t)SortGroupSize * g;
        Job.GroupCalls = 0;
        Job.LeafCalls = 0;
        Job.LoBranches = 0;
        Job.HiBranches = 0;
        Job.CurrentGroupSize = n;
        if (n > 1) {
            memcpy(Job.GroupScratch, slice, n * sizeof(KeyPointer));
            QuicksortRange(0, (int32_t)n - 1);
            memcpy(slice, Job.GroupScratch, n * sizeof(KeyPointer));
        }
        Figures.Group.LoBranches = Job.LoBranches;
        Figures.Group.HiBranches = Job.HiBranches;
        Figures.Group.LeafCalls = Job.LeafCalls;
        Figures.Group.GroupCalls = Job.GroupCalls;
        if (Job.StatisticsOn == 1)
            WriteGroupLine();
    }

    if (Job.SequenceError == 1)
        return;
    if (Job.GroupCalls > n) {
        Job.SequenceError = 1;
        printf("\n Recursion Level Error: %d\n", (int)Job.GroupCalls);
        fflush(stdout);
        return;
    }

    Figures.MergeCompares = 0;
    Figures.MergeStartTicks = (int32_t)GetTickCount();
    if (Job.GroupCount < 2) {
        memcpy(Job.SortedPointers, Job.KeyPointers, (size_t)Job.RecordCount * sizeof(KeyPointer));
        return;
    }
    for (uint32_t g = 0; g < Job.GroupCount; g++)
        CacheHeadKey(g);
    Job.MergeBest = Job.KeyPointers[0];
    Job.MergeBestGroup = 0;
    Job.MergeOutputCount = 0;
    while (!MergeStep()) {
    }
}
