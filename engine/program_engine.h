/*
** Which engine the program's RunSort runs. It is the default one (the fast
** engine within the memory budget), unless a
** program that brings an engine of its own (tovel-mpi, whose engine spreads
** the run over the ranks of a cluster) chooses that one once at start-up,
** so that the batch run and the shell's options, which call RunSort, run it
** with every check, message and report step of the shared run driver. The
** choice is kept in engine/seams.cpp, with the engine's other process-wide
** settings.
*/
#ifndef TOVEL_ENGINE_PROGRAM_ENGINE_H
#define TOVEL_ENGINE_PROGRAM_ENGINE_H

struct SortEngine;

/* engine null: back to the engine RunSort runs by default. */
void UseProgramEngine(const SortEngine *engine);
/* The engine chosen, or null for the default one. */
const SortEngine *ProgramEngine(void);

#endif
