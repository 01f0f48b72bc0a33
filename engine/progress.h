/*
** How far a sort run is, for whoever wants to show it (the shell's progress
** line). The engine calls the hook from the thread that called RunSort, a few
** times a second at most and never per record, and once with done == total at
** the end of each phase. No hook (the default) costs nothing.
*/
#ifndef TOVEL_ENGINE_PROGRESS_H
#define TOVEL_ENGINE_PROGRESS_H

#include <cstdint>

enum SortPhase {
    PhaseReading = 1, /* counting records and building keys */
    PhaseSorting = 2, /* ordering the keys */
    PhaseMerging = 3, /* merging the groups */
    PhaseWriting = 4  /* writing the output */
};

/* done and total are in records (PhaseReading of a text file: in bytes). */
typedef void (*SortProgressHook)(int phase, uint64_t done, uint64_t total);

/* Installs a hook (NULL removes it). */
void SetSortProgressHook(SortProgressHook hook);
/* Reports to the hook, if any. */
void ReportSortProgress(int phase, uint64_t done, uint64_t total);

#endif
