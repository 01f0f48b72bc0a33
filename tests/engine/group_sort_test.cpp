/*
** The group quicksort and the merge: their counters for the published
** inputs, and the order they leave equal keys in.
*/
#include "engine/sort_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

/* A job of 2-byte keys (big-endian numbers) with its tables allocated. */
class GroupSortTest : public ::testing::Test {
  protected:
    // Declared before Job, since members are initialised in this order and the reference needs the
    // object to exist.
    std::unique_ptr<SortJob> JobHolder{new SortJob()};
    SortJob &Job = *JobHolder;

    void TearDown() override { ReleaseSortTables(Job); }

    // Builds a job ready for SortGroups by writing the keys straight into the key table; no
    // records are read. It can be called again in one test.
    void Prepare(const std::vector<uint16_t> &keys) {
        // This must come before the memset, which would wipe the table pointers and leave nothing
        // to free them by.
        ReleaseSortTables(Job);
        memset((void *)&Job, 0, sizeof Job);
        Job.RecordLength = 2;
        Job.KeyCount = 1;
        Job.Keys[0] = KeySpec{1, 2, 'u', 'a'};
        Job.RecordCount = (uint32_t)keys.size();
        ASSERT_TRUE(AllocateSortTables(Job) == TablesResult::Ready);
        for (size_t i = 0; i < keys.size(); i++) {
            // High byte first, so that comparing bytes gives the numeric order: 300 is stored as
            // 01 2C and sorts after 255, stored as 00 FF.
            Job.KeyTable[2 * i] = (unsigned char)(keys[i] >> 8);
            Job.KeyTable[2 * i + 1] = (unsigned char)keys[i];
        }
        Keys = keys;
    }

    /* The records in the order the sort left them. */
    std::vector<uint32_t> Order() const {
        return std::vector<uint32_t>(Job.SortedPointers, Job.SortedPointers + Job.RecordCount);
    }

    // Checks first that the result is a permutation of the record numbers, then that keys never
    // fall. The first check returns on failure, which keeps the indexes into Keys in range. Equal
    // neighbours pass; their order is for other tests to pin.
    void ExpectSorted() const {
        std::vector<uint32_t> order = Order();
        std::vector<uint32_t> all(order);
        std::sort(all.begin(), all.end());
        for (uint32_t i = 0; i < all.size(); i++)
            ASSERT_EQ(all[i], i) << "every record exactly once";
        for (size_t i = 1; i < order.size(); i++)
            ASSERT_LE(Keys[order[i - 1]], Keys[order[i]]) << "at " << i;
    }

    // The prepared keys by record number, for looking up what the sorted order refers to.
    std::vector<uint16_t> Keys;
};

// The keys are 16 bits wide, so they stay ascending only up to n = 65536.
std::vector<uint16_t> Ascending(int n) {
    std::vector<uint16_t> keys(n);
    for (int i = 0; i < n; i++)
        keys[i] = (uint16_t)i;
    return keys;
}

// Record 0 gets the highest key, n - 1, and the last record gets 0.
std::vector<uint16_t> Descending(int n) {
    std::vector<uint16_t> keys = Ascending(n);
    std::reverse(keys.begin(), keys.end());
    return keys;
}

// An input that fits in one group, with the counters the job must show after it.
struct GroupFigures {
    const char *What;
    std::vector<uint16_t> Keys;
    uint64_t SortCompares;
    uint32_t GroupCalls;
    int32_t LeafCalls;
    int32_t LoBranches;
    int32_t HiBranches;
};

void PrintTo(const GroupFigures &f, std::ostream *os) {
    *os << f.What;
}

class QuicksortFigures : public GroupSortTest,
                         public ::testing::WithParamInterface<GroupFigures> {};

// With a single group the job's counters describe the whole sort, so each can be checked exactly.
TEST_P(QuicksortFigures, CountersAsPublished) {
    const GroupFigures &f = GetParam();
    Prepare(f.Keys);
    SortGroups(Job);
    EXPECT_EQ(Job.Figures.SortCompares, f.SortCompares);
    EXPECT_EQ(Job.GroupCalls, f.GroupCalls);
    EXPECT_EQ(Job.LeafCalls, f.LeafCalls);
    EXPECT_EQ(Job.LoBranches, f.LoBranches);
    EXPECT_EQ(Job.HiBranches, f.HiBranches);
    EXPECT_EQ(Job.Figures.MergeCompares, 0u) << "one group: the merge is only a copy";
    EXPECT_EQ(Job.SequenceError, 0);
    ExpectSorted();
}

// For 997 keys in order or all equal, the compares are 996 + 995 + ... + 1 = 997 * 996 / 2 =
// 496506; reversed input takes 498 fewer. In each case GroupCalls equals the number of records,
// and the low and high branches add up to one less: 498 + 498 = 996, and 4 + 3 = 7 for the eight
// keys.
INSTANTIATE_TEST_SUITE_P(
    OneGroup, QuicksortFigures,
    ::testing::Values(GroupFigures{"997 in order", Ascending(997), 496506, 997, 1, 0, 996},
                      GroupFigures{"997 equal", std::vector<uint16_t>(997, 42), 496506, 997, 1, 0,
                                   996},
                      GroupFigures{"997 reversed", Descending(997), 496008, 997, 1, 498, 498},
                      GroupFigures{"3 1 4 1 5 9 2 6", {3, 1, 4, 1, 5, 9, 2, 6}, 7, 8, 3, 4, 3}));

