/*
** The figures of one sort run: what the statistics report prints. Both
** engines fill this one structure, each from its own working state, and
** report.cpp prints nothing else about the run (the job's own files and keys
** apart), so that the two engines cannot drift apart in what they report.
*/
#ifndef TOVEL_ENGINE_FIGURES_H
#define TOVEL_ENGINE_FIGURES_H

#include <cstdint>

/* The quicksort's figures for one sort group, as its report line shows them. */
struct GroupFigures {
    int32_t LoBranches;  /* recursive calls for the part below a pivot */
    int32_t HiBranches;  /* recursive calls for the part above a pivot */
    int32_t LeafCalls;   /* calls on a range of one entry ("Returns") */
    uint32_t GroupCalls; /* all calls; "Stack Depth" is GroupCalls - LeafCalls */
};

struct SortFigures {
    uint64_t RecordCount;
    uint64_t GroupCount;
    /* The tally of the run's tables and buffers, by the fixed formula. */
    uint64_t AllocatedMemory;
    /* The group whose report line is written next. */
    GroupFigures Group;
    /* Comparison counters: 64-bit, since ten million records in key order
    ** already make more than 2^32 scan steps. */
    uint64_t SortCompares;
    uint64_t MergeCompares;
    /* Millisecond clock readings of the phases. */
    int32_t RunStartTicks;
    int32_t SortStartTicks;
    int32_t MergeStartTicks;
    int32_t WriteStartTicks;
    int32_t RunEndTicks;
    int32_t RunTicks;
};

#endif
