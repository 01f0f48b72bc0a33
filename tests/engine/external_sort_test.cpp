/*
** The sort past the memory budget against the sort in memory: the same job
** on the same input, with a budget small enough for many pieces, runs and
** merge passes, must give the very output, the per-group figures and the
** comparison counts of the fast engine's run in memory, on one thread and
** on four. Also: the streamed merge count against the one computed from the
** whole final order, and the ways an external sort stops.
*/
#include "engine/external_sort.h"
#include "engine/fast_engine.h"
#include "engine/key_assembler.h"
#include "engine/parallel.h"
#include "engine_fixture.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>

namespace {

/* A group's line as the report prints it. */
std::string GroupLine(const GroupFigures &g) {
    char line[128];
    snprintf(line, sizeof line,
             " Lo Branch =%5i  Hi Branch =%5i   Returns =%5i  Stack Depth =%5i\r\n", g.LoBranches,
             g.HiBranches, g.LeafCalls, (int)(g.GroupCalls - (uint32_t)g.LeafCalls));
    return line;
}

/* The group lines of a report, in their order. */
std::string GroupLinesOf(const std::string &report) {
    std::string lines;
    size_t at = 0;
    while ((at = report.find(" Lo Branch =", at)) != std::string::npos) {
        size_t end = report.find("\r\n", at);
        lines += report.substr(at, end + 2 - at);
        at = end + 2;
    }
    return lines;
}

/* The report without what differs from run to run: the date and time of the
** header, and the figures of the phase times. */
std::string MaskTimes(const std::string &report) {
    static const std::regex date("Date - [0-9/]+   Time - [0-9:]+");
    static const std::regex times("(Time:) *[0-9,]+ Clicks");
    std::string masked = std::regex_replace(report, date, "Date - D   Time - T");
    return std::regex_replace(masked, times, "$1 N Clicks");
}

/* What the sort in memory left. */
struct Reference {
    std::string Output;
    std::string Report;
    std::string Messages;
    std::string GroupLines;
    uint64_t SortCompares;
    uint64_t MergeCompares;
};

/* What an external sort left. */
struct ExternalResult {
    ExternalSortOutcome Outcome;
    std::string Output;
    std::string GroupLines;
    std::vector<int> Phases; /* the phases reported, each once in the order first seen */
    std::atomic<bool> *CancelWhenSorting = nullptr; /* set at the first report of the reading */
};

void CollectGroup(void *context, const GroupFigures &figures) {
    ((ExternalResult *)context)->GroupLines += GroupLine(figures);
}

void CollectPhase(void *context, SortPhase phase, uint64_t, uint64_t) {
    ExternalResult *result = (ExternalResult *)context;
    if (phase == SortPhase::Reading && result->CancelWhenSorting != nullptr)
        result->CancelWhenSorting->store(true);
    std::vector<int> &phases = result->Phases;
    if (std::find(phases.begin(), phases.end(), (int)phase) == phases.end())
        phases.push_back((int)phase);
}

class ExternalSortTest : public EngineTest {
  protected:
    /* The staged job on in.dat through the fast engine in memory. */
    Reference SortInMemory() {
        std::filesystem::remove(Path("out.dat"));
        std::filesystem::remove(Path("SortStat.txt"));
        Request.Statistics = true;
        Reference r;
        EXPECT_EQ(Run(), 0) << Messages;
        r.Output = ReadFile("out.dat");
        r.Report = MaskTimes(ReadFile("SortStat.txt"));
        r.Messages = Messages;
        r.GroupLines = GroupLinesOf(ReadFile("SortStat.txt"));
        r.SortCompares = Outcome.Figures.SortCompares;
        r.MergeCompares = Outcome.Figures.MergeCompares;
        return r;
    }

    /* The same job on in.dat past a budget of budget bytes, into ext.dat. */
    ExternalResult SortExternally(uint64_t budget, int threads = 4,
                                  std::atomic<bool> *cancel = nullptr) {
        ExternalResult result;
        result.CancelWhenSorting = cancel;
        ExternalSortJob job;
        job.RecordLength = Request.RecordLength;
        job.KeyCount = Request.KeyCount;
        memcpy(job.Keys, Request.Keys, sizeof job.Keys);
        job.DelimiterKind = Request.DelimiterKind;
        job.NumberBytes = Request.Stable && Request.RecordLength > 0 ? StableNumberBytes : 0;
        job.InputFd = open(Path("in.dat").c_str(), O_RDONLY | O_CLOEXEC);
        job.InputLength = std::filesystem::file_size(Path("in.dat"));
        job.OutputFd =
            open(Path("ext.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(job.InputFd, 0);
        EXPECT_GE(job.OutputFd, 0);
        std::filesystem::create_directories(Path("runs"));
        job.TemporaryDirectory = Path("runs");
        job.MemoryBudget = budget;
        SortProgressSink sink = {CollectPhase, &result};
        job.Workers = EngineWorkers{EngineThreadCount(threads), &sink, cancel};
        job.GroupSorted = CollectGroup;
        job.Context = &result;
        result.Outcome = RunExternalSort(job);
        close(job.InputFd);
        close(job.OutputFd);
        result.Output = ReadFile("ext.dat");
        return result;
    }

    /* The external sort must leave what the sort in memory leaves, on one
    ** thread and on four; returns the four-thread result. */
    ExternalResult ExpectSameAsInMemory(const std::string &what, uint64_t budget,
                                        bool throughEngine = true) {
        Reference reference = SortInMemory();
        ExternalResult result;
        for (int threads : {1, 4}) {
            SCOPED_TRACE(what + " on " + std::to_string(threads) + " threads");
            result = SortExternally(budget, threads);
            EXPECT_EQ(result.Outcome.Status, ExternalStatus::Done);
            EXPECT_EQ(result.Outcome.SortCompares, reference.SortCompares);
            EXPECT_EQ(result.Outcome.MergeCompares, reference.MergeCompares);
            EXPECT_EQ(result.GroupLines, reference.GroupLines);
            EXPECT_EQ(result.Output.size(), reference.Output.size());
            auto diff = std::mismatch(result.Output.begin(), result.Output.end(),
                                      reference.Output.begin(), reference.Output.end());
            EXPECT_TRUE(diff.first == result.Output.end() && diff.second == reference.Output.end())
                << "outputs differ from byte " << (diff.first - result.Output.begin());
            /* Nothing is left in the temporary directory. */
            EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));

            /* The program's engine with the same budget: the very run the
            ** user sees, messages, report and output. */
            if (!throughEngine)
                continue;
            std::filesystem::remove(Path("out.dat"));
            std::filesystem::remove(Path("SortStat.txt"));
            Request.MemoryBudget = budget;
            Request.TemporaryDirectory = Path("runs");
            Request.Threads = threads;
            EXPECT_EQ(RunWith(BudgetEngine), 0) << Messages;
            EXPECT_EQ(Job.External.Chosen, 1);
            EXPECT_EQ(Messages, reference.Messages);
            /* The whole report, the allocation figure and every count included. */
            EXPECT_EQ(MaskTimes(ReadFile("SortStat.txt")), reference.Report);
            EXPECT_TRUE(ReadFile("out.dat") == reference.Output) << "the output differs";
            EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
            Request.MemoryBudget = 0;
            Request.TemporaryDirectory.clear();
            Request.Threads = 0;
        }
        return result;
    }

