/*
** The memory budget: the machine's facts read from made-up /proc texts and
** control group trees (v1, v2, nested, namespaced, hybrid), the default
** budget from them, and the sizes the budget option takes.
*/
#include "engine/memory_budget.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

const uint64_t KiB = 1024, MiB = KiB * KiB, GiB = KiB * MiB;
const uint64_t None = UINT64_MAX;

const char MemInfo[] = "MemTotal:       16000000 kB\n"
                       "MemFree:         2000000 kB\n"
                       "MemAvailable:    8000000 kB\n"
                       "Buffers:           10000 kB\n"
                       "Cached:          5000000 kB\n";

/* A mountinfo line for a control group mount. */
std::string MountLine(const std::string &root, const std::string &point, const std::string &type,
                      const std::string &options) {
    return "30 20 0:26 " + root + " " + point + " rw,nosuid shared:4 - " + type + " cgroup " +
           options + "\n";
}

class MemoryBudget : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-budget"); }
    void TearDown() override { Remove(); }

    MemorySources Sources(const std::string &selfCgroup, const std::string &mountInfo) {
        MemorySources s;
        s.MemInfo = MemInfo;
        s.SelfCgroup = selfCgroup;
        s.MountInfo = mountInfo;
        s.FileRoot = Dir.string();
        s.AddressLimit = None;
        return s;
    }
};

TEST_F(MemoryBudget, MemInfoFigures) {
    MemoryFacts facts = ReadMemoryFacts(Sources("", ""));
    EXPECT_EQ(facts.PhysicalTotal, 16000000 * KiB);
    EXPECT_EQ(facts.Available, 8000000 * KiB);
    EXPECT_EQ(facts.GroupLimit, None);
    EXPECT_EQ(facts.AddressLimit, None);
    /* A kernel that does not give MemAvailable: what is free, cached or buffered. */
    MemorySources old = Sources("", "");
    old.MemInfo = "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 10 kB\nCached: 300 kB\n";
    EXPECT_EQ(ReadMemoryFacts(old).Available, 410 * KiB);
}

TEST_F(MemoryBudget, UnifiedHierarchyTakesTheSmallestLimitOnThePath) {
    /* The group and its parents; the smallest of max and high anywhere counts. */
    WriteFile("sys/fs/cgroup/user.slice/memory.max", "max\n");
    WriteFile("sys/fs/cgroup/user.slice/run.scope/memory.max", "4294967296\n");
    WriteFile("sys/fs/cgroup/user.slice/run.scope/memory.high", "max\n");
    WriteFile("sys/fs/cgroup/memory.max", "1073741824\n"); /* the top of the mount counts too */
    MemorySources s = Sources("0::/user.slice/run.scope\n",
                              MountLine("/", "/sys/fs/cgroup", "cgroup2", "rw,nsdelegate"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 1 * GiB);
    std::filesystem::remove(Path("sys/fs/cgroup/memory.max"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 4 * GiB);
    WriteFile("sys/fs/cgroup/user.slice/memory.high", "2147483648\n");
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 2 * GiB);
}

TEST_F(MemoryBudget, MemoryControllerOfTheFirstVersion) {
    WriteFile("sys/fs/cgroup/memory/batch/memory.limit_in_bytes", "9223372036854771712\n");
    WriteFile("sys/fs/cgroup/memory/batch/job7/memory.limit_in_bytes", "536870912\n");
    /* A hybrid machine: the unified hierarchy holds no memory limit. */
    std::string mounts = MountLine("/", "/sys/fs/cgroup/cpu", "cgroup", "rw,cpu") +
                         MountLine("/", "/sys/fs/cgroup/memory", "cgroup", "rw,memory") +
                         MountLine("/", "/sys/fs/cgroup/unified", "cgroup2", "rw");
    MemorySources s = Sources("9:cpu:/\n4:memory:/batch/job7\n0::/\n", mounts);
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 512 * MiB);
    /* Controllers mounted together. */
    s = Sources("3:memory,cpuset:/batch/job7\n",
                MountLine("/", "/sys/fs/cgroup/memory", "cgroup", "rw,cpuset,memory"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 512 * MiB);
}

TEST_F(MemoryBudget, MountThatShowsPartOfTheHierarchy) {
    /* In a container the mount's root is the container's group, and the
    ** process's path is given from the hierarchy's root. */
    WriteFile("sys/fs/cgroup/memory.max", "805306368\n");
    MemorySources s =
        Sources("0::/machine/c1\n", MountLine("/machine/c1", "/sys/fs/cgroup", "cgroup2", "rw"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 768 * MiB);
    /* A mount point with a blank in it, as mountinfo writes it. */
    WriteFile("my groups/memory.max", "1048576\n");
    s = Sources("0::/\n", MountLine("/", "/my\\040groups", "cgroup2", "rw"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, 1 * MiB);
}

TEST_F(MemoryBudget, NoControlGroupFilesMeansNoLimit) {
    MemorySources s = Sources("0::/somewhere\n", MountLine("/", "/nowhere", "cgroup2", "rw"));
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, None);
    s = Sources("garbage without colons\n4:memory\n", "broken mountinfo line\n");
    EXPECT_EQ(ReadMemoryFacts(s).GroupLimit, None);
}

TEST_F(MemoryBudget, DefaultIsAShareOfTheSmallestLimit) {
    struct Case {
        uint64_t Available, Group, Address, Budget;
    };
    for (const Case &c :
         {Case{8 * GiB, None, None, 4 * GiB}, Case{8 * GiB, 512 * MiB, None, 256 * MiB},
          Case{8 * GiB, 4 * GiB, 1 * GiB, 512 * MiB}, Case{None, None, None, 512 * MiB},
          Case{1000, None, None, MinimumBudget}}) {
        MemoryFacts facts = {16 * GiB, c.Available, c.Group, c.Address};
        EXPECT_EQ(DefaultMemoryBudget(facts), c.Budget)
            << c.Available << " " << c.Group << " " << c.Address;
    }
}

TEST(MemorySize, SizesAsTheSortToolsTakeThem) {
    struct Case {
        const char *Text;
        bool Valid;
        uint64_t Bytes;
    };
    const uint64_t physical = 16 * GiB;
    for (const Case &c : {Case{"2G", true, 2 * GiB},
                          Case{"2g", true, 2 * GiB},
                          Case{"256M", true, 256 * MiB},
                          Case{"64K", true, 64 * KiB},
                          Case{"64", true, 64 * KiB},
                          Case{"1000b", true, 1000},
                          Case{"1T", true, 1024 * GiB},
                          Case{"50%", true, 8 * GiB},
                          Case{"100%", true, 16 * GiB},
                          Case{"1%", true, physical / 100},
                          Case{"0", false, 0},
                          Case{"0M", false, 0},
                          Case{"", false, 0},
                          Case{"M", false, 0},
                          Case{"2GB", false, 0},
                          Case{"-1G", false, 0},
                          Case{"1.5G", false, 0},
                          Case{" 2G", false, 0},
                          Case{"2Q", false, 0},
                          Case{"101%", false, 0},
                          Case{"16E", false, 0},
                          Case{"99999999999999999999", false, 0},
                          Case{"17179869184G", false, 0}}) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseMemorySize(c.Text, physical, &bytes), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(bytes, c.Bytes) << c.Text;
        }
    }
}

