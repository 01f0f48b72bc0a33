/*
** tovel-mpi's watchdog: a thread on every rank that trades a small beat
** with rank 0 each second on a communicator of its own. A rank that hears
** nothing from its peer for the watch time (a host down, its link cut, a
** process stopped or frozen) says which rank and host went silent, removes
** this process's temporary files and aborts the whole job, so that a lost
** peer ends the run within a minute instead of leaving every rank waiting.
*/
#ifndef TOVEL_MPI_WATCHDOG_H
#define TOVEL_MPI_WATCHDOG_H

namespace tovel_mpi {

/* Seconds of silence after which the job ends: TOVEL_MPI_WATCH_SECONDS (2
** to 25), else 20. The job has ended within twice that. */
int WatchSeconds(void);

/* All ranks, once MPI runs with MPI_THREAD_MULTIPLE: learn every rank's
** host and start the beats. Collective. */
void StartWatchdog(void);

/* All ranks, before MPI_Finalize: the beats stop. Safe when not started. */
void StopWatchdog(void);

/* The host rank runs on ("?" before StartWatchdog or out of range). */
const char *RankHost(int rank);

/* Whether this rank's watchdog has found a peer silent: the job is being
** ended, and rank 0's output must no longer take its name (a stopped peer
** that mpirun's SIGCONT wakes for a moment could otherwise let it). */
bool JobEnding(void);

} // namespace tovel_mpi

#endif
