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
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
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

namespace {

cpu_set_t Cores(std::initializer_list<int> cores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores)
        CPU_SET(core, &set);
    return set;
}

TEST(HelperPlacement, TheCoreOffTheCallersCountsRoundTheAllowedOnes) {
    const cpu_set_t gaps = Cores({1, 4, 5, 9});
    struct Case {
        cpu_set_t Allowed;
        int Busy, Index, Core;
    } cases[] = {
        {gaps, 4, 1, 5},          /* the next allowed one */
        {gaps, 4, 2, 9},          /* past a gap */
        {gaps, 4, 3, 1},          /* round from the end */
        {gaps, 4, 4, 5},          /* more helpers than other cores: round again, never 4 */
        {gaps, 9, 1, 1},          /* from the last core */
        {gaps, 1, 0, 4},          /* an index below 1 counts as 1 */
        {gaps, 3, 1, -1},         /* the caller is not on an allowed core */
        {gaps, -1, 1, -1},        /* the caller's core is not known */
        {Cores({7}), 7, 1, -1},   /* no other core */
        {Cores({0, 1}), 0, 5, 1}, /* two cores: always the other */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "busy " << c.Busy << " index " << c.Index);
        EXPECT_EQ(CoreOffBusy(c.Allowed, c.Busy, c.Index), c.Core);
    }
}

TEST(HelperPlacement, AMovedThreadMayRunOnEveryAllowedCoreAgain) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one core only";
    /* On a thread of its own, so that nothing else of the tests is moved. */
    cpu_set_t after;
    CPU_ZERO(&after);
    std::thread([&] {
        MoveOffCore(1, sched_getcpu());
        sched_getaffinity(0, sizeof after, &after);
    }).join();
    EXPECT_TRUE(CPU_EQUAL(&after, &allowed));
}

} // namespace

namespace {

TEST(GiveBackPages, OnlyTheWholePagesInsideEachStretchReadAsZeros) {
    const size_t page = 4096, total = (size_t)160 << 20;
    unsigned char *block = (unsigned char *)aligned_alloc(page, total);
    ASSERT_NE(block, nullptr);
    memset(block, 0x5A, total);
    /* Two stretches that start and end inside pages; one too small to bother. */
    const SpentMemory spent[] = {
        {block + 100, ((size_t)70 << 20) + 1000},
        {block + ((size_t)80 << 20) + page, (size_t)64 << 20},
        {block + ((size_t)150 << 20) + 7, (size_t)1 << 20},
    };
    Pool pool(NewWorkerPool(4));
    const EngineWorkers workers{4, nullptr, nullptr, pool.get()};
    GiveBackPages(workers, spent, 3);
    auto inGiven = [&](size_t at) {
        for (int s = 0; s < 2; s++) {
            const uintptr_t start = (uintptr_t)spent[s].Start;
            const uintptr_t from = (start + page - 1) / page * page;
            const uintptr_t to = (start + spent[s].Bytes) / page * page;
            if ((uintptr_t)(block + at) >= from && (uintptr_t)(block + at) < to)
                return true;
        }
        return false;
    };
    size_t wrong = 0;
    for (size_t at = 0; at < total; at += 61)
        wrong += block[at] != (inGiven(at) ? 0 : 0x5A);
    /* The bytes on either side of each boundary. */
    for (int s = 0; s < 3; s++)
        for (size_t edge : {(size_t)((unsigned char *)spent[s].Start - block),
                            (size_t)((unsigned char *)spent[s].Start - block) + spent[s].Bytes})
            for (size_t at = edge - page - 1; at <= edge + page; at++)
                wrong += block[at] != (inGiven(at) ? 0 : 0x5A);
    EXPECT_EQ(wrong, 0u);
    free(block);
}

TEST(GiveBackPages, AMapOfAFileStillReadsAsTheFile) {
    char path[] = "/tmp/tovel-pages-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    unlink(path);
    const size_t bytes = (size_t)96 << 20;
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; i++)
        data[i] = (unsigned char)(i * 7 + i / 4096);
    ASSERT_EQ(pwrite(fd, data.data(), bytes, 0), (ssize_t)bytes);
    void *map = mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(memcmp(map, data.data(), bytes), 0);
    const SpentMemory spent[] = {{map, bytes}};
    const EngineWorkers workers{3, nullptr, nullptr, nullptr};
    GiveBackPages(workers, spent, 1);
    EXPECT_EQ(memcmp(map, data.data(), bytes), 0);
    munmap(map, bytes);
    close(fd);
}

} // namespace
