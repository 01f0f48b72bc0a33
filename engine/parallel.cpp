/*
** Worker threads for the fast engine: a shared chunk counter, the calling
** thread working alongside its helpers and reporting progress.
*/
#include "engine/parallel.h"

#include "engine/progress.h"

#include <atomic>
#include <chrono>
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
    auto run = [&](int worker) {
        for (;;) {
            uint64_t chunk = next.fetch_add(1, std::memory_order_relaxed);
            if (chunk >= chunks)
                return;
            work(chunk, worker);
            done.fetch_add(1, std::memory_order_release);
        }
    };

    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back(run, t);

    /* The calling thread works too and, between its chunks, tells the
    ** progress hook how far the phase is, at most about four times a second. */
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastReport = Clock::now();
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
    /* Only the chunks still in the helpers' hands remain. */
    for (std::thread &helper : helpers)
        helper.join();
}
