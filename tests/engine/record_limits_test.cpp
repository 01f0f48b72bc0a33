/*
** Record counts around the 32-bit boundaries: the group sizing, the choice
** between the in-memory tables and the sort past the budget, the limits, the
** merge counter's places and the report's figures must carry every count
** whole, and a run of more records than the in-memory tables address must
** go past the budget instead of failing with the memory message.
*/
#include "engine/external_sort.h"
#include "engine/memory_budget.h"
#include "engine/merge_count.h"
#include "engine_fixture.h"

#include "common/messages.h"

#include <atomic>
#include <fcntl.h>
#include <sys/statvfs.h>

namespace {

constexpr uint64_t Two31 = uint64_t(1) << 31;
constexpr uint64_t Two32 = uint64_t(1) << 32;
const uint64_t BoundaryCounts[] = {Two31 - 1, Two31, Two32 - 1, Two32, Two32 + 1};

/* Counts with commas, worked out digit by digit here rather than by the
** engine's FormatCount. */
std::string WithCommas(uint64_t value) {
    const std::string digits = std::to_string(value);
    std::string grouped;
    for (size_t i = 0; i < digits.size(); i++) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

/* As the report's counts field shows it: right-aligned in 11 characters. */
std::string CountField(uint64_t value) {
    std::string digits = WithCommas(value);
    return digits.size() < 11 ? std::string(11 - digits.size(), ' ') + digits : digits;
}

class RecordCounts : public EngineTest {};

TEST_F(RecordCounts, GroupSizingCarriesBoundaryCountsWhole) {
    for (uint64_t count : BoundaryCounts) {
        SCOPED_TRACE(count);
        Job.RecordCount = count;
        Job.VariableLength = 0;
        Job.RecordLength = 100;
        Job.KeyCount = 1;
        Job.Keys[0] = Key(1, 10);
        ASSERT_EQ(SizeSortTables(Job), TablesResult::Ready);
        const uint64_t fullGroups = count / SortGroupSize;
        const uint64_t rest = count % SortGroupSize;
        EXPECT_EQ(Job.GroupCount, fullGroups + (rest != 0 ? 1 : 0));
        EXPECT_EQ(Job.Figures.GroupCount, Job.GroupCount);
        EXPECT_EQ(Job.LastGroupSize, rest != 0 ? rest : SortGroupSize);
        /* Every record is in exactly one group. */
        EXPECT_EQ((Job.GroupCount - 1) * SortGroupSize + Job.LastGroupSize, count);
    }
}

TEST(RecordLimits, InMemoryTablesTakeNoMoreThanTheyAddress) {
    /* A budget that would hold any of these runs: only the tables' reach decides. */
    const uint64_t budget = UINT64_MAX;
    for (uint64_t count : BoundaryCounts) {
        SCOPED_TRACE(count);
        EXPECT_EQ(GoesPastBudget(count, 1000, budget), count > UINT32_MAX);
        /* The budget still decides a run the tables could address. */
        EXPECT_TRUE(GoesPastBudget(count, 2000, 1999));
        EXPECT_LE(count, BudgetRecordLimit()) << "every boundary count sorts past the budget";
    }
    EXPECT_EQ(BudgetRecordLimit(), (uint64_t(1) << 48) - 1);
}

TEST_F(RecordCounts, TooManyRecordsNamesTheLimitNotMemory) {
    struct Case {
        uint64_t Limit;
        const char *Digits;
    };
    for (const Case &c :
         {Case{UINT32_MAX, "4,294,967,295"}, Case{BudgetRecordLimit(), "281,474,976,710,655"}}) {
        std::unique_ptr<SortJob> holder(new SortJob());
        SortJob &job = *holder;
        job.InputPath = "in.dat";
        ASSERT_EQ(TooManyRecordsFor(job, c.Limit), TablesResult::TooManyRecords);
        AppendRecordLimitMessage(job);
        EXPECT_EQ(job.Failure, SortFailure::Limits);
        char expected[200];
        snprintf(expected, sizeof expected, RecordCountLimitFormat, "in.dat", c.Digits);
        const std::string messages = job.Messages;
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(messages.find(MemoryErrorWords), std::string::npos);
    }
}

/* Places past 2^32: group 1 takes place 2^32 - 1, group 0 place 2^32 and
** group 1 place 2^32 + 1. The first counts every place before it (no group
** below it has one yet), the last only the step from group 0's place: with
** 32-bit places both would wrap. */
TEST(MergeCounter, KeepsPlacesPast32Bits) {
    MergeCompareCounter counter;
    ASSERT_TRUE(BeginMergeCount(&counter, Two32 + 2 * SortGroupSize));
    EXPECT_EQ(counter.Groups, (Two32 + 2 * SortGroupSize + SortGroupSize - 1) / SortGroupSize);
    counter.Place = Two32 - 2;
    CountMergePlace(&counter, 1);
    EXPECT_EQ(counter.Compares, Two32 - 1);
    CountMergePlace(&counter, 0);
    EXPECT_EQ(counter.Compares, Two32 - 1) << "the lowest group is never counted";
    CountMergePlace(&counter, 1);
    EXPECT_EQ(counter.Compares, Two32);
    EXPECT_EQ(counter.Place, Two32 + 1);
    EndMergeCount(&counter);
}

TEST_F(RecordCounts, ReportPrintsRecordAndGroupCountsPast32Bits) {
    for (uint64_t count : BoundaryCounts) {
        SCOPED_TRACE(count);
        std::unique_ptr<SortJob> holder(new SortJob());
        SortJob &job = *holder;
        job.Request = &Request;
        job.StatisticsOn = 1;
        job.InputPath = "in.dat";
        job.OutputPath = "out.dat";
        job.RecordLength = 1;
        job.Figures.RecordCount = count;
        job.Figures.GroupCount = (count + SortGroupSize - 1) / SortGroupSize;
        job.ReportFile = tmpfile();
        ASSERT_NE(job.ReportFile, nullptr);
        WriteReportHeader(job);
        WriteGroupHeading(job);
        rewind(job.ReportFile);
        std::string report;
        char block[4096];
        size_t got;
        while ((got = fread(block, 1, sizeof block, job.ReportFile)) > 0)
            report.append(block, got);
        fclose(job.ReportFile);
        EXPECT_NE(report.find(" Number of Records:" + CountField(count) + "\r\n"),
                  std::string::npos)
            << report;
        EXPECT_NE(
            report.find(" Number of Sort Groups:" + CountField(job.Figures.GroupCount) + "\r\n"),
            std::string::npos)
            << report;
    }
}

/* A sparse input of 4,300,000,000 records of 100 bytes (430 GB): more records
** than the in-memory tables address. The run must choose the sort past the
** budget and start reading; it is canceled at its first progress report. */
struct CancelAtFirstReport {
    std::atomic<bool> Cancel{false};
    SortPhase FirstPhase = SortPhase::Writing;
    int Reports = 0;
    static void Report(void *context, SortPhase phase, uint64_t, uint64_t) {
        CancelAtFirstReport &c = *(CancelAtFirstReport *)context;
        if (c.Reports++ == 0)
            c.FirstPhase = phase;
        c.Cancel = true;
    }
};

TEST_F(RecordCounts, SparseInputOfMoreThan32BitsOfRecordsGoesPastTheBudget) {
    if (DirectoryHeldInMemory(Dir.string()))
        GTEST_SKIP() << Dir << " is held in memory: runs there would take the budget itself";
    const uint64_t records = 4300000000ull;
    const std::string input = Path("sparse.dat");
    const int fd = open(input.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, (off_t)(records * 100)) != 0) {
        close(fd);
        GTEST_SKIP() << "this file system cannot hold a sparse file of " << records * 100
                     << " bytes";
    }
    close(fd);
    SetJob(input, Path("out.dat"), 100, {Key(1, 10)}, 1);
    Request.MemoryBudget = 64 << 20;
    Request.TemporaryDirectory = Dir.string();
    CancelAtFirstReport cancel;
    const SortProgressSink sink = {CancelAtFirstReport::Report, &cancel};
    Request.Progress = &sink;
    Request.Cancel = &cancel.Cancel;
    RunWith(BudgetEngine);
    std::filesystem::remove(input);
    EXPECT_EQ(Outcome.Status, SortStatus::Canceled) << Messages;
    EXPECT_EQ(Job.RecordCount, records);
    EXPECT_EQ(Job.GroupCount, (records + SortGroupSize - 1) / SortGroupSize);
    EXPECT_EQ(Job.External.Chosen, 1);
    EXPECT_GE(cancel.Reports, 1);
    EXPECT_EQ(cancel.FirstPhase, SortPhase::Reading);
    EXPECT_EQ(Messages.find(MemoryErrorWords), std::string::npos) << Messages;
    EXPECT_FALSE(std::filesystem::exists(Path("out.dat")));
}

} // namespace