    void StageJob(int recordLength, const std::vector<KeySpec> &keys, int kind = 0) {
        SetJob(Path("in.dat"), Path("out.dat"), recordLength, {}, 1);
        for (size_t k = 0; k < keys.size(); k++)
            Request.Keys[k] = keys[k];
        Request.KeyCount = (int)keys.size();
        Request.DelimiterKind = kind;
    }
};

enum Arrangement { Random, InOrder, Reversed, AllEqual, FewKeys };

struct FixedCase {
    const char *Name;
    int RecordLength;
    std::vector<KeySpec> Keys;
    int Records;
    Arrangement Arrange;
    uint64_t Budget;
    bool ManyPasses; /* more runs than one merge takes */
};

/* Records of random bytes, the key fields arranged as the case says: one
** of three values (FewKeys) or one value (AllEqual); in order or reversed
** by the first key's bytes as they are (the cases keep such keys ascending
** or descending text). Printable bytes for text keys, any for the others. */
std::string MakeFixedInput(const FixedCase &c, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::string> choices(3);
    for (std::string &choice : choices)
        for (int b = 0; b < c.RecordLength; b++)
            choice += (char)(' ' + (random() % 95));
    std::vector<std::string> records;
    for (int i = 0; i < c.Records; i++) {
        std::string record;
        for (int b = 0; b < c.RecordLength; b++)
            record += (char)(' ' + (random() % 95));
        for (const KeySpec &key : c.Keys)
            for (int b = key.Position - 1; b < key.Position - 1 + key.Length; b++) {
                if (c.Arrange == AllEqual)
                    record[b] = choices[0][b];
                else if (c.Arrange == FewKeys)
                    record[b] = choices[i % 3][b];
                else if (key.Type != 'c' && key.Type != 'a')
                    record[b] = (char)(random() % 256);
            }
        records.push_back(record);
    }
    if (c.Arrange == FewKeys)
        std::shuffle(records.begin(), records.end(), random);
    if (c.Arrange == InOrder || c.Arrange == Reversed) {
        const KeySpec &key = c.Keys[0];
        std::stable_sort(
            records.begin(), records.end(), [&](const std::string &a, const std::string &b) {
                return a.compare(key.Position - 1, key.Length, b, key.Position - 1, key.Length) < 0;
            });
        if (c.Arrange == Reversed)
            std::reverse(records.begin(), records.end());
    }
    std::string all;
    for (const std::string &record : records)
        all += record;
    return all;
}

void PrintTo(const FixedCase &c, std::ostream *out) {
    *out << c.Name;
}

class FixedExternal : public ExternalSortTest, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedExternal, GivesWhatTheSortInMemoryGives) {
    const FixedCase &c = GetParam();
    WriteFile("in.dat", MakeFixedInput(c, 5));
    StageJob(c.RecordLength, c.Keys);
    ExternalResult result = ExpectSameAsInMemory(c.Name, c.Budget);
    /* The budget did force what the case is about. */
    EXPECT_GT(result.Outcome.Plan.RunsWritten, 1u);
    if (c.ManyPasses) {
        EXPECT_GT(result.Outcome.Plan.MergesDone, 0u);
    }
    EXPECT_EQ(result.Phases, (std::vector<int>{(int)SortPhase::Reading, (int)SortPhase::Merging,
                                               (int)SortPhase::Writing}));
}

const uint64_t Tiny = 64 << 10; /* pieces of one group, merges of two runs */
const uint64_t Small = 3 << 20; /* pieces of several groups, merges of three runs */

