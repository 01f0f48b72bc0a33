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

#include "common/messages.h"
#include "engine/seams.h"

#include <cstdio>
#include <cstring>

static inline const unsigned char *KeyOf(const SortJob &job, KeyPointer p) {
    return job.KeyTable + (size_t)p * (size_t)job.KeyWidth;
}

/* The one comparison of the sort: unsigned bytes, the first difference decides. */
static inline bool KeyLess(const SortJob &job, KeyPointer a, KeyPointer b) {
    return memcmp(KeyOf(job, a), KeyOf(job, b), (size_t)job.KeyWidth) < 0;
}

void QuicksortRange(SortJob &job, int32_t lo, int32_t hi) {
    /* Every call fixes one entry, so a group of n records takes exactly n
    ** calls; more would mean an inconsistent comparison. */
    job.GroupCalls++;
    if (job.GroupCalls > job.CurrentGroupSize)
        return;

    KeyPointer *a = job.GroupScratch;
    const int32_t L = lo, H = hi;
    const KeyPointer pivot = a[lo];
    while (hi > lo) {
        while (hi > lo && !KeyLess(job, a[hi], pivot)) {
            hi--;
            job.Figures.SortCompares++;
        }
        if (hi != lo) {
            a[lo] = a[hi];
            lo++;
        }
        while (hi > lo && !KeyLess(job, pivot, a[lo])) {
            lo++;
            job.Figures.SortCompares++;
        }
        if (hi != lo) {
            a[hi] = a[lo];
            hi--;
        }
    }
    a[lo] = pivot;
    const int32_t m = lo;

    if (L == H)
        job.LeafCalls++;
    if (m > L) {
        job.LoBranches++;
        QuicksortRange(job, L, m - 1);
    }
    if (m < H) {
        job.HiBranches++;
        QuicksortRange(job, m + 1, H);
    }
}

static inline bool GroupExhausted(const SortJob &job, uint32_t g) {
    return job.MergeCursors[g] >= job.GroupSizes[g];
}

static inline KeyPointer GroupHead(const SortJob &job, uint32_t g) {
    return job.KeyPointers[(size_t)SortGroupSize * g + job.MergeCursors[g]];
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
static inline unsigned char *HeadKey(const SortJob &job, uint32_t g) {
    return job.MergeHeads + (size_t)g * (size_t)job.KeyWidth;
}

static inline void CacheHeadKey(const SortJob &job, uint32_t g) {
    if (!GroupExhausted(job, g))
        memcpy(HeadKey(job, g), KeyOf(job, GroupHead(job, g)), (size_t)job.KeyWidth);
}

int MergeStep(SortJob &job) {
    const unsigned char *best = HeadKey(job, job.MergeBestGroup);
    for (uint32_t g = 0; g < job.GroupCount; g++) {
        if (GroupExhausted(job, g) || g == job.MergeBestGroup)
            continue;
        /* Only a strictly smaller head wins, so equal keys leave the lowest
        ** group first and the merge keeps the order of the groups. */
        if (BytesLess(HeadKey(job, g), best, (size_t)job.KeyWidth)) {
            best = HeadKey(job, g);
            job.MergeBest = GroupHead(job, g);
            job.MergeBestGroup = g;
            job.Figures.MergeCompares++;
        }
    }

    job.MergeCursors[job.MergeBestGroup]++;
    CacheHeadKey(job, job.MergeBestGroup);
    job.SortedPointers[job.MergeOutputCount++] = job.MergeBest;
    if (job.MergeOutputCount >= job.RecordCount)
        return 1;

    for (uint32_t g = 0; g < job.GroupCount; g++) {
        if (!GroupExhausted(job, g)) {
            job.MergeBest = GroupHead(job, g);
            job.MergeBestGroup = g;
            return 0;
        }
    }
    return 1;
}

void SortGroups(SortJob &job) {
    job.Figures.SortCompares = job.CompareStart;
    uint32_t n = 0;
    ProgressPacer pacer;
    for (uint32_t g = 0; g < job.GroupCount; g++) {
        if (RunCanceled(job))
            return;
        PaceProgress(job.Workers, pacer, SortPhase::Sorting, g, job.GroupCount);
        n = job.GroupSizes[g];
        KeyPointer *slice = job.KeyPointers + (size_t)SortGroupSize * g;
        job.GroupCalls = 0;
        job.LeafCalls = 0;
        job.LoBranches = 0;
        job.HiBranches = 0;
        job.CurrentGroupSize = n;
        if (n > 1) {
            memcpy(job.GroupScratch, slice, n * sizeof(KeyPointer));
            QuicksortRange(job, 0, (int32_t)n - 1);
            memcpy(slice, job.GroupScratch, n * sizeof(KeyPointer));
        }
        job.Figures.Group.LoBranches = job.LoBranches;
        job.Figures.Group.HiBranches = job.HiBranches;
        job.Figures.Group.LeafCalls = job.LeafCalls;
        job.Figures.Group.GroupCalls = job.GroupCalls;
        if (job.StatisticsOn == 1)
            WriteGroupLine(job);
    }

    if (job.SequenceError == 1)
        return;
    if (job.GroupCalls > n) {
        NoteSequenceError(job, job.GroupCalls);
        return;
    }

    job.Figures.MergeCompares = 0;
    job.Figures.MergeStartTicks = (int32_t)EngineTicks();
    if (job.GroupCount < 2) {
        memcpy(job.SortedPointers, job.KeyPointers, (size_t)job.RecordCount * sizeof(KeyPointer));
        return;
    }
    for (uint32_t g = 0; g < job.GroupCount; g++)
        CacheHeadKey(job, g);
    job.MergeBest = job.KeyPointers[0];
    job.MergeBestGroup = 0;
    job.MergeOutputCount = 0;
    /* A look at the cancel flag every so many steps: each step scans every
    ** group's head. */
    uint32_t steps = 0;
    while (!MergeStep(job)) {
        if (++steps % 256 == 0) {
            if (RunCanceled(job))
                return;
            PaceProgress(job.Workers, pacer, SortPhase::Merging, job.MergeOutputCount,
                         job.RecordCount);
        }
    }
}

void NoteSequenceError(SortJob &job, uint32_t groupCalls) {
    job.SequenceError = 1;
    AppendMessage(job, RecursionLevelErrorFormat, (int)groupCalls);
}
