/*
** build/tovel's order modes at the shell: --stable, --unique, --check and
** --merge with their short forms, several --input options, what each says
** on standard error and the exit codes, the misuses refused as bad usage,
** and the modes named by --help and offered by the completion.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <map>

namespace {

// Each test writes its inputs into the temporary directory and starts the real program there, so
// plain file names such as in.txt are found and a default output would land beside them. The
// captured streams go to dot files in the same directory.
class OrderModesShell : public TempDirTest {
  protected:
    RunResult Start(const std::vector<std::string> &args) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"));
    }

    /* Text lines sorted by their first byte. */
    std::vector<std::string> TextArgs(const std::string &action, const std::string &input) {
        // The key reads start, length, type. Type a compares the bytes as they are, while c, used
        // further down, folds case. Tests append further options to the returned list, even a
        // second --input, so options after these must still be accepted.
        return {action, "--input", input, "--record-length", "variable", "--key", "1,1,a"};
    }
};

/* ---- Misuse ------------------------------------------------------------------ */

struct MisuseCase {
    std::vector<std::string> Args;
    const char *Said;
};

// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside MisuseCase.
// A failing case then shows its command line instead of raw bytes.
void PrintTo(const MisuseCase &c, std::ostream *os) {
    for (const std::string &a : c.Args)
        *os << a << ' ';
}

class OrderModesMisuse : public OrderModesShell,
                         public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(OrderModesMisuse, IsBadUsageSaidOnOneLine) {
    // Both inputs exist on purpose: --check also exits with 2 for a file it cannot open, and that
    // must not be mistaken for the refusal being tested.
    WriteFile("in.txt", "b\na\n");
    WriteFile("in2.txt", "c\n");
    const MisuseCase &c = GetParam();
    RunResult r = Start(c.Args);
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find(c.Said), std::string::npos) << r.Err;
    // Exactly one line feed means the refusal is a single line, with no usage text after it.
    EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("inSrt.txt")));
}

// A complete and valid set of fields. A case adds only the options that are wrong, so the refusal
// can come from nothing else.
const std::vector<std::string> Fields = {"--input",  "in.txt", "--record-length",
                                         "variable", "--key",  "1,1"};

// The options in front come first, then the fields: With({"--check", "-m"}) gives --check -m
// --input in.txt --record-length variable --key 1,1. A case with --input in2.txt in front
// therefore ends up with two inputs. The first parameter is a copy, so it can be extended and
// returned.
std::vector<std::string> With(std::vector<std::string> front,
                              const std::vector<std::string> &back = Fields) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// The messages quote the option as it was typed, '-u' or '--unique', so both spellings appear.
// Short options cannot be joined, hence the case of -su. The last case brings its own fields
// because the usual ones describe text lines, for which --keep-empty-lines is allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderModesMisuse,
    ::testing::Values(
        MisuseCase{With({"--check", "--output", "o.txt"}), "--check writes no output"},
        MisuseCase{With({"--check", "--input", "in2.txt"}), "--check takes one --input"},
        MisuseCase{With({"--check", "--statistics"}), "--check writes no report"},
        MisuseCase{With({"-c", "--stable"}), "'--stable' belongs with --sort"},
        MisuseCase{With({"--check", "-m"}), "'--merge' belongs with --sort"},
        MisuseCase{With({"--save", "--stable"}), "'--stable' belongs with --sort"},
        MisuseCase{With({"--save", "-u"}), "'-u' belongs with --sort or --check"},
        MisuseCase{With({"--save", "--input", "in2.txt"}), "'--input' is given more than once"},
        MisuseCase{{"--list", "--merge"}, "'--merge' belongs with --sort"},
        MisuseCase{{"sales_b", "--unique"}, "'--unique' belongs with --sort or --check"},
        MisuseCase{{"--stable"}, "no action given"},
        MisuseCase{{"-su", "--sort"}, "unknown option '-su'"},
        MisuseCase{With({"--check", "--keep-empty-lines"},
                        {"--input", "in.txt", "--record-length", "2", "--key", "1,1"}),
                   "--keep-empty-lines is for text lines"}));

/* ---- --check -------------------------------------------------------------------- */

TEST_F(OrderModesShell, CheckExitCodesAndItsLine) {
    // The two equal lines b are in order for a plain --check and only become a disorder with -u,
    // so one file serves both runs.
    WriteFile("ordered.txt", "a\nb\nb\nc\n");
    WriteFile("disorder.txt", "a\nc\n\nb\n");
    RunResult r = Start(TextArgs("--check", "ordered.txt"));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(r.Out, "");
    /* The line of the file: the empty line is counted. */
    r = Start(TextArgs("--check", "disorder.txt"));
    EXPECT_EQ(r.ExitCode, 1);
    // The lines are a, c, an empty one and b. The line reported is b, which sorts before c; with
    // the empty line counted it is number 4.
    EXPECT_EQ(r.Err, "tovel: disorder.txt:4: disorder\n");
    std::vector<std::string> strict = TextArgs("-c", "ordered.txt");
    strict.push_back("-u");
    r = Start(strict);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "tovel: ordered.txt:3: disorder\n");
    /* Nothing was written beside the inputs. */
    EXPECT_FALSE(std::filesystem::exists(Path("orderedSrt.txt")));
    EXPECT_FALSE(std::filesystem::exists(Path("disorderSrt.txt")));
}

