/*
** tovel-mpi's ranks and the signals that end a job (SIGINT, SIGTERM,
** SIGHUP). Before rank 0's output has taken its name, such a signal ends
** the rank as it ends tovel: its temporary files removed, status 128 + N,
** the earlier output kept. From that moment on the job's work is done and
** whole, so the signal is noted and the rank finishes the job, which then
** reports success (status 0), as it would have a moment later anyway.
*/
#ifndef TOVEL_MPI_AFTER_COMMIT_H
#define TOVEL_MPI_AFTER_COMMIT_H

namespace tovel_mpi {

/* Every rank, once MPI runs and before any run: the handlers for the
** signals, and on rank 0 the notice of its commit to the other ranks. */
void FinishJobsAfterCommit(void);

/* Every rank but 0, when rank 0 says that its output took its name. */
void NoteJobCommitted(void);

/* Whether this rank knows the job's output has taken its name. */
bool JobCommitted(void);

} // namespace tovel_mpi

#endif
