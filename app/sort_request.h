/*
** Where the application meets the engine: the one place that builds a sort
** request from the application's state (the staging record, the start
** directory, the job's parameter file, the report directory, the delimiter
** kind and the batch flag) and the one place that hands the outcome back in
** the application's terms (ErrorText, BatchErrorCode). Every front end that
** sorts (the Sort dialog, the batch run, the shell's --sort) goes through it.
*/
#ifndef TOVEL_APP_SORT_REQUEST_H
#define TOVEL_APP_SORT_REQUEST_H

#include "common/shared_state.h"
#include "engine/run_sort.h"

#include <atomic>
#include <cstdint>
#include <string>

/* The request for the job in the staging record, with the report written to
** LastDirectory when the record asks for it. */
SortRequest StagedSortRequest(const AppState &state);

/* Hand an outcome to the application: its messages are appended to
** ErrorText, BatchErrorCode becomes 0, and ReportNotWritten says whether the
** report was asked for and not written. Returns 0 when the output was
** sorted, 1 otherwise. */
int TakeSortOutcome(AppState &state, const SortOutcome &outcome);

/* The memory budget (bytes, 0 = the engine's default) and the directory of
** the temporary files ("" = TMPDIR, else the output's) of every sort the
** process runs from now on: the shell's options, else TOVEL_MEMORY. */
void SetSortResources(uint64_t memoryBudget, const std::string &temporaryDirectory);

/* TOVEL_MEMORY, when set: true with *bytes its size (as --memory takes it),
** false when it is set to something that is no size; *bytes 0 when unset. */
bool MemoryFromEnvironment(uint64_t *bytes);

/* SIZE as --memory takes it: bytes, K (the default), M, G, T, or N% of the
** machine's memory. */
bool ParseMemoryOption(const char *text, uint64_t *bytes);

/* Sort the staged job, as the front ends do: the request from the state,
** the run, and the outcome handed back. progress and cancel may be null.
** Returns the run's status. */
SortStatus RunStagedSort(AppState &state, const SortProgressSink *progress,
                         const std::atomic<bool> *cancel);

#endif
