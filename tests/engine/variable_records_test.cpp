/*
** Variable-length runs: the three delimiter kinds, line ends inside records,
** the length limit, the key checks against the longest record, and the input
** order of records whose keys are equal.
*/
#include "engine_fixture.h"

#include <algorithm>
#include <random>

namespace {

// Shared by the tests below. Each hands its text and a delimiter kind to RunLines, then reads the
// result, Messages and out.txt.
class VariableRun : public EngineTest {
  protected:
    // The old out.txt is removed first, so an output found afterwards, or its absence, belongs to
    // this run; tests that call this twice depend on it. The job gets the bare names because the
    // expected messages quote "in.txt" as given.
    int RunLines(const std::string &input, int kind, std::initializer_list<KeySpec> keys) {
        WriteFile("in.txt", input);
        std::filesystem::remove(Path("out.txt"));
        Request.DelimiterKind = kind;
        SetJob("in.txt", "out.txt", -1, keys);
        return Run();
    }
};

// An empty Message marks a run that must succeed. When Message is set, Output is not looked at.
struct ScanCase {
    const char *What;
    std::string Input;
    int Kind;
    std::string Output;  /* expected output of a successful run */
    std::string Message; /* or the failure message before the closing line */
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name in place of its raw
// bytes.
void PrintTo(const ScanCase &c, std::ostream *os) {
    *os << c.What;
}

class DelimiterKinds : public VariableRun, public ::testing::WithParamInterface<ScanCase> {};

// The key is the first byte alone, so a row's expected order follows from the first character of
// each line. The input file must come through unchanged whether the run succeeds or fails.
TEST_P(DelimiterKinds, Scan) {
    const ScanCase &c = GetParam();
    int result = RunLines(c.Input, c.Kind, {Key(1, 1)});
    if (c.Message.empty()) {
        ASSERT_EQ(result, 0) << Messages;
        EXPECT_EQ(ReadFile("out.txt"), c.Output);
    } else {
        EXPECT_EQ(result, 1);
        std::string text = Messages;
        EXPECT_NE(text.find(c.Message), std::string::npos) << text;
        // The reason may stand anywhere in the text, but the closing line has to be the last thing
        // said.
        EXPECT_EQ(text.substr(text.size() - Closing.size()), Closing);
    }
    EXPECT_EQ(ReadFile("in.txt"), c.Input);
}

// The spelling has to match what the run writes, since the text is searched for byte by byte.
const std::string Delimiter = "\n Record Delimeter Error in: in.txt!\n";
const std::string FewerThanTwo = "\n Only ONE Record in File - No Need to Sort!\n";

// A row's kind decides what ends a line: 0 takes CR LF only, 1 takes CR with or without LF, 2
// takes LF with or without one CR before it. An unended last line borrows the first line's end:
// under kind 2, "b\r\nc\na" gives "a\r\nb\r\nc\n", where a gains CR LF while c keeps its LF.
INSTANTIATE_TEST_SUITE_P(
    Table, DelimiterKinds,
    ::testing::Values(
        ScanCase{"kind 0 crlf", "b\r\na\r\n", 0, "a\r\nb\r\n", ""},
        ScanCase{"kind 0 empty line is no record", "b\r\n\r\na\r\n", 0, "a\r\nb\r\n", ""},
        ScanCase{"kind 0 lone cr", "b\ra\r\n", 0, "", Delimiter},
        ScanCase{"kind 0 cr at end", "b\r\na\r", 0, "", Delimiter},
        /* The bytes after the last line end are a record, ended like the first line. */
        ScanCase{"kind 0 no final delimiter", "b\r\na", 0, "a\r\nb\r\n", ""},
        ScanCase{"kind 0 lone lf is a delimiter error", "b\nx\r\na\r\n", 0, "", Delimiter},
        ScanCase{"kind 0 lf file is a delimiter error", "\nb\na\n", 0, "", Delimiter},
        ScanCase{"kind 0 single line without end", "b", 0, "", FewerThanTwo},
        ScanCase{"kind 1 crlf", "b\r\na\r\n", 1, "a\r\nb\r\n", ""},
        ScanCase{"kind 1 cr only", "b\ra\r", 1, "a\rb\r", ""},
        ScanCase{"kind 1 no final delimiter", "b\r\na", 1, "a\r\nb\r\n", ""},
        ScanCase{"kind 1 cr at the end of the file", "b\ra", 1, "a\rb\r", ""},
        ScanCase{"kind 1 lf inside a line is data", "bx\ny\ra\r", 1, "a\rbx\ny\r", ""},
        ScanCase{"kind 2 lf only", "b\na\n", 2, "a\nb\n", ""},
        ScanCase{"kind 2 crlf lines lose no byte", "bb\r\naa\r\nc\r\n", 2, "aa\r\nbb\r\nc\r\n", ""},
        ScanCase{"kind 2 cr inside a line is data", "z\rz\r\nab\n", 2, "ab\nz\rz\r\n", ""},
        ScanCase{"kind 2 two crs before lf: the first is data", "b\r\r\na\n", 2, "a\nb\r\r\n", ""},
        ScanCase{"kind 2 empty lines", "\n\r\nb\n\na\n", 2, "a\nb\n", ""},
        ScanCase{"kind 2 every line keeps its own end", "c\r\nb\na\r\n", 2, "a\r\nb\nc\r\n", ""},
        ScanCase{"kind 2 last line takes the first line's end", "b\r\nc\na", 2, "a\r\nb\r\nc\n",
                 ""},
        ScanCase{"kind 2 cr at the end of the file is data", "b\na\r", 2, "a\r\nb\n", ""},
        ScanCase{"byte ff is data", "b\xff\r\na\xff\r\n", 0, "a\xff\r\nb\xff\r\n", ""},
        /* No records at all: the no-records message, not a key check that
        ** blamed the keys (it once said "Postion in Key 1: ..."). */
        ScanCase{"only empty lines", "\r\n\r\n", 0, "",
                 "\nin.txt File is Empty - No Records to Sort!\n"},
        ScanCase{"only empty lines, lf only", "\n\n\r\n", 2, "",
                 "\nin.txt File is Empty - No Records to Sort!\n"}));

// The limit counts the record without its line end: 512 bytes plus CR LF pass, and the length
// reported is 512.
TEST_F(VariableRun, LineOf512BytesIsAcceptedAnd513Refused) {
    std::string ok(512, 'q');
    ASSERT_EQ(RunLines(ok + "\r\na\r\n", 0, {Key(1, 1)}), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), "a\r\n" + ok + "\r\n");
    EXPECT_EQ(Messages, "\n Longest Variable Record Length  = 512\n");

