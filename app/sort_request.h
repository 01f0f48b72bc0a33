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

#include "engine/run_sort.h"

#include <atomic>

/* The request for the job in the staging record, with the report written to
** LastDirectory when the record asks for it. */
SortRequest StagedSortRequest(void);

/* Hand an outcome to the application: its messages are appended to
** ErrorText, BatchErrorCode becomes 0, and ReportNotWritten says whether the
** report was asked for and not written. Returns 0 when the output was
** sorted, 1 otherwise. */
int TakeSortOutcome(const SortOutcome &outcome);

/* Sort the staged job, as the front ends do: the request from the state,
** the run, and the outcome handed back. progress and cancel may be null.
** Returns the run's status. */
SortStatus RunStagedSort(const SortProgressSink *progress, const std::atomic<bool> *cancel);

#endif