INSTANTIATE_TEST_SUITE_P(
    Inputs, FixedExternal,
    ::testing::Values(
        /* Five runs: the first three are merged, the last merge takes three. */
        FixedCase{"random text keys", 100, {{1, 10, 'c', 'a'}}, 60000, Random, Small, true},
        FixedCase{"few keys, ties across runs", 16, {{3, 2, 'a', 'd'}}, 20000, FewKeys, Tiny, true},
        FixedCase{"all keys equal", 20, {{1, 10, 'a', 'a'}}, 9000, AllEqual, Tiny, true},
        FixedCase{"keys in order", 40, {{1, 10, 'a', 'a'}}, 12000, InOrder, Tiny, true},
        FixedCase{"keys reversed", 40, {{1, 10, 'a', 'a'}}, 12000, Reversed, Tiny, true},
        FixedCase{
            "a last run of one record", 12, {{1, 4, 'c', 'd'}}, 7 * 997 + 1, Random, Tiny, true},
        /* The shortest and the longest records: the run entries' fixed part
        ** (key and record number) is all of the one and little of the other. */
        FixedCase{"one-byte records", 1, {{1, 1, 'a', 'a'}}, 30000, Random, Tiny, true},
        FixedCase{"longest records", 4299, {{4290, 10, 'a', 'd'}}, 2100, Random, Tiny, false},
        FixedCase{"every type and sequence",
                  40,
                  {
                      {1, 3, 'c', 'd'},
                      {4, 2, 'u', 'a'},
                      {6, 4, 'i', 'd'},
                      {10, 4, 'f', 'a'},
                      {14, 8, 'f', 'd'},
                      {22, 2, 'i', 'a'},
                  },
                  15000,
                  Random,
                  Tiny,
                  true},
        FixedCase{"integer and float keys, few values",
                  24,
                  {{1, 2, 'u', 'd'}, {3, 8, 'f', 'a'}, {11, 4, 'i', 'a'}},
                  9000,
                  FewKeys,
                  Tiny,
                  true},
        FixedCase{"a wide key equal in its first eight bytes",
                  30,
                  {{1, 8, 'a', 'a'}, {9, 12, 'c', 'a'}},
                  8000,
                  FewKeys,
                  Tiny,
                  true},
        FixedCase{"two runs, one merge", 200, {{1, 10, 'c', 'a'}}, 15000, Random, Small, false}),
    [](const ::testing::TestParamInfo<FixedCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* The last merge cut into key ranges that threads merge side by side: the
** seams between the ranges must not show in the output or the figures. */
struct SeamCase {
    const char *Name;
    int RecordLength; /* -1: text lines */
    int Records;
    Arrangement Arrange;
    uint64_t Budget;
    uint32_t Runs; /* the runs the last merge takes, when the case is about them */
    bool Stable = false;
};

void PrintTo(const SeamCase &c, std::ostream *out) {
    *out << c.Name;
}

class SeamExternal : public ExternalSortTest, public ::testing::WithParamInterface<SeamCase> {};

TEST_P(SeamExternal, RangesMergedSideBySideGiveTheOneOrder) {
    const SeamCase &c = GetParam();
    const std::vector<KeySpec> keys = {{1, 6, 'c', 'a'}};
    if (c.RecordLength > 0) {
        WriteFile("in.dat", MakeFixedInput(FixedCase{c.Name, c.RecordLength, keys, c.Records,
                                                     c.Arrange, c.Budget, false},
                                           34));
        StageJob(c.RecordLength, keys);
        Request.Stable = c.Stable;
    } else {
        /* Lines of 1 to 60 bytes, few distinct keys: equal keys in every run
        ** and lines whose output bytes differ, so that each range's offset in
        ** the output is the sum of what comes before it. */
        std::mt19937 random(34);
        std::string input;
        for (int i = 0; i < c.Records; i++) {
            std::string line(1 + random() % 60, 'x');
            for (char &ch : line)
                ch = (char)('a' + random() % 26);
            line[0] = (char)('A' + random() % 3);
            input += line + (random() % 2 ? "\n" : "\r\n");
        }
        WriteFile("in.dat", input);
        StageJob(VariableRecordLength, keys, 2);
    }
    /* One run fits the budget of the program's engine in memory: that case
    ** is the external sort's alone. */
    ExternalResult result = ExpectSameAsInMemory(c.Name, c.Budget, c.Runs != 1);
    /* The case did cut the last merge (four threads), over the runs it is about. */
    EXPECT_GE(result.Outcome.Plan.Segments, 2u);
    if (c.Runs > 0) {
        EXPECT_EQ(result.Outcome.Plan.RunsLeft, c.Runs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SeamExternal,
    ::testing::Values(
        /* Every key equal: each split point falls inside one run of equal
        ** keys, which the runs before it give wholly to the range before. */
        SeamCase{"all keys equal across every split", 20, 40000, AllEqual, 2 << 20, 0},
        SeamCase{"three keys, ties across runs and splits", 16, 120000, FewKeys, 2 << 20, 0},
        /* A stable sort's keys end in the record's number, which the runs
        ** build again with the key. */
        SeamCase{"stable order, ties across splits", 16, 120000, FewKeys, 2 << 20, 0, true},
        /* One run: the ranges are cut from its own marks. */
        SeamCase{"one run", 30, 20000, Random, 8 << 20, 1},
        /* Runs that hold apart key ranges: most ranges take nothing of most runs. */
        SeamCase{"keys in order, empty parts", 24, 40000, InOrder, 2 << 20, 0},
        SeamCase{"keys reversed, empty parts", 24, 40000, Reversed, 2 << 20, 0},
        /* The smallest budget that still cuts the last merge. */
        SeamCase{"tiny budget", 8, 20000, Random, 400 << 10, 0},
        SeamCase{"text lines, few keys", -1, 30000, FewKeys, 2 << 20, 0}),
    [](const ::testing::TestParamInfo<SeamCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

struct TextCase {
    const char *Name;
    int Kind;
    const char *LineEnd; /* "mix": each line one of its kind's line ends */
    std::vector<KeySpec> Keys;
    int Lines;
    int Distinct;      /* 0: random keys; else the number of key values */
    int LongestLine;   /* lines are 1 to this many bytes */
    bool Unterminated; /* the last line has no line end */
    uint64_t Budget;
    bool Loose = false; /* CR (kind 2) or LF (kind 1) bytes inside the lines, as data */
};

std::string LineEndFor(const TextCase &c, std::mt19937 &random) {
    if (std::string(c.LineEnd) != "mix")
        return c.LineEnd;
    if (c.Kind == 1)
        return random() % 2 ? "\r" : "\r\n";
    if (c.Kind == 2)
        return random() % 2 ? "\n" : "\r\n";
    return "\r\n";
}

void PrintTo(const TextCase &c, std::ostream *out) {
    *out << c.Name;
}

class TextExternal : public ExternalSortTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextExternal, GivesWhatTheSortInMemoryGives) {
    const TextCase &c = GetParam();
    std::mt19937 random(9);
    std::string input;
    for (int i = 0; i < c.Lines; i++) {
        std::string line;
        int length = 1 + (int)(random() % c.LongestLine);
        if (c.Distinct > 0)
            line = std::string(1, (char)('A' + random() % c.Distinct));
        while ((int)line.size() < length)
            line += (char)('!' + random() % 94);
        line.resize(length);
        if (c.Loose)
            for (char &ch : line)
                if (random() % 8 == 0)
                    ch = c.Kind == 1 ? '\n' : '\r';
        input += line;
        if (c.Unterminated && i == c.Lines - 1)
            break;
        std::string end = LineEndFor(c, random);
        input += end;
        if (random() % 40 == 0)
            input += end; /* an empty line, which is no record */
    }
    WriteFile("in.dat", input);
    StageJob(VariableRecordLength, c.Keys, c.Kind);
    ExternalResult result = ExpectSameAsInMemory(c.Name, c.Budget);
    EXPECT_GT(result.Outcome.Plan.RunsWritten, 1u);
    EXPECT_GT(result.Outcome.Plan.MergesDone, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TextExternal,
    ::testing::Values(
        /* Buffers of 4 KiB: nearly every piece ends inside a line. */
        TextCase{
            "lf lines, small buffers", 2, "\n", {{1, 10, 'c', 'a'}}, 20000, 0, 60, false, Tiny},
        TextCase{"cr lf lines", 0, "\r\n", {{2, 3, 'a', 'd'}}, 15000, 0, 90, false, Tiny},
        TextCase{"cr lines", 1, "\r", {{1, 2, 'c', 'd'}}, 15000, 4, 40, false, Tiny},
        TextCase{"mixed cr and cr lf, last unterminated",
                 1,
                 "mix",
                 {{1, 3, 'a', 'a'}},
                 12000,
                 0,
                 50,
                 true,
                 Tiny},
        TextCase{"lines up to 512 bytes", 2, "\n", {{5, 20, 'c', 'a'}}, 6000, 0, 512, false, Tiny},
        /* Larger buffers, scanned in many stretches side by side. */
        TextCase{"many stretches, mixed line ends",
                 2,
                 "mix",
                 {{1, 2, 'c', 'a'}, {3, 4, 'a', 'd'}},
                 60000,
                 6,
                 70,
                 true,
                 2 << 20},
        TextCase{
            "many stretches, cr lf", 0, "\r\n", {{1, 6, 'c', 'a'}}, 60000, 0, 70, false, 2 << 20},
        /* An input small beside the budget whose tables are not: pass 0 in
        ** memory, the pieces counted one by one as they are read. */
        TextCase{"short lines, counted piece by piece",
                 2,
                 "\n",
                 {{1, 2, 'c', 'a'}},
                 20000,
                 0,
                 3,
                 false,
                 256 << 10},
        /* Line-end bytes that are data: a CR inside an "lf only" line, an LF
        ** inside a "cr only" one, also first and last in a line. */
        TextCase{"loose cr in lf lines",
                 2,
                 "mix",
                 {{1, 4, 'a', 'a'}},
                 30000,
                 0,
                 40,
                 true,
                 1 << 20,
                 true},
        TextCase{
            "loose lf in cr lines", 1, "mix", {{2, 3, 'c', 'd'}}, 30000, 0, 40, true, Tiny, true}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* The count of order cut into stretches, each counted on its own in
** batches as a rank of tovel-mpi counts its range: from the last places of
** every group before it and the last places of all groups below each. */
uint64_t CountInStretches(const std::vector<uint32_t> &order, uint64_t stretches, size_t batch) {
    const uint64_t count = order.size(), groups = (count + SortGroupSize - 1) / SortGroupSize;
    std::vector<uint64_t> last(groups, 0);
    for (uint64_t q = 0; q < count; q++)
        last[order[q] / SortGroupSize] = q + 1;
    std::vector<uint64_t> lowerLast(groups, 0);
    for (uint64_t g = 1; g < groups; g++)
        lowerLast[g] = std::max(lowerLast[g - 1], last[g - 1]);
    uint64_t compares = 0;
    for (uint64_t c = 0; c < stretches; c++) {
        const uint64_t first = count * c / stretches, end = count * (c + 1) / stretches;
        std::vector<uint64_t> previous(groups, 0), tree(groups + 1, 0);
        for (uint64_t q = 0; q < first; q++)
            previous[order[q] / SortGroupSize] = q + 1;
        StretchMergeCounter counter;
        BeginStretchMergeCount(counter, groups, first, previous.data(), lowerLast.data(),
                               tree.data());
        for (uint64_t at = first; at < end; at += batch) {
            std::vector<uint64_t> numbers(order.begin() + (ptrdiff_t)at,
                                          order.begin() + (ptrdiff_t)std::min(end, at + batch));
            compares += CountStretchNumbers(counter, numbers.data(), numbers.size());
        }
    }
    return compares;
}

/* The streamed count against the one from the whole final order, on final
** orders that the merge can give and on ones it never gives: it is a
** function of the sequence of groups alone. */
TEST(MergeCompareCounter, CountsWhatTheWholeOrderCounts) {
    std::mt19937 random(21);
    struct Shape {
        uint32_t Records;
        int Kind; /* 0 any order, 1 groups in turn, 2 group by group, 3 groups backwards */
    };
    for (const Shape &shape :
         {Shape{2, 0}, Shape{998, 0}, Shape{998, 3}, Shape{2500, 0}, Shape{2500, 1}, Shape{2500, 2},
          Shape{2500, 3}, Shape{20000, 0}, Shape{7 * 997 + 1, 1}, Shape{31 * 997, 0}}) {
        std::vector<uint32_t> order(shape.Records);
        for (uint32_t i = 0; i < shape.Records; i++)
            order[i] = i;
        if (shape.Kind == 0) {
            std::shuffle(order.begin(), order.end(), random);
        } else if (shape.Kind == 1) {
            std::stable_sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) {
                return a % SortGroupSize < b % SortGroupSize;
            });
        } else if (shape.Kind == 3) {
            std::reverse(order.begin(), order.end());
        }
        std::vector<uint32_t> scratch(MergeScratchEntries(shape.Records));
        EngineWorkers workers = {1, nullptr, nullptr};
        const uint64_t whole =
            CountMergeCompares(workers, order.data(), shape.Records, scratch.data());
        MergeCompareCounter counter;
        ASSERT_TRUE(BeginMergeCount(&counter, shape.Records));
        for (uint32_t r : order)
            CountMergePlace(&counter, r / SortGroupSize);
        EXPECT_EQ(counter.Compares, whole) << shape.Records << " records, kind " << shape.Kind;
        EndMergeCount(&counter);
        EXPECT_EQ(CountInStretches(order, 3, 97), whole)
            << shape.Records << " records, kind " << shape.Kind << ", in stretches";
    }
}

/* The count of segments merged side by side, added up in order, against the
** streamed count of the whole order: wherever the cuts fall (inside a run of
** one group, between equal groups, empty segments, one segment for all), on
** orders the merge gives and on any other sequence of groups. */
TEST(MergeSegmentCounter, CountsWhatTheStreamedCountCounts) {
    std::mt19937 random(34);
    for (uint32_t records : {2u, 998u, 2500u, 7u * 997u + 1u, 20000u}) {
        for (int kind = 0; kind < 4; kind++) {
            std::vector<uint32_t> order(records);
            for (uint32_t i = 0; i < records; i++)
                order[i] = i;
            if (kind == 0)
                std::shuffle(order.begin(), order.end(), random);
            else if (kind == 1)
                std::stable_sort(order.begin(), order.end(), [](uint32_t a, uint32_t b) {
                    return a % SortGroupSize < b % SortGroupSize;
                });
            else if (kind == 3)
                std::reverse(order.begin(), order.end());
            MergeCompareCounter whole;
            ASSERT_TRUE(BeginMergeCount(&whole, records));
            for (uint32_t r : order)
                CountMergePlace(&whole, r / SortGroupSize);
            for (int cutting = 0; cutting < 6; cutting++) {
                /* 1 to 16 segments; the second cutting makes every other one empty. */
                const uint32_t segments = cutting == 0 ? 1 : 1 + random() % 16;
                std::vector<uint32_t> cuts = {0, records};
                for (uint32_t c = 1; c < segments; c++)
                    cuts.push_back(cutting == 1 && c % 2 ? cuts[cuts.size() - 1]
                                                         : (uint32_t)(random() % (records + 1)));
                std::sort(cuts.begin(), cuts.end());
                std::vector<MergeSegmentCounter> counters(cuts.size() - 1);
                for (size_t c = 0; c + 1 < cuts.size(); c++) {
                    ASSERT_TRUE(BeginMergeSegment(&counters[c], records, cuts[c]));
                    for (uint32_t q = cuts[c]; q < cuts[c + 1]; q++)
                        CountSegmentPlace(&counters[c], order[q] / SortGroupSize);
                }
                uint64_t combined = 0;
                ASSERT_TRUE(CombineMergeSegments(counters.data(), counters.size(), &combined));
                EXPECT_EQ(combined, whole.Compares) << records << " records, kind " << kind << ", "
                                                    << counters.size() << " segments";
                for (MergeSegmentCounter &counter : counters)
                    EndMergeSegment(&counter);
            }
            EndMergeCount(&whole);
        }
    }
}

/* The merge's own figures for 2500 records in order and reversed. */
TEST(MergeCompareCounter, KnownCounts) {
    for (bool reversed : {false, true}) {
        MergeCompareCounter counter;
        ASSERT_TRUE(BeginMergeCount(&counter, 2500));
        for (uint32_t i = 0; i < 2500; i++)
            CountMergePlace(&counter, (reversed ? 2499 - i : i) / SortGroupSize);
        EXPECT_EQ(counter.Compares, reversed ? 2009u : 0u);
        EndMergeCount(&counter);
    }
}

/* Runs handed in already sorted, in any order of batches: the sorter
** merges them (in more than one pass when they are many) into the order of
** their keys, writes each record's bytes, and gives every record's number
** to the hook in that order; text lines keep their lengths and line ends,
** a last line without one taking the first line's. */
struct HandedBatches {
    int RecordLength;                           /* -1: text lines */
    std::vector<std::vector<uint32_t>> Batches; /* record numbers, each batch in key order */
    std::vector<std::string> Keys, Bytes;
};

ExternalHandedEntry HandedAt(const void *context, size_t i) {
    const auto *batch = (const std::pair<const HandedBatches *, size_t> *)context;
    const HandedBatches &b = *batch->first;
    const uint32_t r = b.Batches[batch->second][i];
    ExternalHandedEntry e;
    e.Key = (const unsigned char *)b.Keys[r].data();
    e.Number = r;
    e.Bytes = (const unsigned char *)b.Bytes[r].data();
    e.Length = (uint16_t)b.Bytes[r].size();
    e.End = r % 3 == 0 ? LineEndNone : LineEndCrLf;
    return e;
}

void NotePlacedNumber(void *context, uint64_t number) {
    ((std::vector<uint64_t> *)context)->push_back(number);
}

TEST_F(ExternalSortTest, RunsHandedInAreMergedInTheOrderOfTheirKeys) {
    for (int length : {12, -1}) {
        std::mt19937 random(31);
        const uint32_t count = 6000;
        HandedBatches b;
        b.RecordLength = length;
        std::vector<uint32_t> all(count);
        for (uint32_t r = 0; r < count; r++) {
            /* Keys of 2 bytes from few values, then the number in 6 bytes,
            ** as text keys end: no two alike. */
            std::string key(8, '\0');
            for (int j = 0; j < 2; j++)
                key[j] = (char)('a' + random() % 3);
            for (int j = 0; j < 6; j++)
                key[2 + j] = (char)((uint64_t)r >> (8 * (5 - j)));
            b.Keys.push_back(key);
            const size_t bytes = length > 0 ? (size_t)length : 1 + random() % 40;
            std::string record(bytes, 'x');
            for (char &ch : record)
                ch = (char)('A' + random() % 26);
            b.Bytes.push_back(record);
            all[r] = r;
        }
        std::shuffle(all.begin(), all.end(), random);
        for (uint32_t at = 0; at < count; at += 150) {
            std::vector<uint32_t> batch(all.begin() + at, all.begin() + std::min(count, at + 150));
            std::sort(batch.begin(), batch.end(),
                      [&](uint32_t x, uint32_t y) { return b.Keys[x] < b.Keys[y]; });
            b.Batches.push_back(batch);
        }
        ExternalSortJob job;
        job.RecordLength = length;
        job.KeyCount = 0;
        job.DelimiterKind = 2;
        job.InputFd = -1;
        job.InputLength = 0;
        job.OutputFd =
            open(Path("handed.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        job.TemporaryDirectory = Dir.string();
        job.MemoryBudget = Tiny; /* a fan-in of 2: merges before the last */
        job.Workers = EngineWorkers{2, nullptr, nullptr};
        job.GroupSorted = nullptr;
        std::vector<uint64_t> placed;
        job.Placed = NotePlacedNumber;
        job.Context = &placed;
        ExternalSorter *sorter = NewHandedSorter(job, 8, LineEndLf);
        ASSERT_NE(sorter, nullptr);
        for (size_t k = 0; k < b.Batches.size(); k++) {
            std::pair<const HandedBatches *, size_t> context{&b, k};
            ASSERT_EQ(ExternalWriteRun(sorter, HandedAt, &context, b.Batches[k].size()),
                      ExternalStatus::Done);
        }
        ASSERT_EQ(ExternalMergeRuns(sorter), ExternalStatus::Done);
        EXPECT_GT(ExternalPlanOf(sorter).MergesDone, 0u);
        uint64_t compares = 0;
        ASSERT_EQ(ExternalWriteOutput(sorter, &compares), ExternalStatus::Done);
        FreeExternalSorter(sorter);
        close(job.OutputFd);

        std::sort(all.begin(), all.end(),
                  [&](uint32_t x, uint32_t y) { return b.Keys[x] < b.Keys[y]; });
        std::string expected;
        for (uint32_t r : all)
            expected += b.Bytes[r] + (length > 0 ? "" : r % 3 == 0 ? "\n" : "\r\n");
        EXPECT_TRUE(ReadFile("handed.dat") == expected) << "record length " << length;
        EXPECT_EQ(placed, std::vector<uint64_t>(all.begin(), all.end()))
            << "record length " << length;
    }
}

/* The records go after what the output already holds, from where its
** descriptor stands: side by side at their offsets in a file that takes
** them, in order (one merge) in a file that is only appended to. The
** descriptor ends after the records either way. */
TEST_F(ExternalSortTest, TheOutputGoesOnFromWhereItStands) {
    FixedCase c{"", 24, {{1, 6, 'c', 'a'}}, 40000, FewKeys, 2 << 20, false};
    WriteFile("in.dat", MakeFixedInput(c, 3));
    StageJob(c.RecordLength, c.Keys);
    const Reference reference = SortInMemory();
    const std::string head = "what was there before\n";
    for (bool append : {false, true}) {
        SCOPED_TRACE(append ? "appended to" : "written at offsets");
        WriteFile("ext.dat", head);
        ExternalSortJob job;
        job.RecordLength = c.RecordLength;
        job.KeyCount = 1;
        memcpy(job.Keys, Request.Keys, sizeof job.Keys);
        job.DelimiterKind = 0;
        job.InputFd = open(Path("in.dat").c_str(), O_RDONLY | O_CLOEXEC);
        job.InputLength = std::filesystem::file_size(Path("in.dat"));
        job.OutputFd =
            open(Path("ext.dat").c_str(), O_WRONLY | O_CLOEXEC | (append ? O_APPEND : 0));
        ASSERT_GE(job.OutputFd, 0);
        ASSERT_EQ(lseek(job.OutputFd, 0, SEEK_END), (off_t)head.size());
        std::filesystem::create_directories(Path("runs"));
        job.TemporaryDirectory = Path("runs");
        job.MemoryBudget = c.Budget;
        job.Workers = EngineWorkers{4, nullptr, nullptr};
        job.GroupSorted = nullptr;
        job.Context = nullptr;
        const ExternalSortOutcome outcome = RunExternalSort(job);
        EXPECT_EQ(outcome.Status, ExternalStatus::Done);
        EXPECT_EQ(outcome.MergeCompares, reference.MergeCompares);
        EXPECT_EQ(outcome.Plan.Segments > 1, !append);
        EXPECT_EQ(lseek(job.OutputFd, 0, SEEK_CUR), (off_t)(head.size() + reference.Output.size()));
        close(job.InputFd);
        close(job.OutputFd);
        EXPECT_TRUE(ReadFile("ext.dat") == head + reference.Output) << "the output differs";
    }
}

TEST_F(ExternalSortTest, CancelStopsBeforeTheOutput) {
    FixedCase c{"", 50, {{1, 8, 'a', 'a'}}, 20000, Random, Tiny, true};
    WriteFile("in.dat", MakeFixedInput(c, 1));
    StageJob(c.RecordLength, c.Keys);
    std::atomic<bool> cancel{false};
    ExternalResult result = SortExternally(Tiny, 4, &cancel);
    EXPECT_EQ(result.Outcome.Status, ExternalStatus::Canceled);
    EXPECT_EQ(result.Output, "");
    EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
}

TEST_F(ExternalSortTest, InputShorterThanCountedIsAReadFailure) {
    FixedCase c{"", 20, {{1, 8, 'a', 'a'}}, 5000, Random, Tiny, true};
    WriteFile("in.dat", MakeFixedInput(c, 2));
    StageJob(c.RecordLength, c.Keys);
    ExternalSortJob job;
    job.RecordLength = 20;
    job.KeyCount = 1;
    job.Keys[0] = c.Keys[0];
    job.DelimiterKind = 0;
    job.InputFd = open(Path("in.dat").c_str(), O_RDONLY | O_CLOEXEC);
    job.InputLength = 20 * 6000; /* more than the file holds */
    job.OutputFd = open(Path("ext.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    job.TemporaryDirectory = Dir.string();
    job.MemoryBudget = Tiny;
    job.Workers = EngineWorkers{2, nullptr, nullptr};
    job.GroupSorted = nullptr;
    job.Context = nullptr;
    ExternalSortOutcome outcome = RunExternalSort(job);
    close(job.InputFd);
    close(job.OutputFd);
    EXPECT_EQ(outcome.Status, ExternalStatus::ReadFailed);
    EXPECT_EQ(ReadFile("ext.dat"), "");
}

/* A temporary file system that fills up: the file size limit makes every
** write past it fail as a full disk does. */
TEST_F(ExternalSortTest, FullTemporaryDiskIsReported) {
    FixedCase c{"", 100, {{1, 10, 'a', 'a'}}, 20000, Random, Tiny, true};
    WriteFile("in.dat", MakeFixedInput(c, 3));
    StageJob(c.RecordLength, c.Keys);
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 300 << 10; /* less than one merged run */
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    ExternalResult result = SortExternally(Tiny);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result.Outcome.Status, ExternalStatus::TemporaryFull);
    EXPECT_EQ(result.Output, "");
    EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
}

/* Hundreds of runs take a few file descriptors: a low limit on open files
** does not stop a sort in many runs. */
TEST_F(ExternalSortTest, ManyRunsTakeFewDescriptors) {
    FixedCase c{"", 12, {{1, 6, 'c', 'a'}}, 300 * 997, Random, Tiny, true};
    WriteFile("in.dat", MakeFixedInput(c, 6));
    StageJob(c.RecordLength, c.Keys);
    Reference reference = SortInMemory();
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit few = old;
    few.rlim_cur = 40;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    ExternalResult result = SortExternally(Tiny, 2);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(result.Outcome.Status, ExternalStatus::Done);
    EXPECT_EQ(result.Outcome.Plan.RunsWritten, 300u);
    EXPECT_TRUE(result.Output == reference.Output);
    EXPECT_EQ(result.Outcome.MergeCompares, reference.MergeCompares);
}

TEST_F(ExternalSortTest, MissingTemporaryDirectoryIsReported) {
    FixedCase c{"", 20, {{1, 8, 'a', 'a'}}, 3000, Random, Tiny, true};
    WriteFile("in.dat", MakeFixedInput(c, 4));
    StageJob(c.RecordLength, c.Keys);
    std::filesystem::create_directories(Path("runs"));
    std::filesystem::remove(Path("runs"));
    ExternalSortJob job;
    job.RecordLength = 20;
    job.KeyCount = 1;
    job.Keys[0] = c.Keys[0];
    job.DelimiterKind = 0;
    job.InputFd = open(Path("in.dat").c_str(), O_RDONLY | O_CLOEXEC);
    job.InputLength = 20 * 3000;
    job.OutputFd = open(Path("ext.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    job.TemporaryDirectory = Path("runs");
    job.MemoryBudget = Tiny;
    job.Workers = EngineWorkers{2, nullptr, nullptr};
    job.GroupSorted = nullptr;
    job.Context = nullptr;
    ExternalSortOutcome outcome = RunExternalSort(job);
    close(job.InputFd);
    close(job.OutputFd);
    EXPECT_EQ(outcome.Status, ExternalStatus::TemporaryFailed);
}

/* The program's engine past the budget, when a step fails or the run is
** canceled: the message says why, and an earlier output stays as it was. */
class BudgetEngineRun : public ExternalSortTest {
  protected:
    void SetUp() override {
        ExternalSortTest::SetUp();
        FixedCase c{"", 100, {{1, 10, 'a', 'a'}}, 20000, Random, Tiny, true};
        WriteFile("in.dat", MakeFixedInput(c, 8));
        WriteFile("out.dat", "the earlier output");
        StageJob(c.RecordLength, c.Keys);
        std::filesystem::create_directories(Path("runs"));
        Request.MemoryBudget = Tiny;
        Request.TemporaryDirectory = Path("runs");
    }
};

TEST_F(BudgetEngineRun, SmallInputStaysInMemoryWithTheDefaultBudget) {
    Request.MemoryBudget = 0;
    EXPECT_EQ(RunWith(BudgetEngine), 0) << Messages;
    EXPECT_EQ(Job.External.Chosen, 0);
    Request.MemoryBudget = Tiny;
    EXPECT_EQ(RunWith(BudgetEngine), 0) << Messages;
    EXPECT_EQ(Job.External.Chosen, 1);
}

TEST_F(BudgetEngineRun, FullTemporaryDiskIsAClearFailure) {
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 300 << 10;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int result = RunWith(BudgetEngine);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Messages, "\n Could NOT Write Temporary File in: " + Path("runs") +
                            " - Disk Full!\n" + Closing);
    EXPECT_EQ(ReadFile("out.dat"), "the earlier output");
    EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
    /* The report of a failed interactive run is empty; of a batch run it
    ** holds the messages. */
    EXPECT_EQ(ReadFile("SortStat.txt").find("Number of Sort Compares"), std::string::npos);
}

TEST_F(BudgetEngineRun, TemporaryFilesGoWhereTheRunIsTold) {
    struct Case {
        const char *Directory; /* the request's */
        const char *Tmpdir;    /* TMPDIR, or null for none */
        std::string Named;     /* the directory the failure names, "" when the run sorts */
    };
    const char *oldTmpdir = getenv("TMPDIR");
    const std::string saved = oldTmpdir != nullptr ? oldTmpdir : "";
    for (const Case &c :
         {Case{"missing", "runs", Path("missing")}, Case{"", "missing-tmp", "missing-tmp"},
          Case{"", "runs", ""}, Case{"", nullptr, ""}}) {
        Request.TemporaryDirectory = c.Directory[0] != '\0' ? Path(c.Directory) : "";
        if (c.Tmpdir != nullptr)
            setenv("TMPDIR", c.Tmpdir, 1);
        else
            unsetenv("TMPDIR");
        int result = RunWith(BudgetEngine);
        SCOPED_TRACE(std::string(c.Directory) + " / " + (c.Tmpdir ? c.Tmpdir : "(no TMPDIR)"));
        if (c.Named.empty()) {
            EXPECT_EQ(result, 0) << Messages;
            EXPECT_TRUE(ReadFile("out.dat") != "the earlier output");
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(Messages,
                      "\n Could NOT Write Temporary File in: " + c.Named + "!\n" + Closing);
        }
    }
    if (oldTmpdir != nullptr)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

void CancelAtFirstReport(void *context, SortPhase, uint64_t, uint64_t) {
    ((std::atomic<bool> *)context)->store(true);
}

TEST_F(BudgetEngineRun, CanceledRunLeavesTheEarlierOutput) {
    for (int kind : {0, 1}) {
        if (kind == 1) {
            /* Text lines, read in pieces from pass 0 on. */
            std::string lines;
            for (int i = 0; i < 20000; i++)
                lines += std::to_string((i * 7919) % 20000) + " line\n";
            WriteFile("in.dat", lines);
            StageJob(VariableRecordLength, {{1, 5, 'c', 'a'}}, 2);
            Request.MemoryBudget = Tiny;
            Request.TemporaryDirectory = Path("runs");
        }
        std::atomic<bool> cancel{false};
        SortProgressSink sink = {CancelAtFirstReport, &cancel};
        Request.Progress = &sink;
        Request.Cancel = &cancel;
        EXPECT_EQ(RunWith(BudgetEngine), 1);
        EXPECT_EQ(Outcome.Status, SortStatus::Canceled);
        EXPECT_EQ(Job.External.Chosen, 1);
        EXPECT_EQ(ReadFile("out.dat"), "the earlier output");
        EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
        Request.Progress = nullptr;
        Request.Cancel = nullptr;
    }
}

/* Pass 0 in pieces finds the scan's errors as the scan of the whole file does. */
TEST_F(ExternalSortTest, PassZeroFindsTheScansErrors) {
    struct Case {
        int Kind;
        std::string Input;
        ExternalStatus Status;
    };
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += "line " + std::to_string(i) + "\r\n";
    for (const Case &c :
         {Case{0, lines + "a\rb\r\n", ExternalStatus::DelimiterError},
          Case{0, lines + std::string(513, 'x') + "\r\n", ExternalStatus::LineTooLong},
          Case{2, std::string(600, 'y') + "\n" + lines, ExternalStatus::LineTooLong},
          Case{0, lines + "tail\r", ExternalStatus::DelimiterError}}) {
        WriteFile("in.dat", c.Input);
        StageJob(VariableRecordLength, {{1, 4, 'c', 'a'}}, c.Kind);
        ExternalResult result = SortExternally(Tiny);
        EXPECT_EQ(result.Outcome.Status, c.Status) << c.Input.substr(c.Input.size() - 20);
        EXPECT_EQ(result.Output, "");
    }
}

} // namespace
