/*
** The batch command-line run: a saved sort named by its entry identifier on
** the command line runs without any user interaction.
*/
#ifndef TOVEL_APP_BATCH_RUN_H
#define TOVEL_APP_BATCH_RUN_H

/* The box of a failed batch run is titled BatchErrorTitle. */
#include "common/messages.h"
#include "common/shared_state.h"

/* Each operation works on the application state it is given. */

/* Copy the argument text into the state's BatchArgument, cut after its first
** BatchArgumentLength (124) characters. */
void SetBatchArgument(AppState &state, const char *argumentText);

/* Why a batch load failed; BatchErrorCode holds the number of the kind. */
enum class BatchLoadFailure {
    None = 0,
    BadName = 1,      /* the argument has no underscore */
    DamagedEntry = 2, /* no magic, or a path without its end */
    CannotOpen = 3,   /* the parameter file cannot be opened */
    NoSuchEntry = 4,  /* no entry of that letter, or not a whole one */
};

/* The failure that BatchErrorCode holds after LoadBatchEntry. */
BatchLoadFailure LastBatchLoadFailure(const AppState &state);

/* Read the entry that BatchArgument names into the staging record and
** CurrentParameters. 0 on success; 1 with BatchErrorCode set to the
** BatchLoadFailure. */
int LoadBatchEntry(AppState &state);

/* The whole batch run: load, then sort with the statistics report on.
** Returns BatchResult: 0 when the sort completed, 1 otherwise (the words are
** in ErrorText). */
int RunBatch(AppState &state);

/* A run that sorted but could not write its report has done its job and
** ends with success; the report's message (ErrorText) goes to standard error
** as a warning, where cron and scripts pick it up. */
void WarnReportNotWritten(const AppState &state);

#endif
