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

/* The texts of the window for one report. recordLength is the job's
** (VariableRecordLength for text lines) and inputSize the input's size in
** bytes; bar gets the bar's position out of ProgressBarRange. */
constexpr int ProgressBarRange = 1000;
void FormatSortProgress(SortPhase phase, uint64_t done, uint64_t total, int32_t recordLength,
                        uint64_t inputSize, char *phaseText, int phaseSize, char *countText,
                        int countSize, int *bar);

/* Test seam: called on the worker thread with every report, after the
** window was told of it; a test holds the run here (until Cancel, say), so
** that no big file is needed to see a run in progress. Null: none. */
typedef void (*SortProgressProbe)(SortPhase phase, uint64_t done, uint64_t total,
                                  const std::atomic<bool> *cancel);
void SetSortProgressProbe(SortProgressProbe probe);

#endif
