/*
** Worker threads for the fast engine: a shared chunk counter, the calling
** thread working alongside its helpers and reporting progress.
*/
#include "engine/parallel.h"

#include "engine/seams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <exception>
#include <linux/futex.h>
#include <mutex>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

int EngineThreadCount(int requested) {
    if (requested > 0)
        return requested < MaxEngineThreads ? requested : MaxEngineThreads;
    /* The cores this process may run on (taskset, a container's CPU set),
    ** not all the machine has. */
    unsigned cores = 0;
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        cores = (unsigned)CPU_COUNT(&allowed);
    if (cores < 1)
        cores = std::thread::hardware_concurrency();
    if (cores < 1)
        cores = 1;
    return cores < (unsigned)MaxEngineThreads ? (int)cores : MaxEngineThreads;
}

bool WorkCanceled(const EngineWorkers &workers) {
    return workers.Cancel != nullptr && workers.Cancel->load(std::memory_order_relaxed);
}

void ReportWork(const EngineWorkers &workers, SortPhase phase, uint64_t done, uint64_t total) {
    if (workers.Progress != nullptr && workers.Progress->Report != nullptr)
        workers.Progress->Report(workers.Progress->Context, phase, done, total);
}

/* Between two reports of a phase in progress. */
static const std::chrono::milliseconds ReportInterval(250);

void PaceProgress(const EngineWorkers &workers, ProgressPacer &pacer, SortPhase phase,
                  uint64_t done, uint64_t total) {
    if (workers.Progress == nullptr)
        return;
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    if (now - pacer.Last < ReportInterval)
        return;
    pacer.Last = now;
    ReportWork(workers, phase, done, total);
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "an atomic word is a plain word for the futex");