    EXPECT_EQ(RunLines(std::string(513, 'q') + "\r\na\r\n", 0, {Key(1, 1)}), 1);
    EXPECT_EQ(Messages, "\n Found Record Length > 512 Bytes in: in.txt!\n" + Closing);
    EXPECT_FALSE(Exists("out.txt"));
}

// With a longest record of 20, a key may start at 20 but not at 21, and position plus length may
// reach 28 (20 + 8) but not 29 (20 + 9).
TEST_F(VariableRun, KeysAreCheckedAgainstTheLongestRecord) {
    std::string input = std::string(20, 'x') + "\r\nshort\r\n";
    ASSERT_EQ(RunLines(input, 0, {Key(20, 8)}), 0) << Messages;

    // Changing one letter of the second key's title shows that each message uses its own key's
    // title. Both bad keys are reported in one run, and the third, which fits, adds nothing.
    Request.KeyTitles[1][0] = 'Q';
    EXPECT_EQ(RunLines(input, 0, {Key(21, 1), Key(20, 9), Key(1, 1)}), 1);
    EXPECT_EQ(Messages, "\n Longest Variable Record Length  = 20\n"
                        "\n Postion in Key 1: Key > Variable Record Length!\n"
                        "\n Postion + Length in Qey 2: Key > Variable Record Length!\n" +
                            Closing);
    EXPECT_FALSE(Exists("out.txt"));
}

// Type 'c' ignores case here, so abc9 and ABC0 tie. Descending order swaps the groups but not the
// lines within them: x1 still precedes x2.
TEST_F(VariableRun, EqualKeysKeepInputOrderInBothSequences) {
    for (char sequence : {'a', 'd'}) {
        ASSERT_EQ(RunLines("x1\r\nx2\r\nabc9\r\nABC0\r\n", 0, {Key(1, 1, 'c', sequence)}), 0);
        EXPECT_EQ(ReadFile("out.txt"), sequence == 'a' ? "abc9\r\nABC0\r\nx1\r\nx2\r\n"
                                                       : "x1\r\nx2\r\nabc9\r\nABC0\r\n");
    }
}

TEST_F(VariableRun, TiesKeepInputOrderAcrossManyGroups) {
    // A fixed seed gives the same lines on every run.
    std::mt19937 random(5);
    std::vector<std::string> lines;
    std::string input;
    for (int i = 0; i < 5000; i++) {
        // Five letters make three groups once case is ignored, and the number appended makes each
        // line unique, so any swap among ties shows.
        std::string line(1, "ABCab"[random() % 5]);
        line += std::to_string(i); /* not operator+: a false -Wrestrict at -O3 */
        lines.push_back(line);
        input += line + "\n";
    }
    ASSERT_EQ(RunLines(input, 2, {Key(1, 1, 'c', 'd')}), 0) << Messages;
    // The strict comparison is false both ways for equal letters, so the stable sort leaves them
    // in input order and serves as the reference.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string &x, const std::string &y) {
        return toupper(x[0]) > toupper(y[0]);
    });
    std::string expected;
    for (const std::string &line : lines)
        expected += line + "\n";
    EXPECT_EQ(ReadFile("out.txt"), expected);
}

