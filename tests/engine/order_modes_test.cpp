/*
** The order modes against GNU sort in the C locale: --stable (sort -s),
** --unique (sort -u), --check (sort -c, with -u for strict order) and
** --merge (sort -m -s), for text lines and fixed records, on the literal
** engine, the fast one and the one past the memory budget. Fixed records
** here end in a line feed, so that GNU sort reads each one as a line, and
** the field separator '|' never occurs, so that its field 1 is the whole
** record and a key at byte P of L bytes is -k1.P,1.(P+L-1).
*/
#include "engine_fixture.h"

#include "common/messages.h"
#include "engine/record_walk.h"

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace {

enum class Way { Literal, Fast, PastBudget };

const char *WayName(Way way) {
    return way == Way::Literal ? "literal" : way == Way::Fast ? "fast" : "past the budget";
}

/* Whether GNU sort can be run here to compare with. */
bool HaveGnuSort() {
    return std::system("sort --version 2>/dev/null | grep -q GNU") == 0;
}

/* Lines of 2,500 records with many equal keys: two letters from a small
** alphabet, then the record's number so that every record differs; text
** lines vary in length. Fixed records are 10 bytes, line feed included. */
std::string Records(bool text, unsigned seed, int count = 2500) {
    std::mt19937 random(seed);
    std::string all;
    for (int i = 0; i < count; i++) {
        char line[32];
        snprintf(line, sizeof line, "%c%c%07d", "abcAB"[random() % 5], "xyz"[random() % 3], i);
        std::string record = line;
        if (text)
            record.resize(2 + random() % 7);
        all += record + "\n";
    }
    return all;
}

struct ModeCase {
    const char *What;
    bool Text;
    std::vector<KeySpec> Keys;
    bool Stable, Unique;
    const char *GnuOptions; /* besides LC_ALL=C and -t'|' */
};

void PrintTo(const ModeCase &c, std::ostream *os) {
    *os << c.What;
}

class OrderModes : public EngineTest {
  protected:
    void SetModeJob(const ModeCase &c, const std::string &input) {
        WriteFile("in.txt", input);
        Request.DelimiterKind = DelimiterLfOnly;
        Request.InputPath = Path("in.txt");
        Request.OutputPath = Path("out.txt");
        Request.RecordLength = c.Text ? VariableRecordLength : 10;
        Request.KeyCount = (int32_t)c.Keys.size();
        for (size_t k = 0; k < c.Keys.size(); k++)
            Request.Keys[k] = c.Keys[k];
        Request.Stable = c.Stable;
        Request.Unique = c.Unique;
    }

    int RunWay(Way way) {
        if (way == Way::PastBudget) {
            Request.MemoryBudget = 64 << 10;
            Request.TemporaryDirectory = Dir.string();
            const int result = RunWith(BudgetEngine);
            if (Job.RecordCount > 100) {
                EXPECT_EQ(Job.External.Chosen, 1) << "the run stayed in memory";
            }
            return result;
        }
        return RunWith(way == Way::Literal ? LiteralEngine : FastEngine);
    }

    /* GNU sort's output for the options over the named files. */
    std::string Gnu(const std::string &options, const std::string &files) {
        const std::string line = "cd '" + Dir.string() + "' && LC_ALL=C sort -t'|' " + options +
                                 " " + files + " > gnu.txt";
        EXPECT_EQ(std::system(line.c_str()), 0) << line;
        return ReadFile("gnu.txt");
    }
};

const ModeCase ModeCases[] = {
    {"text, stable", true, {Key(1, 1, 'a')}, true, false, "-s -k1.1,1.1"},
    {"text, stable, two keys",
     true,
     {Key(2, 1, 'a'), Key(1, 1, 'a', 'd')},
     true,
     false,
     "-s -k1.2,1.2 -k1.1,1.1r"},
    {"text, stable, descending", true, {Key(1, 2, 'a', 'd')}, true, false, "-s -k1.1,1.2r"},
    {"text, unique", true, {Key(1, 1, 'a')}, false, true, "-u -k1.1,1.1"},
    {"text, unique, folded case", true, {Key(1, 1, 'c')}, false, true, "-u -f -k1.1,1.1"},
    {"text, unique by two bytes", true, {Key(1, 2, 'a', 'd')}, false, true, "-u -k1.1,1.2r"},
    {"fixed, stable", false, {Key(1, 1, 'a')}, true, false, "-s -k1.1,1.1"},
    {"fixed, stable, two keys",
     false,
     {Key(2, 1, 'a'), Key(1, 1, 'a', 'd')},
     true,
     false,
     "-s -k1.2,1.2 -k1.1,1.1r"},
    {"fixed, stable, folded", false, {Key(1, 2, 'c', 'd')}, true, false, "-s -k1.1,1.2fr"},
    {"fixed, unique", false, {Key(1, 1, 'a')}, false, true, "-u -k1.1,1.1"},
    {"fixed, unique, stable too", false, {Key(2, 1, 'a', 'd')}, true, true, "-s -u -k1.2,1.2r"},
};

class OrderModesAgainstGnu : public OrderModes,
                             public ::testing::WithParamInterface<std::tuple<ModeCase, Way>> {};

TEST_P(OrderModesAgainstGnu, OutputIsGnuSorts) {
    if (!HaveGnuSort())
        GTEST_SKIP() << "GNU sort is not installed";
    const ModeCase &c = std::get<0>(GetParam());
    const Way way = std::get<1>(GetParam());
    const std::string input = Records(c.Text, 7);
    SetModeJob(c, input);
    ASSERT_EQ(RunWay(way), 0) << WayName(way) << ": " << Messages;
    const std::string expected = Gnu(c.GnuOptions, "in.txt");
    EXPECT_EQ(ReadFile("out.txt"), expected) << WayName(way);
    if (c.Unique) {
        const auto lines = [](const std::string &s) {
            return std::count(s.begin(), s.end(), '\n');
        };
        EXPECT_EQ(Outcome.DuplicatesDropped, (uint64_t)(lines(input) - lines(expected)));
        EXPECT_GT(Outcome.DuplicatesDropped, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderModesAgainstGnu,
                         ::testing::Combine(::testing::ValuesIn(ModeCases),
                                            ::testing::Values(Way::Literal, Way::Fast,
                                                              Way::PastBudget)));

/* ---- Stable order, the report and the program's own order ---------------- */

TEST_F(OrderModes, StableRunReportsStableAndItsOwnFigures) {
    const ModeCase c = {"fixed", false, {Key(1, 1, 'a')}, false, false, ""};
    SetModeJob(c, Records(false, 3));
    Request.Statistics = true;
    ASSERT_EQ(Run(), 0) << Messages;
    const std::string plain = ReadFile("SortStat.txt");
    const SortFigures own = Outcome.Figures;
    Request.Stable = true;
    ASSERT_EQ(Run(), 0) << Messages;
    const std::string stable = ReadFile("SortStat.txt");
    EXPECT_EQ(plain.find("Stable"), std::string::npos);
    EXPECT_NE(stable.find("\r\n   Stable\r\n"), std::string::npos) << stable;
    /* The number after each key is counted in the memory the run used. */
    EXPECT_EQ(Outcome.Figures.AllocatedMemory,
              own.AllocatedMemory + StableNumberBytes * Outcome.Figures.RecordCount);
}

TEST_F(OrderModes, WithoutStableTheProgramsOwnOrderStays) {
    /* Equal keys: the fast engine's order without --stable is the literal
    ** one's, and --stable's is input order, which differs from it here. */
    const ModeCase c = {"fixed", false, {Key(1, 1, 'a')}, false, false, ""};
    SetModeJob(c, Records(false, 11));
    ASSERT_EQ(RunWith(LiteralEngine), 0) << Messages;
    const std::string literal = ReadFile("out.txt");
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), literal);
    Request.Stable = true;
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_NE(ReadFile("out.txt"), literal);
}

TEST_F(OrderModes, UniqueKeepsEmptyLinesAsOneRecord) {
    SetModeJob({"text", true, {Key(1, 1, 'a')}, false, true, ""}, "b\n\na\n\nb\r\n\na\n");
    Request.KeepEmptyLines = true;
    for (Way way : {Way::Literal, Way::Fast}) {
        ASSERT_EQ(RunWay(way), 0) << Messages;
        EXPECT_EQ(ReadFile("out.txt"), "\na\nb\n") << WayName(way);
        EXPECT_EQ(Outcome.DuplicatesDropped, 4u);
    }
}

TEST_F(OrderModes, UniqueKeepsOneEmptyLineBesideASingleRecord) {
    SetModeJob({"text", true, {Key(1, 1, 'a')}, false, true, ""}, "\n\nb\n\n");
    Request.KeepEmptyLines = true;
    Request.CopyFewRecords = true;
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), "\nb\n");
    EXPECT_EQ(Outcome.DuplicatesDropped, 2u);
}

