/*
** What the shell asks of a run besides its job: empty lines kept (before or
** after the records, with their own line ends) or counted, an input of too
** few records passed through, and the input and output as streams (pipes),
** on the literal engine, the fast one and the one past the memory budget.
*/
#include "engine_fixture.h"

#include "common/messages.h"

#include <algorithm>
#include <fcntl.h>
#include <thread>

namespace {

/* The three ways a run may go. */
enum class Way { Literal, Fast, PastBudget };

const char *WayName(Way way) {
    return way == Way::Literal ? "literal" : way == Way::Fast ? "fast" : "past the budget";
}

/* Lines with 2,000 records (or as many as asked) and empty lines among
** them, some CR LF. */
std::string ManyLinesWithEmptyOnes(int records = 2000) {
    std::string all;
    for (int i = 0; i < records; i++) {
        char key[16];
        snprintf(key, sizeof key, "%05d", (i * 7919) % 2003);
        all += key;
        all += i % 3 == 0 ? "\r\n" : "\n";
        if (i % 7 == 0)
            all += i % 2 == 0 ? "\n" : "\r\n";
    }
    return all;
}

class ShellAdditions : public EngineTest {
  protected:
    /* Run with the way's engine; past the budget means a budget so small
    ** that the runs go to temporary files. */
    int RunWay(Way way) {
        if (way == Way::PastBudget) {
            Request.MemoryBudget = 64 << 10;
            if (Request.TemporaryDirectory.empty())
                Request.TemporaryDirectory = Dir.string();
            int result = RunWith(BudgetEngine);
            if (result == 0 && Job.VariableLength && Job.RecordCount > 100) {
                EXPECT_EQ(Job.External.Chosen, 1) << "the run stayed in memory";
            }
            return result;
        }
        return RunWith(way == Way::Literal ? LiteralEngine : FastEngine);
    }

