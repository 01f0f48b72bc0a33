/*
** The parallel steps of a run with a pool of helpers that stay from one step
** to the next: every chunk of every step runs once, on a worker number the
** step allows, whether the pool serves the step or the step finds it busy
** (a step within a step, steps on two threads at once), and a step that is
** canceled or fails leaves the pool fit for the next one.
*/
#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <vector>

namespace {

struct PoolDeleter {
    void operator()(WorkerPool *pool) const { DeleteWorkerPool(pool); }
};
typedef std::unique_ptr<WorkerPool, PoolDeleter> Pool;

/* Run one step of chunks and say whether each ran exactly once, on a worker
** below threads. */
bool EveryChunkOnce(const EngineWorkers &workers, uint64_t chunks) {
    std::vector<std::atomic<int>> runs(chunks);
    std::atomic<bool> badWorker{false};
    const bool whole = ParallelChunks(workers, chunks, SortPhase::Sorting, [&](uint64_t c, int w) {
        if (w < 0 || w >= workers.Threads)
            badWorker = true;
        runs[c].fetch_add(1);
    });
    if (!whole || badWorker)
        return false;
    for (const std::atomic<int> &n : runs)
        if (n.load() != 1)
            return false;
    return true;
}

TEST(WorkerPool, ServesManyStepsOfEverySize) {
    for (int threads : {2, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Pool pool(NewWorkerPool(threads));
        ASSERT_NE(pool, nullptr);
        const EngineWorkers workers{threads, nullptr, nullptr, pool.get()};
        /* Steps of fewer chunks than threads want fewer helpers: the ones
        ** left out must not run a later step's work twice. */
        for (int step = 0; step < 300; step++)
            ASSERT_TRUE(EveryChunkOnce(workers, (uint64_t)(step * 7 % 41))) << "step " << step;
    }
}

TEST(WorkerPool, AStepWithinAStepStartsThreadsOfItsOwn) {
    Pool pool(NewWorkerPool(4));
    const EngineWorkers workers{4, nullptr, nullptr, pool.get()};
    std::atomic<int> inner{0};
    ASSERT_TRUE(ParallelChunks(workers, 6, SortPhase::Sorting, [&](uint64_t, int) {
        ParallelChunks(workers, 10, SortPhase::Sorting, [&](uint64_t, int) { inner++; });
    }));
    EXPECT_EQ(inner.load(), 60);
    EXPECT_TRUE(EveryChunkOnce(workers, 40));
}

TEST(WorkerPool, StepsOnTwoThreadsShareOnePool) {
    Pool pool(NewWorkerPool(4));
    const EngineWorkers workers{4, nullptr, nullptr, pool.get()};
    std::atomic<int> failures{0};
    auto steps = [&]() {
        for (int step = 0; step < 200; step++)
            if (!EveryChunkOnce(workers, 1 + step % 23))
                failures++;
    };
    std::thread other(steps);
    steps();
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(WorkerPool, ACanceledOrFailedStepLeavesThePoolFitForTheNext) {
    Pool pool(NewWorkerPool(4));
    std::atomic<bool> cancel{false};
    const EngineWorkers workers{4, nullptr, &cancel, pool.get()};

    std::atomic<int> ran{0};
    EXPECT_FALSE(ParallelChunks(workers, 1000, SortPhase::Sorting, [&](uint64_t c, int) {
        ran++;
        if (c == 3)
            cancel = true;
    }));
    EXPECT_LT(ran.load(), 1000);
    cancel = false;
    EXPECT_TRUE(EveryChunkOnce(workers, 100));

    /* No memory in one chunk: the step raises it on the calling thread. */
    EXPECT_THROW(ParallelChunks(workers, 50, SortPhase::Sorting,
                                [&](uint64_t c, int) {
                                    if (c == 17)
                                        throw std::bad_alloc();
                                }),
                 std::bad_alloc);
    EXPECT_TRUE(EveryChunkOnce(workers, 100));
}

TEST(WorkerPool, OnlyForMoreThanOneThreadAndEndsUnused) {
    EXPECT_EQ(NewWorkerPool(1), nullptr);
    /* A pool that never served a step has no helpers to end. */
    DeleteWorkerPool(NewWorkerPool(6));
    DeleteWorkerPool(nullptr);
    const EngineWorkers alone{3, nullptr, nullptr, nullptr};
    EXPECT_TRUE(EveryChunkOnce(alone, 25));
}

} // namespace