/* A line that begins with an LF after one that ends in a lone CR ("cr only"),
** and an unended last line that ends in a CR ("lf only", first line end LF):
** next to each other in the sorted order they read back as other lines, so
** --unique fails rather than lose a byte, and leaves the earlier output. */
TEST_F(OrderModes, UniqueRefusesLinesThatJoinTheirNeighbours) {
    struct Joined {
        int Kind;
        const char *Input;
        char Sequence;
    };
    for (const Joined &j : {Joined{DelimiterCrOnly, "a\rc\r\n\nb\r", 'd'},
                            Joined{DelimiterLfOnly, "b\nc\na\r", 'a'}}) {
        WriteFile("out.txt", "earlier\n");
        SetModeJob({"joined", true, {Key(1, 1, 'a', j.Sequence)}, false, true, ""}, j.Input);
        Request.DelimiterKind = j.Kind;
        for (Way way : {Way::Literal, Way::Fast}) {
            EXPECT_EQ(RunWay(way), 1) << j.Kind << " " << WayName(way);
            EXPECT_NE(Messages.find("Sorted Lines Join"), std::string::npos) << Messages;
            EXPECT_EQ(ReadFile("out.txt"), "earlier\n");
        }
    }
    /* Without such lines the same kinds are taken as they are. */
    SetModeJob({"plain", true, {Key(1, 1, 'a')}, false, true, ""}, "c\ra\r\nb\ra\r");
    Request.DelimiterKind = DelimiterCrOnly;
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), "a\r\nb\rc\r");
}