    void TextJob(const std::string &input, char sequence) {
        WriteFile("in.txt", input);
        Request.DelimiterKind = DelimiterLfOnly;
        SetJob(Path("in.txt"), Path("out.txt"), VariableRecordLength, {Key(1, 5, 'a', sequence)});
    }
};

/* ---- Empty lines ---------------------------------------------------------- */

struct EmptyCase {
    const char *What;
    const char *Input;
    char Sequence;
    bool Keep;
    const char *Output;
    uint64_t LeftOut;
};

void PrintTo(const EmptyCase &c, std::ostream *os) {
    *os << c.What;
}

const EmptyCase EmptyCases[] = {
    {"left out, ascending", "b\r\n\nA\n\r\nc\n\n", 'a', false, "A\nb\r\nc\n", 3},
    {"left out, descending", "b\r\n\nA\n\r\nc\n\n", 'd', false, "c\nb\r\nA\n", 3},
    {"kept before, own ends", "b\r\n\nA\n\r\nc\n\n", 'a', true, "\n\r\n\nA\nb\r\nc\n", 0},
    {"kept after, own ends", "b\r\n\nA\n\r\nc\n\n", 'd', true, "c\nb\r\nA\n\n\r\n\n", 0},
    {"kept, a last line without a line end", "\nz\ny", 'a', true, "\ny\nz\n", 0},
    {"none to leave out", "b\na\n", 'a', false, "a\nb\n", 0},
    /* A line of blanks is a record, and a key beyond a short line reads
    ** zeros: both still sort after a kept empty line. */
    {"blanks and short lines stay records", "  \n\nx\n", 'a', true, "\n  \nx\n", 0},
};

class EmptyLines : public ShellAdditions,
                   public ::testing::WithParamInterface<std::tuple<EmptyCase, Way>> {};

TEST_P(EmptyLines, AreLeftOutAndCountedOrKeptInPlace) {
    const EmptyCase &c = std::get<0>(GetParam());
    TextJob(c.Input, c.Sequence);
    Request.KeepEmptyLines = c.Keep;
    Request.CountEmptyLines = true;
    ASSERT_EQ(RunWay(std::get<1>(GetParam())), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), c.Output);
    EXPECT_EQ(Outcome.EmptyLinesLeftOut, c.LeftOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyLines,
                         ::testing::Combine(::testing::ValuesIn(EmptyCases),
                                            ::testing::Values(Way::Literal, Way::Fast,
                                                              Way::PastBudget)));

/* Many lines, in memory and past the budget: kept empty lines stand at the
** start (or the end) in input order, and the rest is the sort without
** them. */
TEST_F(ShellAdditions, KeptEmptyLinesSurroundTheSortOnEveryEngine) {
    /* Past 1 MiB, lines also straddle the reads of the empty-line passes. */
    for (int records : {2000, 200000}) {
        const std::string input = ManyLinesWithEmptyOnes(records);
        std::string empties;
        uint64_t count = 0;
        for (size_t at = 0; at < input.size();) {
            size_t lf = input.find('\n', at);
            std::string line = input.substr(at, lf + 1 - at);
            if (line == "\n" || line == "\r\n") {
                empties += line;
                count++;
            }
            at = lf + 1;
        }
        ASSERT_GT(count, 200u);
        for (char sequence : {'a', 'd'}) {
            TextJob(input, sequence);
            Request.CountEmptyLines = true;
            ASSERT_EQ(RunWith(LiteralEngine), 0) << Messages;
            const std::string without = ReadFile("out.txt");
            EXPECT_EQ(Outcome.EmptyLinesLeftOut, count);
            for (Way way : {Way::Literal, Way::Fast, Way::PastBudget}) {
                Request.KeepEmptyLines = true;
                ASSERT_EQ(RunWay(way), 0) << WayName(way) << Messages;
                const std::string got = ReadFile("out.txt");
                const std::string expected =
                    sequence == 'a' ? empties + without : without + empties;
                EXPECT_TRUE(got == expected) << WayName(way) << ", " << sequence << ": "
                                             << got.size() << " bytes for " << expected.size();
                EXPECT_EQ(Outcome.EmptyLinesLeftOut, 0u);
                Request.KeepEmptyLines = false;
                Request.MemoryBudget = 0;
            }
        }
    }
}

/* ---- The header ----------------------------------------------------------- */

/* The first N lines, empty ones too, go out first as they stand; the empty
** lines after them are left out, or kept and sorted. Under NUL-ended lines
** a '|' of the texts stands for the NUL. */
struct HeaderCase {
    const char *What;
    int Kind;
    uint64_t Lines;
    const char *Input;
    char Sequence;
    bool Keep;
    const char *Output;
    uint64_t LeftOut;
};

void PrintTo(const HeaderCase &c, std::ostream *os) {
    *os << c.What;
}

const HeaderCase HeaderCases[] = {
    {"empty line inside", DelimiterLfOnly, 3, "h1\n\nh3\nc\n\nb\na\n", 'a', false,
     "h1\n\nh3\na\nb\nc\n", 1},
    {"empty lines after it kept first", DelimiterLfOnly, 3, "h1\n\nh3\nc\n\nb\na\n\n", 'a', true,
     "h1\n\nh3\n\n\na\nb\nc\n", 0},
    {"empty lines after it kept last", DelimiterLfOnly, 3, "h1\n\nh3\nc\n\nb\na\n", 'd', true,
     "h1\n\nh3\nc\nb\na\n\n", 0},
    {"only empty lines in it", DelimiterLfOnly, 2, "\n\nb\n\na\n", 'a', false, "\n\na\nb\n", 1},
    {"an empty first line", DelimiterLfOnly, 2, "\nzz\nb\na\n", 'a', true, "\nzz\na\nb\n", 0},
    {"longer than the file", DelimiterLfOnly, 9, "b\n\na\n", 'a', true, "b\n\na\n", 0},
    {"the whole file, last line unended", DelimiterLfOnly, 3, "b\n\na", 'a', false, "b\n\na\n", 0},
    {"none", DelimiterLfOnly, 0, "b\n\na\n", 'a', true, "\na\nb\n", 0},
    {"CR LF lines", DelimiterLfOnly, 2, "h\r\n\r\nb\r\n\r\na\r\n", 'a', true,
     "h\r\n\r\n\r\na\r\nb\r\n", 0},
    {"mixed line ends", DelimiterLfOnly, 2, "h\r\n\nz\r\ny\n", 'a', false, "h\r\n\ny\nz\r\n", 0},
    {"CR lines", DelimiterCrOnly, 2, "h\r\rb\r\ra\r", 'a', false, "h\r\ra\rb\r", 1},
    {"NUL-ended lines", DelimiterNul, 2, "h||b||a|", 'a', true, "h|||a|b|", 0},
};

class HeaderLines : public ShellAdditions,
                    public ::testing::WithParamInterface<std::tuple<HeaderCase, Way>> {};

TEST_P(HeaderLines, GoFirstAsTheyStandAndTheRestSorts) {
    const HeaderCase &c = std::get<0>(GetParam());
    auto bytes = [&](std::string text) {
        if (c.Kind == DelimiterNul)
            std::replace(text.begin(), text.end(), '|', '\0');
        return text;
    };
    TextJob(bytes(c.Input), c.Sequence);
    Request.DelimiterKind = c.Kind;
    Request.Forms.HeaderLines = c.Lines;
    Request.KeepEmptyLines = c.Keep;
    Request.CountEmptyLines = true;
    ASSERT_EQ(RunWay(std::get<1>(GetParam())), 0) << Messages;
    EXPECT_EQ(ReadFile("out.txt"), bytes(c.Output));
    EXPECT_EQ(Outcome.EmptyLinesLeftOut, c.LeftOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderLines,
                         ::testing::Combine(::testing::ValuesIn(HeaderCases),
                                            ::testing::Values(Way::Literal, Way::Fast,
                                                              Way::PastBudget)));

/* Many lines past the budget: a header with empty lines among its 100
** lines stands first, the kept empty lines after it next, then the sort. */
TEST_F(ShellAdditions, HeaderWithEmptyLinesPastTheBudget) {
    const std::string input = ManyLinesWithEmptyOnes(20000);
    size_t at = 0;
    for (int line = 0; line < 100; line++)
        at = input.find('\n', at) + 1;
    const std::string header = input.substr(0, at);
    ASSERT_NE(header.find("\n\n"), std::string::npos);
    TextJob(input.substr(at), 'a');
    Request.KeepEmptyLines = true;
    ASSERT_EQ(RunWay(Way::Fast), 0) << Messages;
    const std::string rest = ReadFile("out.txt");
    for (Way way : {Way::Literal, Way::Fast, Way::PastBudget}) {
        TextJob(input, 'a');
        Request.KeepEmptyLines = true;
        Request.Forms.HeaderLines = 100;
        ASSERT_EQ(RunWay(way), 0) << WayName(way) << Messages;
        EXPECT_TRUE(ReadFile("out.txt") == header + rest) << WayName(way);
        Request.MemoryBudget = 0;
    }
}

/* ---- Too few records ------------------------------------------------------ */

struct FewCase {
    const char *What;
    int RecordLength; /* VariableRecordLength for text */
    const char *Input;
    bool Keep;
    const char *Output; /* null: the input as it is */
};

void PrintTo(const FewCase &c, std::ostream *os) {
    *os << c.What;
}

const FewCase FewCases[] = {
    {"fixed, no byte", 4, "", false, nullptr},
    {"fixed, one record", 4, "abcd", false, nullptr},
    {"text, no byte", VariableRecordLength, "", false, nullptr},
    {"text, one line without a line end", VariableRecordLength, "zz", false, nullptr},
    {"text, one line and empty ones", VariableRecordLength, "\nzz\r\n\n", false, nullptr},
    {"text, only empty lines", VariableRecordLength, "\n\n", false, nullptr},
    {"text, one empty line kept", VariableRecordLength, "\n", true, nullptr},
    {"text, one line and kept empty ones", VariableRecordLength, "zz\r\n\n\r\n", true,
     "\n\r\nzz\r\n"},
};

class FewRecords : public ShellAdditions,
                   public ::testing::WithParamInterface<std::tuple<FewCase, Way>> {};

TEST_P(FewRecords, PassThroughAsTheInputWhenAsked) {
    const FewCase &c = std::get<0>(GetParam());
    WriteFile("in.txt", c.Input);
    Request.DelimiterKind = DelimiterLfOnly;
    SetJob(Path("in.txt"), Path("out.txt"), c.RecordLength, {Key(2, 3, 'a', 'a')});
    Request.KeepEmptyLines = c.Keep;
    /* As the program has always done: no sort, no output. */
    EXPECT_EQ(RunWay(std::get<1>(GetParam())), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
    EXPECT_FALSE(Outcome.FewRecordsCopied);

    Request.CopyFewRecords = true;
    Request.CountEmptyLines = true;
    ASSERT_EQ(RunWay(std::get<1>(GetParam())), 0) << Messages;
    EXPECT_TRUE(Outcome.FewRecordsCopied);
    EXPECT_EQ(Outcome.EmptyLinesLeftOut, 0u) << "the copy left nothing out";
    EXPECT_EQ(ReadFile("out.txt"), c.Output != nullptr ? c.Output : c.Input);
    EXPECT_NE(Messages.find(RunOnlyOneRecordText), std::string::npos) << Messages;
}

INSTANTIATE_TEST_SUITE_P(Cases, FewRecords,
                         ::testing::Combine(::testing::ValuesIn(FewCases),
                                            ::testing::Values(Way::Literal, Way::Fast,
                                                              Way::PastBudget)));

/* ---- Streams -------------------------------------------------------------- */

/* A pipe fed with bytes by a thread of its own. */
struct FedPipe {
    int Read = -1;
    std::thread Feeder;
    explicit FedPipe(const std::string &bytes) {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        Read = fds[0];
        const int write = fds[1];
        Feeder = std::thread([write, bytes] {
            for (size_t at = 0; at < bytes.size();) {
                ssize_t n =
                    ::write(write, bytes.data() + at, std::min<size_t>(4096, bytes.size() - at));
                if (n <= 0)
                    break;
                at += (size_t)n;
            }
            close(write);
        });
    }
    ~FedPipe() {
        if (Feeder.joinable())
            Feeder.join();
        if (Read >= 0)
            close(Read);
    }
};

/* A pipe drained into Bytes by a thread of its own. */
struct DrainedPipe {
    int Write = -1;
    std::string Bytes;
    std::thread Drainer;
    DrainedPipe() {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        Write = fds[1];
        const int read = fds[0];
        Drainer = std::thread([this, read] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(read, buffer, sizeof buffer)) > 0)
                Bytes.append(buffer, (size_t)n);
            close(read);
        });
    }
    /* Close the writing end and wait for every byte. */
    std::string Finish() {
        if (Write >= 0)
            close(Write);
        Write = -1;
        if (Drainer.joinable())
            Drainer.join();
        return Bytes;
    }
    ~DrainedPipe() { Finish(); }
};