// Records 0 and 1 share key 2 and come out as 1, 0: the group sort does not keep input order among
// equal keys, and this pins the order it does leave.
TEST_F(GroupSortTest, EqualKeysInOneGroupComeOutThirdSecondFirst) {
    Prepare({2, 2, 1});
    SortGroups(Job);
    EXPECT_EQ(Order(), (std::vector<uint32_t>{2, 1, 0}));
}

// An input of several groups, with the compares of the sorting and of the merge counted apart.
struct MergeFigures {
    const char *What;
    std::vector<uint16_t> Keys;
    uint64_t SortCompares;
    uint64_t MergeCompares;
};

void PrintTo(const MergeFigures &f, std::ostream *os) {
    *os << f.What;
}

class MergeCounters : public GroupSortTest, public ::testing::WithParamInterface<MergeFigures> {};

TEST_P(MergeCounters, AsPublished) {
    const MergeFigures &f = GetParam();
    Prepare(f.Keys);
    SortGroups(Job);
    EXPECT_EQ(Job.GroupCount, 3u);
    // 2500 records fill two groups of 997 and leave 506 for the third.
    EXPECT_EQ(Job.GroupSizes[2], 506);
    EXPECT_EQ(Job.Figures.SortCompares, f.SortCompares);
    EXPECT_EQ(Job.Figures.MergeCompares, f.MergeCompares);
    ExpectSorted();
}

// SortCompares adds up over the groups: in order, 2 * 496506 + 506 * 505 / 2 = 1120777; reversed,
// 2 * 496008 + 127512 = 1119528. Groups already in sequence need no merge compares.
INSTANTIATE_TEST_SUITE_P(
    ThreeGroups, MergeCounters,
    ::testing::Values(MergeFigures{"2500 in order", Ascending(2500), 1120777, 0},
                      MergeFigures{"2500 reversed", Descending(2500), 1119528, 2009}));

TEST_F(GroupSortTest, EqualKeysAcrossGroupsLeaveGroupByGroup) {
    /* Group 0 holds records 0..996; record 997 starts group 1. All equal: the
    ** merge takes group 0 whole before group 1. */
    Prepare(std::vector<uint16_t>(1000, 7));
    SortGroups(Job);
    std::vector<uint32_t> order = Order();
    // Only the group each record came from is checked, not the order within it, which the group
    // sort does not keep.
    for (size_t i = 0; i < 997; i++)
        ASSERT_LT(order[i], 997u) << i;
    for (size_t i = 997; i < 1000; i++)
        ASSERT_GE(order[i], 997u) << i;
}

TEST_F(GroupSortTest, GroupOfOneRecordIsNotSorted) {
    // Record 997 is alone in group 1 and has the lowest key, 0, so the merge must still bring it
    // to the front.
    Prepare(Descending(998));
    SortGroups(Job);
    EXPECT_EQ(Job.GroupCount, 2u);
    /* The last group's counters: a single record takes no call at all. */
    EXPECT_EQ(Job.GroupCalls, 0u);
    // Group 0, 997 reversed keys, does branch; zeros here show that these counters start again
    // with each group, unlike SortCompares.
    EXPECT_EQ(Job.LeafCalls, 0);
    EXPECT_EQ(Job.LoBranches, 0);
    EXPECT_EQ(Job.HiBranches, 0);
    ExpectSorted();
}

TEST_F(GroupSortTest, ManyGroupsOfMixedKeysSortCompletely) {
    // Five groups of 997 and a sixth of 15.
    std::vector<uint16_t> keys(5000);
    uint32_t state = 12345;
    for (uint16_t &k : keys) {
        state = state * 1103515245u + 12345u;
        // The top 12 bits are used because the low bits of such a generator repeat after short
        // periods. With 300 values for 5000 records, many keys are equal, within groups and across
        // them.
        k = (uint16_t)(state >> 20) % 300;
    }
    Prepare(keys);
    SortGroups(Job);
    ExpectSorted();
}

/* The recursion-level text is the run's to show, in its messages before
** the failure, never a line on standard output, which may be a pipe the
** sorted records go to. */
TEST_F(GroupSortTest, ARecursionLevelErrorGoesToTheRunsMessages) {
    // One more than a group's 997 records, twice 997, and a count past the int range, which the %d
    // text shows as -294967296.
    const uint32_t calls[] = {998, 1994, 4000000000u};
    for (uint32_t n : calls) {
        // Clears the messages and the error mark of the round before; no tables are allocated in
        // this test, so no pointer is lost.
        memset((void *)&Job, 0, sizeof Job);
        AppendMessage(Job, "%s", "earlier");
        testing::internal::CaptureStdout();
        NoteSequenceError(Job, n);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(Job.SequenceError, 1);
        char expected[64];
        // The new text must follow the earlier message, on a line of its own, and not replace it.
        snprintf(expected, sizeof expected, "earlier\n Recursion Level Error: %d\n", (int)n);
        EXPECT_STREQ(Job.Messages, expected);
    }
}

} // namespace
