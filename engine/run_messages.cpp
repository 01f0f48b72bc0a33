/*
** The run's messages, progress, cancel flag and failure kind: the small
** services every step of a run calls, whichever file it lives in, kept apart
** from the run driver so that the steps depend on them and not on the driver.
*/
#include "engine/sort_job.h"

#include "engine/parallel.h"

#include "common/error_text.h"

#include <cstdarg>

void AppendMessage(SortJob &job, const char *format, ...) {
    va_list args;
    va_start(args, format);
    AppendErrorTextV(job.Messages, format, args);
    va_end(args);
}

void AppendClosingMessage(SortJob &job, const char *text) {
    AppendErrorClosing(job.Messages, text);
}

void ReportProgress(SortJob &job, SortPhase phase, uint64_t done, uint64_t total) {
    ReportWork(job.Workers, phase, done, total);
}

bool RunCanceled(SortJob &job) {
    if (!job.Canceled && WorkCanceled(job.Workers))
        job.Canceled = true;
    return job.Canceled;
}

void NoteFailure(SortJob &job, SortFailure kind, int osError) {
    if (job.Failure != SortFailure::None)
        return;
    job.Failure = kind;
    job.OsError = osError;
}