namespace {

/* The engines whose tables are 32-bit throughout refuse such a run at once,
** naming the limit, and leave an earlier output as it was. */
TEST_F(RecordCounts, EnginesInMemoryNameTheirRecordLimit) {
    const uint64_t records = Two32 + 1;
    const std::string input = Path("sparse.dat");
    const int fd = open(input.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, (off_t)records) != 0) {
        close(fd);
        GTEST_SKIP() << "this file system cannot hold a sparse file of " << records << " bytes";
    }
    close(fd);
    WriteFile("out.dat", "the earlier output");
    for (const SortEngine *engine : {&LiteralEngine, &FastEngine}) {
        SCOPED_TRACE(engine == &FastEngine ? "fast" : "literal");
        SetJob(input, Path("out.dat"), 1, {Key(1, 1)});
        EXPECT_EQ(RunWith(*engine), 1);
        EXPECT_EQ(Outcome.Failure, SortFailure::Limits);
        EXPECT_EQ(Job.RecordCount, records);
        char expected[400];
        snprintf(expected, sizeof expected, RecordCountLimitFormat, input.c_str(),
                 WithCommas(UINT32_MAX).c_str());
        EXPECT_EQ(Messages, expected + Closing);
        EXPECT_EQ(ReadFile("out.dat"), "the earlier output");
    }
    std::filesystem::remove(input);
}

} // namespace