TEST(MemorySize, MachineBudgetIsWithinTheMachine) {
    /* Whatever this machine is: the budget is a real share of it. */
    MemoryFacts facts = ReadMemoryFacts(MachineMemorySources());
    ASSERT_NE(facts.PhysicalTotal, UINT64_MAX);
    uint64_t budget = MachineMemoryBudget();
    EXPECT_GE(budget, MinimumBudget);
    EXPECT_LE(budget, facts.PhysicalTotal);
}

} // namespace

/* A budget above the control group's or the address space's limit once had
** the kernel end the run (--memory 2G in a 64 MiB group); it is lowered to
** the default there. One within the limits is kept as asked. */
TEST(MemoryCaps, ABudgetAboveALimitIsLoweredToTheDefault) {
    const uint64_t MiB = (uint64_t)1 << 20, GiB = (uint64_t)1 << 30;
    struct Case {
        const char *Name;
        uint64_t Group, Address, Asked;
        bool Lowered;
    };
    const Case cases[] = {
        {"above the group's limit", 64 * MiB, UINT64_MAX, 2 * GiB, true},
        {"just above the group's limit", 64 * MiB, UINT64_MAX, 64 * MiB + 1, true},
        {"at the group's limit", 64 * MiB, UINT64_MAX, 64 * MiB, false},
        {"within the group's limit", 256 * MiB, UINT64_MAX, 16 * MiB, false},
        {"above the address space", UINT64_MAX, GiB, 4 * GiB, true},
        {"no limit at all", UINT64_MAX, UINT64_MAX, 512 * GiB, false},
        {"the default asked", 64 * MiB, UINT64_MAX, 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        MemoryFacts facts = {16 * GiB, 8 * GiB, c.Group, c.Address};
        bool lowered = !c.Lowered;
        const uint64_t budget = BudgetWithinCaps(c.Asked, facts, &lowered);
        EXPECT_EQ(lowered, c.Lowered);
        if (c.Lowered || c.Asked == 0)
            EXPECT_EQ(budget, DefaultMemoryBudget(facts));
        else
            EXPECT_EQ(budget, c.Asked);
        EXPECT_LE(budget, std::min(c.Group, c.Address));
    }
}
