/*
** Worker threads for the fast engine. Work is cut into numbered chunks that
** the calling thread and its helpers take in turn; what each chunk computes
** depends only on its number, never on which thread ran it or how many there
** were, so every result is the same on 1 core or 16.
*/
#ifndef TOVEL_ENGINE_PARALLEL_H
#define TOVEL_ENGINE_PARALLEL_H

#include <cstdint>
#include <functional>

/* Most threads one run uses. */
constexpr int MaxEngineThreads = 16;

/* Threads a run uses: the cores of the machine, at most MaxEngineThreads,
** unless a test has fixed the number. */
int EngineThreadCount(void);
/* Fix the number of threads (tests); 0 goes back to the machine's cores. */
void SetEngineThreadCount(int threads);

/* Run work(chunk, worker) for every chunk from 0 to chunks - 1, spread over
** the threads; worker (0 to EngineThreadCount() - 1) names the thread, so
** that the work may keep one scratch area per thread. Returns when every
** chunk is done. While it waits, the calling thread reports progress for
** phase as chunks done out of chunks, a few times a second. */
void ParallelChunks(uint64_t chunks, int phase,
                    const std::function<void(uint64_t chunk, int worker)> &work);

#endif
