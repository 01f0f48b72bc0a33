/*
** A sort past its budget whose temporary directory is held in memory
** (tmpfs): its runs take memory as its tables do, so they count against
** the budget, half for the runs and half for the tables. Runs that would
** not fit their half end the run at once with a message that says what to
** do; runs that fit sort as usual. They once took memory beyond the budget
** until the kernel ended the run.
*/
#include "engine/memory_budget.h"
#include "engine_fixture.h"

#include <cstdlib>

namespace {

class RunsInMemory : public EngineTest {
  protected:
    std::string Runs;

    void SetUp() override {
        EngineTest::SetUp();
        char pattern[] = "/dev/shm/reliability-runs-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            Runs = pattern;
    }
    void TearDown() override {
        if (!Runs.empty())
            std::filesystem::remove_all(Runs);
        EngineTest::TearDown();
    }
};

TEST_F(RunsInMemory, RunsCountAgainstTheBudget) {
    if (Runs.empty() || !DirectoryHeldInMemory(Runs))
        GTEST_SKIP() << "no directory held in memory here";
    /* 100,000 records of 4 bytes: 3.6 MB in memory, runs of about 1.6 MB. */
    std::string all;
    for (uint32_t i = 0; i < 100000; i++) {
        uint32_t v = i * 2654435761u;
        all.append((const char *)&v, 4);
    }
    WriteFile("in.dat", all);
    struct Case {
        const char *Name;
        uint64_t Budget;
        bool Sorted;
    };
    const Case cases[] = {{"runs fit half of the budget", 3400000, true},
                          {"runs past half of the budget", (uint64_t)1 << 20, false},
                          {"the smallest budget", (uint64_t)1 << 16, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("out.dat", "earlier");
        SetJob(Path("in.dat"), Path("out.dat"), 4, {Key(1, 4, 'u', 'a')});
        Request.MemoryBudget = c.Budget;
        Request.TemporaryDirectory = Runs;
        const int result = RunWith(BudgetEngine);
        EXPECT_EQ(Job.External.Chosen, 1);
        EXPECT_TRUE(std::filesystem::is_empty(Runs));
        if (c.Sorted) {
            ASSERT_EQ(result, 0) << Messages;
            EXPECT_LE(Job.External.Budget, c.Budget / 2) << "the tables keep to their half";
            const std::string out = ReadFile("out.dat");
            ASSERT_EQ(out.size(), all.size());
            for (size_t i = 4; i < out.size(); i += 4) {
                uint32_t a, b;
                memcpy(&a, out.data() + i - 4, 4);
                memcpy(&b, out.data() + i, 4);
                ASSERT_LE(a, b) << "at record " << i / 4;
            }
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Messages, "\n Temporary Directory is Held in Memory: " + Runs +
                                    " - its Files would Exceed the Memory Budget! Set TMPDIR (or "
                                    "-T) to a Directory on Disk\n" +
                                    Closing);
            EXPECT_EQ(ReadFile("out.dat"), "earlier");
        }
    }
}

} // namespace
