/*
** tovel-mpi's supervisor: under mpirun, the process mpirun starts forks the
** rank that does the work and waits for it. A rank ended from outside (the
** OOM killer's SIGKILL, a crash) is then seen by its own supervisor, which
** names the rank, its host and the signal and ends with status 1, so that
** mpirun ends the whole job with status 1 too (unless the job's output had
** already taken its name, whole: then it says so and ends with 0); a signal sent to the job
** itself (SIGINT, SIGTERM, SIGHUP) reaches the rank and ends it with
** 128 + N, as tovel ends.
*/
#ifndef TOVEL_MPI_SUPERVISOR_H
#define TOVEL_MPI_SUPERVISOR_H

namespace tovel_mpi {

/* Before MPI starts. Returns in the rank that works (at once when not
** under mpirun); in the supervisor, ends the process with the rank's
** status and never returns. */
void SuperviseRank(void);

/* The working rank, once it knows the job's output took its name: a later
** end by a signal then leaves the job's status at success. */
void TellSupervisorCommitted(void);

/* The process mpirun started this rank from (the supervisor's parent), or
** the parent when there is no supervisor. */
int LauncherPid(void);

} // namespace tovel_mpi

#endif