void WaitWhileEqual(const std::atomic<uint32_t> &word, uint32_t value) {
    if (word.load(std::memory_order_acquire) != value)
        return;
    syscall(SYS_futex, (const uint32_t *)&word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeWaiter(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, (uint32_t *)&word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void WakeAllWaiters(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, (uint32_t *)&word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

/* The pool's helpers sleep on Call between steps. Call holds the step's
** number above its low bits and, in them, how many helpers the step wants:
** one word, so that a helper that wakes late never pairs one step's number
** with another step's count. A wanted helper runs Task, then counts itself
** off Pending; the last one wakes the step's caller. A step's Task stays
** valid until Pending is zero, and no wanted helper can be late for that. */
constexpr uint32_t WantedBits = 5;
static_assert(MaxEngineThreads < (1 << WantedBits), "the wanted count fits its bits");

struct WorkerPool {
    int Size;         /* helpers it may have */
    bool CannotStart; /* a helper failed to start: the pool stays as it is */
    std::vector<std::thread> Helpers;
    std::atomic<bool> Busy{false};
    std::atomic<bool> Stopping{false};
    std::atomic<uint32_t> Call{0};
    std::atomic<uint32_t> Pending{0};
    std::atomic<int> CallerCore{-1}; /* where the step's caller was when it called */
    const std::function<void(int)> *Task = nullptr;
};

int CoreOffBusy(const cpu_set_t &allowed, int busy, int index) {
    const int cores = CPU_COUNT(&allowed);
    if (busy < 0 || busy >= CPU_SETSIZE || cores < 2 || !CPU_ISSET(busy, &allowed))
        return -1;
    int step = (std::max(index, 1) - 1) % (cores - 1) + 1, core = busy;
    while (step > 0) {
        core = (core + 1) % CPU_SETSIZE;
        if (CPU_ISSET(core, &allowed))
            step--;
    }
    return core;
}

void MoveOffCore(int index, int busy) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int core = CoreOffBusy(allowed, busy, index);
    if (core < 0)
        return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0)
        sched_setaffinity(0, sizeof allowed, &allowed);
}

/* A helper that starts while Call holds seen: only later steps are its. */
static void PoolHelper(WorkerPool *pool, int index, uint32_t seen) {
    for (;;) {
        const uint32_t call = pool->Call.load(std::memory_order_acquire);
        if (call == seen) {
            WaitWhileEqual(pool->Call, seen);
            continue;
        }
        seen = call;
        if (pool->Stopping.load(std::memory_order_acquire))
            return;
        if ((uint32_t)index > (call & ((1u << WantedBits) - 1)))
            continue;
        /* The kernel puts a new or woken thread on its waker's core when it
        ** finds no other idle at that instant (a kernel worker may be
        ** running there for a moment), and its balancer may leave the two
        ** sharing that core for tens of milliseconds while another core
        ** waits: on 2 cores, a run's first split took 35 ms on one. */
        const int caller = pool->CallerCore.load(std::memory_order_relaxed);
        if (caller >= 0 && sched_getcpu() == caller)
            MoveOffCore(index, caller);
        (*pool->Task)(index);
        if (pool->Pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
            WakeWaiter(pool->Pending);
    }
}

WorkerPool *NewWorkerPool(int threads) {
    if (threads < 2)
        return nullptr;
    WorkerPool *pool = new (std::nothrow) WorkerPool();
    if (pool == nullptr)
        return nullptr;
    pool->Size = std::min(threads, MaxEngineThreads) - 1;
    pool->CannotStart = false;
    return pool;
}

void DeleteWorkerPool(WorkerPool *pool) {
    if (pool == nullptr)
        return;
    pool->Stopping.store(true, std::memory_order_release);
    pool->Call.fetch_add(1u << WantedBits, std::memory_order_acq_rel);
    WakeAllWaiters(pool->Call);
    for (std::thread &helper : pool->Helpers)
        helper.join();
    delete pool;
}

/* Take the pool for a step that wants wanted helpers: false when it is busy
** or has no helper. Helpers start when a step first wants them, so that a
** small run starts few; one that cannot start (a process limit, no room for
** its stack) leaves the pool with those it has. */
static bool TakePool(WorkerPool *pool, int wanted) {
    if (pool == nullptr)
        return false;
    bool idle = false;
    if (!pool->Busy.compare_exchange_strong(idle, true, std::memory_order_acquire))
        return false;
    const size_t goal = (size_t)std::min(wanted, pool->Size);
    if (!pool->CannotStart && pool->Helpers.size() < goal) {
        const uint32_t now = pool->Call.load(std::memory_order_relaxed);
        try {
            pool->Helpers.reserve((size_t)pool->Size);
            while (pool->Helpers.size() < goal)
                pool->Helpers.emplace_back(PoolHelper, pool, (int)pool->Helpers.size() + 1, now);
        } catch (const std::exception &) {
            pool->CannotStart = true;
        }
    }
    if (pool->Helpers.empty()) {
        pool->Busy.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

/* Start task on helpers 1 to wanted of a pool taken for the step. */
static void CallHelpers(WorkerPool *pool, const std::function<void(int)> &task, int wanted) {
    pool->Task = &task;
    pool->CallerCore.store(sched_getcpu(), std::memory_order_relaxed);
    pool->Pending.store((uint32_t)wanted, std::memory_order_relaxed);
    const uint32_t step = (pool->Call.load(std::memory_order_relaxed) >> WantedBits) + 1;
    pool->Call.store((step << WantedBits) | (uint32_t)wanted, std::memory_order_release);
    WakeAllWaiters(pool->Call);
}

/* Wait for the helpers of the step, and give the pool back. */
static void AwaitHelpers(WorkerPool *pool) {
    for (;;) {
        const uint32_t left = pool->Pending.load(std::memory_order_acquire);
        if (left == 0)
            break;
        WaitWhileEqual(pool->Pending, left);
    }
    pool->Task = nullptr;
    pool->Busy.store(false, std::memory_order_release);
}

namespace {

/* What the threads of one ParallelChunks step share. */
struct ChunkStep {
    const EngineWorkers *Workers;
    uint64_t Chunks;
    const std::function<void(uint64_t chunk, int worker)> *Work;
    std::atomic<uint64_t> Next{0};
    std::atomic<uint64_t> Done{0};
    std::atomic<bool> Stopped{false};
    /* The first failure of any thread (no memory): the others stop taking
    ** chunks, and it is raised again in the calling thread once every
    ** helper has ended, so that it reaches the run's own handling. */
    std::mutex FailureLock;
    std::exception_ptr Failure;
};

void FailStep(ChunkStep &step) {
    std::lock_guard<std::mutex> hold(step.FailureLock);
    if (!step.Failure)
        step.Failure = std::current_exception();
    step.Next.store(step.Chunks, std::memory_order_relaxed);
}

/* The next chunk, or Chunks when none is left. A canceled run takes no new
** chunk; the ones in hand are finished. */
uint64_t TakeChunk(ChunkStep &step) {
    if (step.Stopped.load(std::memory_order_relaxed))
        return step.Chunks;
    if (WorkCanceled(*step.Workers)) {
        step.Stopped.store(true, std::memory_order_relaxed);
        return step.Chunks;
    }
    return step.Next.fetch_add(1, std::memory_order_relaxed);
}

/* A helper's share: chunks until none is left. */
void RunChunks(ChunkStep &step, int worker) {
    try {
        for (;;) {
            uint64_t chunk = TakeChunk(step);
            if (chunk >= step.Chunks)
                return;
            (*step.Work)(chunk, worker);
            step.Done.fetch_add(1, std::memory_order_release);
        }
    } catch (...) {
        FailStep(step);
    }
}

/* The calling thread works too and, between its chunks, tells the progress
** sink how far the phase is, at most about four times a second. */
void RunCallerChunks(ChunkStep &step, SortPhase phase) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    try {
        for (;;) {
            uint64_t chunk = TakeChunk(step);
            if (chunk >= step.Chunks)
                break;
            (*step.Work)(chunk, 0);
            step.Done.fetch_add(1, std::memory_order_release);
            Clock::time_point now = Clock::now();
            if (now - lastReport >= ReportInterval) {
                lastReport = now;
                ReportWork(*step.Workers, phase, step.Done.load(std::memory_order_acquire),
                           step.Chunks);
            }
        }
    } catch (...) {
        FailStep(step);
    }
}

} // namespace

bool ParallelChunks(const EngineWorkers &workers, uint64_t chunks, SortPhase phase,
                    const std::function<void(uint64_t chunk, int worker)> &work) {
    if (WorkCanceled(workers))
        return false;
    if (chunks == 0)
        return true;
    int threads = workers.Threads < 1 ? 1 : workers.Threads;
    if ((uint64_t)threads > chunks)
        threads = (int)chunks;
    ChunkStep step;
    step.Workers = &workers;
    step.Chunks = chunks;
    step.Work = &work;

    /* The pool's helpers when it is free; else threads of this step's own.
    ** A helper that cannot start (a process limit, no room for its stack)
    ** leaves its chunks to the threads that did: fewer threads, down to the
    ** calling thread alone, and the same result. */
    std::function<void(int)> task;
    if (threads > 1 && workers.Pool != nullptr)
        task = [&step](int worker) { RunChunks(step, worker); };
    const bool pooled = task && TakePool(workers.Pool, threads - 1);
    std::vector<std::thread> helpers;
    if (pooled) {
        CallHelpers(workers.Pool, task, std::min(threads - 1, (int)workers.Pool->Helpers.size()));
    } else {
        try {
            helpers.reserve((size_t)threads);
            for (int t = 1; t < threads; t++)
                helpers.emplace_back(RunChunks, std::ref(step), t);
        } catch (const std::exception &) {
        }
    }
    RunCallerChunks(step, phase);
    /* Only the chunks still in the helpers' hands remain. */
    if (pooled)
        AwaitHelpers(workers.Pool);
    for (std::thread &helper : helpers)
        helper.join();
    if (step.Failure)
        std::rethrow_exception(step.Failure);
    return !step.Stopped.load();
}

void GiveBackPages(const EngineWorkers &workers, const SpentMemory *spent, size_t count) {
    constexpr uintptr_t Page = 4096;
    constexpr uintptr_t SliceBytes = (uintptr_t)32 << 20;
    struct Slice {
        uintptr_t From, To;
    };
    std::vector<Slice> slices;
    for (size_t i = 0; i < count; i++) {
        if (spent[i].Start == nullptr || spent[i].Bytes < SliceBytes)
            continue;
        uintptr_t from, to;
        WholePagesInside(spent[i].Start, spent[i].Bytes, Page, &from, &to);
        for (uintptr_t at = from; at < to; at += SliceBytes)
            slices.push_back(Slice{at, std::min(at + SliceBytes, to)});
    }
    if (slices.size() < 2 || workers.Threads < 2)
        return;
    const EngineWorkers quiet{workers.Threads, nullptr, nullptr, workers.Pool};
    ParallelChunks(quiet, slices.size(), SortPhase::Writing, [&](uint64_t i, int) {
        madvise((void *)slices[i].From, slices[i].To - slices[i].From, MADV_DONTNEED);
    });
}