class Streams : public ShellAdditions, public ::testing::WithParamInterface<Way> {};

TEST_P(Streams, PipeInAndOutGivesTheFileSort) {
    for (int recordLength : {VariableRecordLength, 8}) {
        std::string input = ManyLinesWithEmptyOnes();
        if (recordLength == 8)
            input = FixedRecords({"d2", "a9", "c1", "b4", "a1"}, 8) + input.substr(0, 8 * 300);
        TextJob(input, 'a');
        Request.RecordLength = recordLength;
        ASSERT_EQ(RunWith(LiteralEngine), 0) << Messages;
        const std::string expected = ReadFile("out.txt");
        std::filesystem::remove(Path("out.txt"));
        std::filesystem::remove(Path("in.txt"));

        std::filesystem::create_directory(Path("tmp"));
        {
            FedPipe in(input);
            DrainedPipe out;
            Request.InputPath = "-";
            Request.OutputPath = "-";
            Request.InputDescriptor = in.Read;
            Request.OutputDescriptor = out.Write;
            Request.TemporaryDirectory = Path("tmp");
            EXPECT_EQ(RunWay(GetParam()), 0) << Messages;
            EXPECT_TRUE(out.Finish() == expected) << "length " << out.Bytes.size();
        }
        /* The copies had no name and left nothing; no file "-" was made. */
        EXPECT_FALSE(std::filesystem::exists(Path("-")));
        EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
        std::filesystem::remove(Path("tmp"));
        Request.InputDescriptor = Request.OutputDescriptor = -1;
        Request.TemporaryDirectory.clear();
        Request.MemoryBudget = 0;
    }
}

