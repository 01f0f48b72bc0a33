/*
** Worker threads for the fast engine: a shared chunk counter, the calling
** thread working alongside its helpers and reporting progress.
*/
#include "engine/parallel.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <linux/futex.h>
#include <mutex>
#include <sched.h>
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

bool ParallelChunks(const EngineWorkers &workers, uint64_t chunks, SortPhase phase,
                    const std::function<void(uint64_t chunk, int worker)> &work) {
    if (WorkCanceled(workers))
        return false;
    if (chunks == 0)
        return true;
    int threads = workers.Threads < 1 ? 1 : workers.Threads;
    if ((uint64_t)threads > chunks)
        threads = (int)chunks;

    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
    std::atomic<bool> stopped{false};
    /* The first failure of any thread (no memory): the others stop taking
    ** chunks, and it is raised again in the calling thread once every
    ** helper has ended, so that it reaches the run's own handling. */
    std::mutex failureLock;
    std::exception_ptr failure;
    auto fail = [&]() {
        std::lock_guard<std::mutex> hold(failureLock);
        if (!failure)
            failure = std::current_exception();
        next.store(chunks, std::memory_order_relaxed);
    };
    /* A canceled run takes no new chunk; the ones in hand are finished. */
    auto take = [&]() -> uint64_t {
        if (stopped.load(std::memory_order_relaxed))
            return chunks;
        if (WorkCanceled(workers)) {
            stopped.store(true, std::memory_order_relaxed);
            return chunks;
        }
        return next.fetch_add(1, std::memory_order_relaxed);
    };
    auto run = [&](int worker) {
        try {
            for (;;) {
                uint64_t chunk = take();
                if (chunk >= chunks)
                    return;
                work(chunk, worker);
                done.fetch_add(1, std::memory_order_release);
            }
        } catch (...) {
            fail();
        }
    };

    /* A helper that cannot start (a process limit, no room for its stack)
    ** leaves its chunks to the threads that did: fewer threads, down to the
    ** calling thread alone, and the same result. */
    std::vector<std::thread> helpers;
    try {
        helpers.reserve((size_t)threads);
        for (int t = 1; t < threads; t++)
            helpers.emplace_back(run, t);
    } catch (const std::exception &) {
    }

    /* The calling thread works too and, between its chunks, tells the
    ** progress sink how far the phase is, at most about four times a second. */
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    try {
        for (;;) {
            uint64_t chunk = take();
            if (chunk >= chunks)
                break;
            work(chunk, 0);
            done.fetch_add(1, std::memory_order_release);
            Clock::time_point now = Clock::now();
            if (now - lastReport >= ReportInterval) {
                lastReport = now;
                ReportWork(workers, phase, done.load(std::memory_order_acquire), chunks);
            }
        }
    } catch (...) {
        fail();
    }
    /* Only the chunks still in the helpers' hands remain. */
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    return !stopped.load();
}