/* ---- The check -------------------------------------------------------------- */

struct CheckCase {
    const char *What;
    bool Text;
    const char *Input;
    bool Unique;
    uint64_t DisorderAt; /* 0: in order */
};

void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.What;
}

class OrderCheck : public OrderModes, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(OrderCheck, FindsTheFirstDisorderAsGnuSortDoes) {
    const CheckCase &c = GetParam();
    SetModeJob({"check", c.Text, {Key(1, 1, 'a')}, false, c.Unique, ""}, c.Input);
    const SortOutcome outcome = RunOrderCheck(Request);
    ASSERT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
    EXPECT_EQ(outcome.DisorderAt, c.DisorderAt);
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
    if (!HaveGnuSort())
        return;
    /* GNU sort compares whole lines where the keys are equal unless told -s
    ** or -u; Tovel's check, like its merge, compares the keys alone. */
    const std::string line = "cd '" + Dir.string() + "' && LC_ALL=C sort -c -t'|' -k1.1,1.1 " +
                             (c.Unique ? "-u " : "-s ") + "in.txt 2> gnu.txt";
    const int status = std::system(line.c_str());
    EXPECT_EQ(WEXITSTATUS(status), c.DisorderAt == 0 ? 0 : 1);
    if (c.DisorderAt != 0) {
        EXPECT_NE(ReadFile("gnu.txt").find("in.txt:" + std::to_string(c.DisorderAt) + ":"),
                  std::string::npos)
            << ReadFile("gnu.txt");
    }
}

const CheckCase CheckCases[] = {
    {"text in order", true, "a1\nb2\nb1\nc\n", false, 0},
    {"text equal keys, strict", true, "a1\nb2\nb1\nc\n", true, 3},
    {"text out of order", true, "a\nc\nb\nd\n", false, 3},
    {"text, last line unended", true, "a\nb\na", false, 3},
    {"text, first pair", true, "b\na\n", false, 2},
    {"fixed in order", false, "a00000001\na00000000\nb00000000\n", false, 0},
    {"fixed equal keys, strict", false, "a00000001\na00000000\nb00000000\n", true, 2},
    {"fixed out of order", false, "a00000001\nc00000000\nb00000000\n", false, 3},
};

INSTANTIATE_TEST_SUITE_P(Cases, OrderCheck, ::testing::ValuesIn(CheckCases));

