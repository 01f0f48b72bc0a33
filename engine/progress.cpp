/*
** The progress hook of a sort run.
*/
#include "engine/progress.h"

/* The one hook of the process; NULL when nobody listens. */
static SortProgressHook ProgressHook = nullptr;

void SetSortProgressHook(SortProgressHook hook) {
    ProgressHook = hook;
}

void ReportSortProgress(int phase, uint64_t done, uint64_t total) {
    if (ProgressHook != nullptr)
        ProgressHook(phase, done, total);
}
