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
#include <sched.h>

/* Most threads one run uses. */
constexpr int MaxEngineThreads = 16;

/* Helper threads that stay for a whole run (parallel.cpp). A run takes
** some twenty parallel steps; without a pool each would start its helpers
** and end them again, one after the other on the calling thread, while the
** helpers started first wait for the last. */
struct WorkerPool;

/* What parallel work of one run needs to know: how many threads it may use,
** whom to tell how far it is, whether it should stop, and the pool whose
** helpers it may use (none: each step starts threads of its own). */
struct EngineWorkers {
    int Threads; /* 1 to MaxEngineThreads */
    const SortProgressSink *Progress;
    const std::atomic<bool> *Cancel;
    WorkerPool *Pool = nullptr;
};

/* A pool for up to threads - 1 helpers, which start as steps first want
** them; null when threads is below 2 or there is no memory. A pool
** serves one step at a time: a step that finds it busy (a step within a
** step, or one on another thread) starts threads of its own, as without a
** pool. DeleteWorkerPool stops and ends the helpers; no step may be using
** the pool then. */
WorkerPool *NewWorkerPool(int threads);
void DeleteWorkerPool(WorkerPool *pool);

/* The index-th core after busy in allowed, counting round and skipping
** busy (index 1 is the next one); -1 when busy is not in allowed or it is
** the only one there. */
int CoreOffBusy(const cpu_set_t &allowed, int busy, int index);

/* Move the calling thread to CoreOffBusy(the cores it may run on, busy,
** index), then let it run on all of them again. A pool's helper does this
** when it wakes on its caller's core. */
void MoveOffCore(int index, int busy);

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
** again), and wake a thread (or all threads) that sleep on word. A futex,
** not the library's atomic wait, whose waiter table is shared by the whole
** process. */
void WaitWhileEqual(const std::atomic<uint32_t> &word, uint32_t value);
void WakeWaiter(std::atomic<uint32_t> &word);
void WakeAllWaiters(std::atomic<uint32_t> &word);

/* A stretch of memory that a run is done with. */
struct SpentMemory {
    const void *Start;
    size_t Bytes;
};

/* Give the pages wholly inside the stretches back to the system, slice by
** slice on all threads, so that unmapping or freeing them afterwards has
** little left to do: one munmap of a gigabyte's map takes some 13 ms on one
** core, at the end of a run when every other core waits. The memory stays
** mapped, and reads as zeros (or as the file, for a map of one). Neither
** progress nor the cancel flag applies. */
void GiveBackPages(const EngineWorkers &workers, const SpentMemory *spent, size_t count);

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