TEST_F(OrderModes, CheckCountsEmptyLinesInTheLineNumber) {
    SetModeJob({"check", true, {Key(1, 1, 'a')}, false, false, ""}, "a\n\nc\n\n\nb\n");
    EXPECT_EQ(RunOrderCheck(Request).DisorderAt, 6u);
    /* Kept, an empty line after a record is out of order itself. */
    Request.KeepEmptyLines = true;
    EXPECT_EQ(RunOrderCheck(Request).DisorderAt, 2u);
}

TEST_F(OrderModes, CheckOfWhatTheSortWroteAlwaysPasses) {
    for (bool text : {true, false}) {
        SetModeJob({"sorted", text, {Key(2, 1, 'c', 'd'), Key(1, 2, 'a')}, false, false, ""},
                   Records(text, 5));
        ASSERT_EQ(Run(), 0) << Messages;
        Request.InputPath = Path("out.txt");
        EXPECT_EQ(RunOrderCheck(Request).DisorderAt, 0u) << (text ? "text" : "fixed");
    }
}

TEST_F(OrderModes, CheckTellsHowFarItIs) {
    std::string ordered;
    for (int i = 0; i < 40000; i++)
        ordered += std::string(1, (char)('a' + i * 26 / 40000)) + "line\n";
    SetModeJob({"check", true, {Key(1, 1, 'a')}, false, false, ""}, ordered);
    struct Seen {
        std::vector<std::pair<uint64_t, uint64_t>> Reports;
        static void Report(void *context, SortPhase phase, uint64_t done, uint64_t total) {
            EXPECT_EQ(phase, SortPhase::Reading);
            ((Seen *)context)->Reports.push_back({done, total});
        }
    } seen;
    const SortProgressSink sink = {Seen::Report, &seen};
    Request.Progress = &sink;
    ASSERT_EQ(RunOrderCheck(Request).Status, SortStatus::Sorted);
    const uint64_t size = std::filesystem::file_size(Path("in.txt"));
    ASSERT_FALSE(seen.Reports.empty());
    EXPECT_EQ(seen.Reports.back(), std::make_pair(size, size));
}

TEST_F(OrderModes, CheckTellsAnUnreadableOrMalformedInput) {
    SetModeJob({"check", false, {Key(1, 1, 'a')}, false, false, ""}, "a00000001\nb0000");
    SortOutcome outcome = RunOrderCheck(Request);
    EXPECT_EQ(outcome.Status, SortStatus::Failed);
    EXPECT_NE(outcome.Messages.find(SizeNotMultipleText), std::string::npos);
    Request.InputPath = Path("missing.txt");
    outcome = RunOrderCheck(Request);
    EXPECT_EQ(outcome.Status, SortStatus::Failed);
    EXPECT_EQ(outcome.OpenError, ENOENT);
}

/* ---- The merge ---------------------------------------------------------------- */

class OrderMerge : public OrderModes,
                   public ::testing::WithParamInterface<std::tuple<bool, Way>> {};

TEST_P(OrderMerge, MergesSortedPartsAsGnuSortDoes) {
    if (!HaveGnuSort())
        GTEST_SKIP() << "GNU sort is not installed";
    const bool text = std::get<0>(GetParam());
    const Way way = std::get<1>(GetParam());
    /* Five parts, each sorted by GNU sort; the last line of one unended. */
    std::string names;
    for (int p = 0; p < 5; p++) {
        /* Built by appends: gcc 12 takes "p" + std::string&& for an
        ** overlapping copy (-Wrestrict) in a release build. */
        std::string name = "p";
        name += std::to_string(p);
        name += ".txt";
        WriteFile("raw.txt", Records(text, 20 + p, 400 + 100 * p));
        WriteFile(name, Gnu("-s -k1.1,1.2", "raw.txt"));
        names += " " + name;
    }
    if (text) {
        std::string part = ReadFile("p2.txt");
        part.pop_back();
        WriteFile("p2.txt", part);
    }
    SetModeJob({"merge", text, {Key(1, 2, 'a')}, false, false, ""}, "");
    Request.InputPath = Path("p0.txt");
    for (int p = 1; p < 5; p++)
        Request.MoreInputs.push_back(Path(std::string("p").append(std::to_string(p)) + ".txt"));
    Request.Merge = true;
    if (way == Way::PastBudget)
        Request.MemoryBudget = 64 << 10; /* two runs a merge: more than one pass */
    const SortOutcome outcome = way == Way::Literal ? RunSortLiteral(Request) : RunSort(Request);
    ASSERT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
    std::string expected = Gnu("-m -s -k1.1,1.2", names);
    EXPECT_EQ(ReadFile("out.txt"), expected) << WayName(way);
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderMerge,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Way::Literal, Way::Fast,
                                                              Way::PastBudget)));

