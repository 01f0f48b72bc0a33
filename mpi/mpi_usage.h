/*
** tovel-mpi's own texts: its --help, and the line that a start without a
** sort to run gets (a cluster's rank has no window).
*/
#ifndef TOVEL_MPI_MPI_USAGE_H
#define TOVEL_MPI_MPI_USAGE_H

extern const char MpiUsageText[];
extern const char MpiNoWindowLine[];

#endif