// Exit code 2 keeps "could not be checked" apart from 1, "out of order", so a script can tell them
// apart.
TEST_F(OrderModesShell, CheckThatCannotBeMadeExits2) {
    RunResult r = Start(TextArgs("--check", "missing.txt"));
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
    EXPECT_NE(r.Err.find("missing.txt"), std::string::npos) << r.Err;
    // Eight bytes in records of three leave two over after abc and abc, so the file is not a whole
    // number of records.
    WriteFile("torn.dat", "abcabcab");
    r = Start({"--check", "--input", "torn.dat", "--record-length", "3", "--key", "1,1"});
    EXPECT_EQ(r.ExitCode, 2) << r.Err;
}

TEST_F(OrderModesShell, CheckReadsStandardInput) {
    // A shell supplies the pipe. The doubled backslashes leave \n for printf to turn into line
    // feeds, and the exit code of a pipeline is that of its last command, here the program under
    // test.
    RunResult r = RunWithoutDisplay("/bin/sh",
                                    {"-c", "printf 'b\\na\\n' | '" + std::string(TOVEL_BINARY) +
                                               "' --check --input - --record-length variable "
                                               "--key 1,1"},
                                    Dir.string(), Path(".stdout"), Path(".stderr"));
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "tovel: -:2: disorder\n");
}

/* ---- --unique, --stable, several inputs, --merge ------------------------------------ */

TEST_F(OrderModesShell, UniqueSaysHowManyItLeftOut) {
    // The keys are b, a, b, a, c. The first record of each key in input order stays, so b2 wins
    // over b1 although b1 would sort lower as a whole line; b1 and a2 are the two left out.
    WriteFile("in.txt", "b2\na1\nb1\na2\nc\n");
    std::vector<std::string> args = TextArgs("--sort", "in.txt");
    args.insert(args.end(), {"--output", "out.txt", "-u"});
    RunResult r = Start(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("out.txt"), "a1\nb2\nc\n");
    EXPECT_EQ(r.Err, "tovel: 2 records with a key equal to an earlier one left out (--unique)\n");
}

