/*
** A sort from the Sort Parameter dialog runs on a worker thread while a
** small modal window over the dialog shows how far it is: the phase, a bar,
** the records done of all records, and Cancel (Escape too). The windows'
** loop goes on meanwhile, so everything repaints, can be moved and answers
** the window manager; the dialog itself takes no input until the run ends.
*/
#ifndef TOVEL_APP_SORT_PROGRESS_H
#define TOVEL_APP_SORT_PROGRESS_H

#include "common/shared_state.h"
#include "engine/run_sort.h"
#include "platform/api.h"

#include <atomic>
#include <cstdint>

/* Sort the job staged in state (app/sort_request.h) with the progress window
** over owner, and hand the outcome to state on this thread. Without a
** thread or a window the run happens here, as before. Returns the status. */
SortStatus RunSortWithProgressWindow(AppState &state, HWND owner);

/* What the progress window shows of one run, carried from report to
** report: one bar for the whole run that only moves forward, and the
** records of a phase, which never fall back while the phase lasts. */
constexpr int ProgressBarRange = 1000;
struct SortProgressView {
    int Bar = 0;             /* out of ProgressBarRange */
    int Phase = 0;           /* the phase shown (SortPhase), 0 before the first report */
    uint64_t PhaseCount = 0; /* what that phase has shown done */
};

/* The window's texts and bar for the view as it stands. */
struct SortProgressTexts {
    char Phase[64]; /* "Sorting..." */
    char Count[96]; /* "1,250,000 of 2,000,000 records" */
    char Time[96];  /* "45% done, 0:12 elapsed, about 0:15 left" */
    int Bar;
};

/* One report (done of total work units of the phase) elapsed milliseconds
** into the run: the view moves on and texts gets what to show. recordLength
** is the job's (VariableRecordLength for text lines) and inputSize the
** input's size in bytes. */
void AdvanceSortProgress(SortProgressView &view, SortPhase phase, uint64_t done, uint64_t total,
                         int32_t recordLength, uint64_t inputSize, uint32_t elapsed,
                         SortProgressTexts *texts);

/* Where each phase's part of the bar begins, out of ProgressBarRange: each
** phase's share of a whole run as measured on runs of 2 and 10 million
** records on one core (reading 17 to 24%, sorting 55 to 80%, merging
** under 5%, writing 1 to 35% with a slow disk); the last entry is the end. */
constexpr int PhaseStart[] = {0, 200, 850, 900, ProgressBarRange};

/* After how long and how much of the run the time left is told: before
** that, an estimate from the first moments swings too far to help. */
constexpr uint32_t SteadyAfterMilliseconds = 3000;
constexpr int SteadyAfterBar = 50;

/* value with its digits grouped by threes with ",": "1,234,567". */
void GroupDigits(uint64_t value, char *text, size_t size);
/* A duration in seconds as "0:07", "12:34" or "1:02:05". */
void FormatDuration(uint64_t seconds, char *text, size_t size);

/* Test seam: called on the worker thread with every report, after the
** window was told of it; a test holds the run here (until Cancel, say), so
** that no big file is needed to see a run in progress. Null: none. */
typedef void (*SortProgressProbe)(SortPhase phase, uint64_t done, uint64_t total,
                                  const std::atomic<bool> *cancel);
void SetSortProgressProbe(SortProgressProbe probe);

#endif
