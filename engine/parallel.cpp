/*
** Worker threads for the fast engine: a shared chunk counter, the calling
** thread working alongside its helpers and reporting progress.
*/
#include "engine/parallel.h"

#include "engine/progress.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <sched.h>
#include <thread>
#include <vector>

/* Fixed by a test, or 0 for the machine's cores. */
static int FixedThreadCount = 0;

int EngineThreadCount(void) {
    if (FixedThreadCount > 0)
        return FixedThreadCount < MaxEngineThreads ? FixedThreadCount : MaxEngineThreads;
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

void SetEngineThreadCount(int threads) {
    FixedThreadCount = threads > 0 ? threads : 0;
}

void ParallelChunks(uint64_t chunks, int phase,
                    const std::function<void(uint64_t chunk, int worker)> &work) {
    if (chunks == 0)
        return;
    int threads = EngineThreadCount();
    if ((uint64_t)threads > chunks)
        threads = (int)chunks;

    std::atomic<uint64_t> next{0};
    std::atomic<uint64_t> done{0};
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
    auto run = [&](int worker) {
        try {
            for (;;) {
                uint64_t chunk = next.fetch_add(1, std::memory_order_relaxed);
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
    ** progress hook how far the phase is, at most about four times a second. */
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
    try {
        for (;;) {
            uint64_t chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks)
                break;
            work(chunk, 0);
            done.fetch_add(1, std::memory_order_release);
            Clock::time_point now = Clock::now();
            if (now - lastReport >= std::chrono::milliseconds(250)) {
                lastReport = now;
                ReportSortProgress(phase, done.load(std::memory_order_acquire), chunks);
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
}