/* A run that fails writes nothing to the output stream, and says why with
** the name the user gave. */
TEST_P(Streams, AFailedRunWritesNothingToTheStream) {
    FedPipe in(FixedRecords({"b", "a", "c"}, 4) + "xy");
    DrainedPipe out;
    SetJob("-", "-", 4, {Key(1, 2)});
    Request.InputDescriptor = in.Read;
    Request.OutputDescriptor = out.Write;
    EXPECT_EQ(RunWay(GetParam()), 1);
    EXPECT_EQ(out.Finish(), "");
    EXPECT_NE(Messages.find(SizeNotMultipleText), std::string::npos) << Messages;
}

/* A closed descriptor is a failed run, never a sort of nothing said to be
** done: the copy of the input would take its number and read itself. */
TEST_F(ShellAdditions, AClosedDescriptorFailsTheRun) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    close(fds[1]);
    WriteFile("in.txt", "b\na\n");
    SetJob("-", Path("out.txt"), VariableRecordLength, {Key(1, 1)});
    Request.DelimiterKind = DelimiterLfOnly;
    Request.CopyFewRecords = true;
    Request.InputDescriptor = fds[0];
    EXPECT_EQ(Run(), 1);
    EXPECT_NE(Messages.find("Could NOT Read Input File: -!"), std::string::npos) << Messages;
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));

    SetJob(Path("in.txt"), "-", VariableRecordLength, {Key(1, 1)});
    Request.InputDescriptor = -1;
    Request.OutputDescriptor = fds[1];
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(ReadFile("in.txt"), "b\na\n");
}

