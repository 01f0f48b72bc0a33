/*
** tovel-mpi's engine: one sort run spread over the ranks of an MPI job.
**
** Rank 0 runs the program as tovel does (the job is loaded, validated and
** checked by the same code, and the shared run driver does every check,
** message, file and report step) with this engine in place of the fast one.
** At each step the driver asks of its engine, rank 0 sends the step and the
** job to every rank, and all ranks do the step on their own share of the
** records: each holds whole groups of 997, builds their keys, replays their
** group quicksorts, and then the ranks run a sample sort, in which every rank
** receives one range of the final order and writes it at its place in the
** output's temporary file. Every other rank serves rank 0 until it says that
** the program ends.
*/
#ifndef TOVEL_MPI_MPI_ENGINE_H
#define TOVEL_MPI_MPI_ENGINE_H

#include "engine/sort_job.h"

/* The engine for rank 0's run driver. */
extern const SortEngine MpiEngine;

/* Rank 0, before its program runs: it learns its place among the ranks. */
void BeginRankZero(void);

/* Every rank but 0: do the steps that rank 0 sends, until it ends them. */
void ServeRanks(void);

/* Rank 0, once its program is done: the other ranks stop serving. */
void EndRanks(void);

/* Rank 0, once its program has said its own message: when a rank's step
** failed the run, one line of tovel-mpi's that names that rank, its host
** and the OS reason, which the program's message cannot tell. */
void SayRankFailure(void);

#endif