// The missing third byte of AB reads as 0, below the character '0'. Both inputs start in the wrong
// order, so treating the two lines as equal would keep that order and fail.
TEST_F(VariableRun, ShortLinesReadAsPaddedWithZeros) {
    ASSERT_EQ(RunLines("AB0\nAB\n", 2, {Key(1, 3, 'a', 'a')}), 0);
    EXPECT_EQ(ReadFile("out.txt"), "AB\nAB0\n");
    ASSERT_EQ(RunLines("AB\nAB0\n", 2, {Key(1, 3, 'a', 'd')}), 0);
    EXPECT_EQ(ReadFile("out.txt"), "AB0\nAB\n");
}

TEST_F(VariableRun, MessagesNeverOutgrowTheirBuffer) {
    /* All six keys fail both tests and carry the longest titles. */
    for (int k = 0; k < MaxKeys; k++) {
        memset(Request.KeyTitles[k], 'T', KeyTitleSize - 1);
        Request.KeyTitles[k][KeyTitleSize - 1] = '\0';
    }
    // A report directory that does not exist adds one more message ahead of the key errors.
    Request.ReportDirectory = "/no/such/directory/for/the/report";
    Request.Statistics = true;
    WriteFile("in.txt", "a\nb\n");
    Request.DelimiterKind = 2;
    SetJob("in.txt", "out.txt", -1,
           {Key(50, 9), Key(50, 9), Key(50, 9), Key(50, 9), Key(50, 9), Key(50, 9)}, 1);
    EXPECT_EQ(Run(), 1);
    std::string text = Messages;
    // Strictly less leaves room for the terminating NUL. Only the first message and the closing
    // line are pinned; what lies between is not compared.
    EXPECT_LT(text.size(), SortMessagesCapacity);
    const std::string report = "\n Could NOT Open Sort Statistics File: \\SortStat.txt!\n";
    EXPECT_EQ(text.substr(0, report.size()), report);
    EXPECT_EQ(text.substr(text.size() - Closing.size()), Closing) << "the closing line stays";
}

// An unlisted kind such as 7 is not refused: CR LF lines still sort and keep their ends.
TEST_F(VariableRun, DelimiterKindsOutsideTheThreeWorkAsBoth) {
    ASSERT_EQ(RunLines("b\r\na\r\n", 7, {Key(1, 1)}), 0);
    EXPECT_EQ(ReadFile("out.txt"), "a\r\nb\r\n");
}

} // namespace