/* Bytes read from a stream reach the progress sink while their total is
** still unknown. */
TEST_F(ShellAdditions, ReadingAStreamReportsTheBytesSoFar) {
    struct Seen {
        uint64_t Bytes = 0;
    } seen;
    SortProgressSink sink = {[](void *context, SortPhase phase, uint64_t done, uint64_t total) {
                                 if (phase == SortPhase::Reading && total == ProgressTotalUnknown)
                                     ((Seen *)context)->Bytes = done;
                             },
                             &seen};
    const std::string input(3 << 20, 'x');
    std::string lines;
    for (size_t i = 0; i < input.size() / 64; i++)
        lines += input.substr(0, 63) + "\n";
    FedPipe in(lines);
    SetJob("-", Path("out.txt"), VariableRecordLength, {Key(1, 4)});
    Request.DelimiterKind = DelimiterLfOnly;
    Request.InputDescriptor = in.Read;
    Request.Progress = &sink;
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_GT(seen.Bytes, 0u);
    EXPECT_LE(seen.Bytes, lines.size());
    EXPECT_EQ(ReadFile("out.txt").size(), lines.size());
}

INSTANTIATE_TEST_SUITE_P(Ways, Streams,
                         ::testing::Values(Way::Literal, Way::Fast, Way::PastBudget));

} // namespace
