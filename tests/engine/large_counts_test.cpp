/*
** Comparison counters past 2^32. Ten million records in key order make
** 10,030 full groups and a last group of 90, and more sort compares than a
** 32-bit counter holds; the figure must come out whole, not wrapped.
*/
#include "engine/fast_engine.h"
#include "engine_fixture.h"

#include <numeric>

namespace {

/* The scan steps of the replayed quicksort on a group already in key order. */
uint64_t StepsOfOrderedGroup(uint32_t n) {
    std::vector<uint32_t> ranks(n);
    std::iota(ranks.begin(), ranks.end(), 0u);
    std::vector<uint32_t> sorted(n);
    GroupFigures figures;
    uint64_t steps = QuicksortGroupRanks(ranks.data(), n, sorted.data(), figures);
    EXPECT_EQ(figures.GroupCalls, n);
    EXPECT_EQ(figures.LeafCalls, 1);
    EXPECT_EQ(figures.HiBranches, (int32_t)n - 1);
    for (uint32_t j = 0; j < n; j++)
        EXPECT_EQ(sorted[j], j);
    return steps;
}

TEST(LargeCounts, TenMillionOrderedRecordsMakeMoreSortComparesThan32BitsHold) {
    const uint32_t records = 10000000;
    const uint32_t fullGroups = records / SortGroupSize;
    const uint32_t lastGroup = records % SortGroupSize;
    ASSERT_EQ(fullGroups, 10030u);
    ASSERT_EQ(lastGroup, 90u);
    /* Every full group holds the same ordered run, so one replay stands for all. */
    uint64_t total =
        fullGroups * StepsOfOrderedGroup(SortGroupSize) + StepsOfOrderedGroup(lastGroup);
    char field[CountFieldSize];
    FormatCount(total, field);
    EXPECT_STREQ(field, "4,979,959,185");
}

class LargeCountRun : public EngineTest {};

/* A run whose counters start just below 2^32: both engines must report the
** sums whole, in the sort, merge and total lines alike. */
TEST_F(LargeCountRun, ReportShowsCountsPast32BitsWhole) {
    struct Case {
        bool Reversed;
        const char *Sort;
        const char *Merge;
        const char *Total;
    };
    const Case cases[] = {
        {false, "4,296,087,073", "          0", "4,296,087,073"},
        {true, "4,296,085,824", "      2,009", "4,296,087,833"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> records;
        for (int i = 0; i < 2500; i++) {
            char key[16];
            snprintf(key, sizeof key, "%06d", c.Reversed ? 2500 - i : i);
            records.push_back(key);
        }
        WriteFile("in.dat", FixedRecords(records, 20));
        for (const SortEngine *engine : {&LiteralEngine, &FastEngine}) {
            Job.CompareStart = (uint64_t(1) << 32) - 1000;
            SetJob(Path("in.dat"), Path("out.dat"), 20, {Key(1, 6)}, 1);
            ASSERT_EQ(RunWith(*engine), 0) << Messages;
            std::string report = ReadFile("SortStat.txt");
            SCOPED_TRACE(std::string(engine == &FastEngine ? "fast" : "literal") +
                         (c.Reversed ? ", reversed" : ", in order"));
            EXPECT_NE(report.find(std::string("  Number of Sort Compares:") + c.Sort + "\r\n"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find(std::string(" Number of Merge Compares:") + c.Merge + "\r\n"),
                      std::string::npos)
                << report;
            EXPECT_NE(report.find(std::string(" Total Number of Compares:") + c.Total + "\r\n"),
                      std::string::npos)
                << report;
        }
    }
}

} // namespace
