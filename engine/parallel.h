/*
** Worker threads for the fast engine. Work is cut into numbered chunks that
** the calling thread and its helpers take in turn; what each chunk computes
** depends only on its number, never on which thread ran it or how many there
** were, so every result is the same on 1 core or 16.
*/
#ifndef TOVEL_ENGINE_PARALLEL_H
#define TOVEL_ENGINE_PARALLEL_H

#include "engine/run_sort.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

/* Most threads one run uses. */
constexpr int MaxEngineThreads = 16;

/* What parallel work of one run needs to know: how many threads it may use,
** whom to tell how far it is, and whether it should stop. */
struct EngineWorkers {
    int Threads; /* 1 to MaxEngineThreads */
    const SortProgressSink *Progress;
    const std::atomic<bool> *Cancel;
};

/* The threads a run uses for a request of requested threads: that number
** (at most MaxEngineThreads), or for 0 the cores this process may run on. */
int EngineThreadCount(int requested);

/* True once the run's cancel flag is set. */
bool WorkCanceled(const EngineWorkers &workers);

/* Tell the progress sink, if any. */
void ReportWork(const EngineWorkers &workers, SortPhase phase, uint64_t done, uint64_t total);

/* The progress of a loop on the calling thread: PaceProgress tells the sink
** at most about four times a second, however often the loop calls it. */
struct ProgressPacer {
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};
void PaceProgress(const EngineWorkers &workers, ProgressPacer &pacer, SortPhase phase,
                  uint64_t done, uint64_t total);

/* Sleep while word holds value (or until woken, or spuriously: callers look
** again), and wake a thread that sleeps on word. A futex, not the library's
** atomic wait, whose waiter table is shared by the whole process. */
void WaitWhileEqual(const std::atomic<uint32_t> &word, uint32_t value);
void WakeWaiter(std::atomic<uint32_t> &word);

/* Run work(chunk, worker) for every chunk from 0 to chunks - 1, spread over
** the threads; worker (0 to workers.Threads - 1) names the thread, so that
** the work may keep one scratch area per thread. Returns when every chunk is
** done: true; or, once the cancel flag is seen, as soon as the chunks
** already begun are done: false, and the results are incomplete. While it
** waits, the calling thread reports progress for phase as chunks done out of
** chunks, a few times a second. */
bool ParallelChunks(const EngineWorkers &workers, uint64_t chunks, SortPhase phase,
                    const std::function<void(uint64_t chunk, int worker)> &work);

#endif