TEST_F(OrderModesShell, StableFixedRecordsAndTheReportSaysSo) {
    // Seven records of two bytes without delimiters. The key is the letter alone, so the digits
    // reveal whether equal keys kept their input order.
    WriteFile("in.dat", "b1a1b2a2b3a3a4");
    RunResult r = Start({"--sort", "--input", "in.dat", "--output", "out.dat", "--record-length",
                         "2", "--key", "1,1", "--stable", "--statistics"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("out.dat"), "a1a2a3a4b1b2b3");
    // The line ends on both sides make this match a whole line of the report, not a word within
    // another line.
    EXPECT_NE(ReadFile("SortStat.txt").find("\r\n   Stable\r\n"), std::string::npos);
}

TEST_F(OrderModesShell, SeveralInputsAreSortedTogether) {
    // The last line of a.txt has no line feed. It must still be a record of its own and not run
    // into the c that opens b.txt.
    WriteFile("a.txt", "d\nb");
    WriteFile("b.txt", "c\na\n");
    std::vector<std::string> args = TextArgs("--sort", "a.txt");
    args.insert(args.end(), {"--input", "b.txt", "--output", "-"});
    RunResult r = Start(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "a\nb\nc\nd\n");
}

TEST_F(OrderModesShell, AnInputAfterTheFirstThatIsMissingIsNamedWithItsReason) {
    WriteFile("a.txt", "b\na\n");
    std::vector<std::string> args = TextArgs("--sort", "a.txt");
    args.insert(args.end(), {"--input", "missing.txt", "--output", "out.txt"});
    RunResult r = Start(args);
    // A sort that fails while running exits with 1; 2 is kept for bad usage and for a check that
    // cannot be made.
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Could NOT Open Input File: missing.txt!"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("tovel: missing.txt: No such file or directory"), std::string::npos)
        << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
}

TEST_F(OrderModesShell, MergeOfPartsInOrderAndOfOneThatIsNot) {
    WriteFile("a.txt", "a1\nc1\n");
    WriteFile("b.txt", "a2\nb2\nd2\n");
    WriteFile("bad.txt", "a3\nd3\nb3\n");
    std::vector<std::string> args = TextArgs("--sort", "a.txt");
    args.insert(args.end(), {"--input", "b.txt", "--output", "out.txt", "-m"});
    RunResult r = Start(args);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // a1 and a2 have equal keys, and the one from the input named first comes first.
    EXPECT_EQ(ReadFile("out.txt"), "a1\na2\nb2\nc1\nd2\n");

    // The second run names the same out.txt, so the result of the first merge is there to be
    // damaged. In bad.txt the third line, b3, follows d3.
    args = TextArgs("--sort", "a.txt");
    args.insert(args.end(), {"--input", "bad.txt", "--output", "out.txt", "--merge"});
    r = Start(args);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Input File NOT in Order: bad.txt:3: disorder!"), std::string::npos)
        << r.Err;
    // The leading line feed requires the shell's own lines to start on a fresh line after the
    // message of the sort.
    EXPECT_NE(r.Err.find("\ntovel: bad.txt:3: disorder\ntovel: every input of --merge must be "
                         "in order"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadFile("out.txt"), "a1\na2\nb2\nc1\nd2\n") << "the earlier output changed";
}

/* ---- Against GNU sort, in memory and past a tiny budget ------------------------ */

struct GnuCase {
    const char *What;
    std::vector<std::string> Tovel; /* after the fields */
    const char *Gnu;                /* LC_ALL=C sort's options */
    // Chooses between records of 8 bytes, which take in the line feed, and text lines. Both
    // describe the same input file.
    bool Fixed;
};

void PrintTo(const GnuCase &c, std::ostream *os) {
    *os << c.What;
}

// The second half of the tuple is the memory choice, so each case runs twice: false with the
// default memory, true with the tiny budget.
class OrderModesGnu : public OrderModesShell,
                      public ::testing::WithParamInterface<std::tuple<GnuCase, bool>> {};

TEST_P(OrderModesGnu, OutputIsGnuSorts) {
    if (std::system("sort --version 2>/dev/null | grep -q GNU") != 0)
        GTEST_SKIP() << "GNU sort is not installed";
    const GnuCase &c = std::get<0>(GetParam());
    const bool tiny = std::get<1>(GetParam());
    /* 20,000 records of 8 bytes with a line feed; keys from few letters. */
    std::string all;
    // Neighbouring records get different letters: i = 0 gives ax00000 and i = 1 gives By00001. The
    // number makes each line unique, so a wrong order among equal keys shows up in the output.
    // Both cases of a letter occur, which tells key type a from c.
    for (int i = 0; i < 20000; i++) {
        char line[16];
        snprintf(line, sizeof line, "%c%c%05d\n", "abAB"[(i * 7919) % 4], "xyz"[(i * 31) % 3],
                 i % 100000);
        all += line;
    }
    WriteFile("in.txt", all);
    std::vector<std::string> args = {"--sort",
                                     "--input",
                                     "in.txt",
                                     "--output",
                                     "out.txt",
                                     "--record-length",
                                     c.Fixed ? "8" : "variable"};
    args.insert(args.end(), c.Tovel.begin(), c.Tovel.end());
    // The input is 160,000 bytes, well above 64K, so the records cannot all be held within the
    // budget.
    if (tiny)
        args.insert(args.end(), {"--memory", "64K", "-T", Dir.string()});
    RunResult r = Start(args);
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    // LC_ALL=C makes GNU sort compare bytes. The separator | does not occur in the data, so the
    // whole line is field 1 and -k1.2,1.2 means its second byte.
    const std::string line =
        "cd '" + Dir.string() + "' && LC_ALL=C sort -t'|' " + c.Gnu + " in.txt > gnu.txt";
    ASSERT_EQ(std::system(line.c_str()), 0);
    EXPECT_EQ(ReadFile("out.txt"), ReadFile("gnu.txt")) << (tiny ? "past the budget" : "in memory");
}

// Each pair states the same order twice: key 2,1,a,d is -k1.2,1.2r, and type c is the f flag. The
// GNU side has -s or -u throughout, since without them it would break ties by comparing whole
// lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrderModesGnu,
    ::testing::Combine(
        ::testing::Values(
            GnuCase{"stable fixed", {"--key", "1,1,a", "--stable"}, "-s -k1.1,1.1", true},
            GnuCase{"stable fixed, two keys",
                    {"-s", "--key", "2,1,a,d", "--key", "1,1,c"},
                    "-s -k1.2,1.2r -k1.1,1.1f",
                    true},
            GnuCase{"unique fixed", {"--key", "1,2,a", "--unique"}, "-u -k1.1,1.2", true},
            GnuCase{"unique text", {"-u", "--key", "1,1,c,d"}, "-u -k1.1,1.1fr", false},
            GnuCase{"stable text", {"--key", "2,1,a", "--stable"}, "-s -k1.2,1.2", false}),
        ::testing::Bool()));

TEST_F(OrderModesShell, HelpNamesTheModes) {
    RunResult r = Start({"--help"});
    for (const char *option : {"--stable, -s", "--unique, -u", "--check FIELDS", "--merge, -m",
                               "--input FILE ...", "--check: 0 in order"})
        EXPECT_NE(r.Out.find(option), std::string::npos) << option;
}

} // namespace