TEST_F(OrderModes, MergeNamesThePartOutOfOrderAndWritesNothing) {
    WriteFile("out.txt", "earlier\n");
    WriteFile("a.txt", "a\nc\n");
    WriteFile("b.txt", "a\nd\nb\n");
    SetModeJob({"merge", true, {Key(1, 1, 'a')}, false, false, ""}, "a\nb\n");
    Request.MoreInputs = {Path("a.txt"), Path("b.txt")};
    Request.Merge = true;
    const SortOutcome outcome = RunSort(Request);
    EXPECT_EQ(outcome.Status, SortStatus::Failed);
    EXPECT_EQ(outcome.DisorderInput, Path("b.txt"));
    EXPECT_EQ(outcome.DisorderAt, 3u);
    EXPECT_NE(outcome.Messages.find(Path("b.txt") + ":3: disorder"), std::string::npos)
        << outcome.Messages;
    EXPECT_EQ(ReadFile("out.txt"), "earlier\n");
}

TEST_F(OrderModes, MergeWithUniqueAndKeptEmptyLines) {
    WriteFile("a.txt", "a1\n\nb1\nc1\n");
    WriteFile("b.txt", "\na2\nb2\r\n");
    SetModeJob({"merge", true, {Key(1, 1, 'a')}, false, true, ""}, "");
    Request.InputPath = Path("a.txt");
    Request.MoreInputs = {Path("b.txt")};
    Request.Merge = true;
    Request.KeepEmptyLines = true;
    for (bool literal : {false, true}) {
        const SortOutcome outcome = literal ? RunSortLiteral(Request) : RunSort(Request);
        ASSERT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
        /* One empty line of the two, and the first of each key, by input. */
        EXPECT_EQ(ReadFile("out.txt"), "\na1\nb1\nc1\n");
        EXPECT_EQ(outcome.DuplicatesDropped, 3u);
    }
}

TEST_F(OrderModes, SeveralInputsWithoutMergeAreSortedTogether) {
    WriteFile("a.txt", "d\nb"); /* an unended last line ends, as its own line */
    WriteFile("b.txt", "c\na\n");
    SetModeJob({"join", true, {Key(1, 1, 'a')}, true, false, ""}, "e\n");
    Request.MoreInputs = {Path("a.txt"), Path("b.txt")};
    for (Way way : {Way::Literal, Way::Fast, Way::PastBudget}) {
        ASSERT_EQ(RunWay(way), 0) << Messages;
        EXPECT_EQ(ReadFile("out.txt"), "a\nb\nc\nd\ne\n") << WayName(way);
    }
}

TEST_F(OrderModes, SeveralFixedInputsMustEachHoldWholeRecords) {
    WriteFile("a.dat", "a00000001\nb0000");
    SetModeJob({"join", false, {Key(1, 1, 'a')}, false, false, ""}, "c00000001\n");
    Request.MoreInputs = {Path("a.dat")};
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(Messages.find(Path("a.dat")), std::string::npos) << Messages;
}

/* ---- Line ends of every kind ------------------------------------------------- */

/* Lines with the ends a kind reads, data bytes that are line-end bytes to it
** elsewhere (an LF under "cr only", a CR under "lf only"), empty lines, and
** the last line unended. No line begins with an LF under "cr only" nor ends
** in a CR under "lf only": next to another line in the sorted order it
** would join that line's end, and the output would read as other lines. */
std::string LinesOfKind(int kind, unsigned seed, int count) {
    std::mt19937 random(seed);
    const char *data = kind == DelimiterCrOnly   ? "ab\nB"
                       : kind == DelimiterLfOnly ? "ab\rB"
                                                 : "abB";
    std::string all;
    for (int i = 0; i < count; i++) {
        const int length = (int)(random() % 4);
        for (int b = 0; b < length; b++)
            all += data[random() % strlen(data)];
        /* After a line that ends in a CR alone, an LF would end it again. */
        if (kind == DelimiterCrOnly && length > 0 && all[all.size() - (size_t)length] == '\n')
            all[all.size() - (size_t)length] = 'a';
        if (length > 0 && all.back() == '\r' && kind == DelimiterLfOnly)
            all += 'x'; /* a CR just before the LF would be its line end */
        if (i + 1 == count)
            break;
        const bool crlf = kind == DelimiterBothCrLf || random() % 2 == 0;
        all += crlf ? "\r\n" : kind == DelimiterCrOnly ? "\r" : "\n";
    }
    return all;
}

class OrderModesKinds : public OrderModes, public ::testing::WithParamInterface<int> {};

TEST_P(OrderModesKinds, CheckUniqueAndMergeAgreeWithTheSort) {
    const int kind = GetParam();
    std::string parts[3];
    for (int p = 0; p < 3; p++) {
        parts[p] = LinesOfKind(kind, 40 + p, 900);
        WriteFile("part" + std::to_string(p) + ".txt", parts[p]);
    }
    SetModeJob({"kinds", true, {Key(1, 2, 'c', 'd'), Key(3, 1, 'a')}, true, false, ""}, "");
    Request.DelimiterKind = kind;
    Request.KeepEmptyLines = true;
    /* Each part sorted, and checked in order: strictly only without equal keys. */
    for (int p = 0; p < 3; p++) {
        Request.InputPath = Path("part" + std::to_string(p) + ".txt");
        Request.OutputPath = Path("sorted" + std::to_string(p) + ".txt");
        ASSERT_EQ(Run(), 0) << Messages;
        Request.InputPath = Request.OutputPath;
        EXPECT_EQ(RunOrderCheck(Request).DisorderAt, 0u);
        Request.Unique = true;
        EXPECT_NE(RunOrderCheck(Request).DisorderAt, 0u) << "900 short lines hold equal keys";
        Request.Unique = false;
    }
    /* The merge of the sorted parts is the stable sort of the parts together. */
    Request.InputPath = Path("part0.txt");
    Request.MoreInputs = {Path("part1.txt"), Path("part2.txt")};
    Request.OutputPath = Path("together.txt");
    ASSERT_EQ(Run(), 0) << Messages;
    Request.InputPath = Path("sorted0.txt");
    Request.MoreInputs = {Path("sorted1.txt"), Path("sorted2.txt")};
    Request.OutputPath = Path("merged.txt");
    Request.Merge = true;
    SortOutcome merged = RunSort(Request);
    ASSERT_EQ(merged.Status, SortStatus::Sorted) << merged.Messages;
    EXPECT_EQ(ReadFile("merged.txt"), ReadFile("together.txt"));
    /* Unique: strictly in order, and as many records fewer as it says. */
    Request.Merge = false;
    Request.Unique = true;
    Request.OutputPath = Path("unique.txt");
    ASSERT_EQ(Run(), 0) << Messages;
    Request.InputPath = Path("unique.txt");
    Request.MoreInputs.clear();
    EXPECT_EQ(RunOrderCheck(Request).DisorderAt, 0u);
    Request.Unique = false;
    Request.InputPath = Path("together.txt");
    uint64_t all = 0, kept = 0;
    WalkJob walk;
    walk.RecordLength = VariableRecordLength;
    walk.DelimiterKind = kind;
    walk.KeepEmptyLines = true;
    walk.Fields = KeyFields{Request.Keys, Request.KeyCount};
    int error = 0;
    for (const char *name : {"together.txt", "unique.txt"}) {
        const int fd = open(Path(name).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint64_t &count = std::string(name) == "unique.txt" ? kept : all;
        EXPECT_EQ(WalkRecords(walk, fd, &error, [&](const WalkedRecord &) { return ++count > 0; }),
                  WalkResult::Done);
        close(fd);
    }
    EXPECT_EQ(all - kept, Outcome.DuplicatesDropped);
    EXPECT_GT(Outcome.DuplicatesDropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OrderModesKinds,
                         ::testing::Values(DelimiterBothCrLf, DelimiterCrOnly, DelimiterLfOnly));

} // namespace
