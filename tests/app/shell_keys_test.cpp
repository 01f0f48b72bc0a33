/*
** build/tovel's keys by field, type n, --reverse and -z against GNU sort
** with the same options (LC_ALL=C, -s for the input order of equal keys),
** in memory and past the memory budget; --csv against a small table of
** quoted fields; and the usage errors of the new options.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <algorithm>
#include <random>

namespace {

/* A number as people write them in text: signs, blanks, fractions, leading
** and trailing zeros, long digit strings, and text that is no number. */
std::string NumberText(std::mt19937 &random) {
    static const char *const odd[] = {"",   "-",    ".",   "-0",  "0.000", "abc",
                                      " 7", "  -",  "1e3", "-.5", ".25",   "007",
                                      "5.", "-0.0", "12x", "\t3", "-007",  "1.2.3"};
    switch (random() % 4) {
    case 0:
        return odd[random() % std::size(odd)];
    case 1: {
        /* The sign drawn first, as the digits follow it. */
        std::string digits(random() % 2 ? 1 : 0, '-');
        for (int i = (int)(random() % 40) + 1; i > 0; i--)
            digits += (char)('0' + random() % 10);
        return digits;
    }
    default: {
        const long whole = (long)(random() % 2001) - 1000;
        std::string text = std::to_string(whole);
        if (random() % 2)
            text.append(".").append(std::to_string(random() % 1000));
        return text;
    }
    }
}

/* A word of letters in both cases, blanks now and then, of at least least
** bytes. */
std::string WordText(std::mt19937 &random, int least = 0) {
    static const char letters[] = "abcABCxyzXYZ  ";
    std::string word;
    for (int i = least + (int)(random() % 6); i > 0; i--)
        word += letters[random() % (sizeof letters - 1)];
    return word;
}

/* count lines of fields separated by separator (the first never empty, so
** that no line is empty, and of least bytes after its first), ended by end. */
std::string FieldLines(int count, char separator, char end, unsigned seed, int least) {
    std::mt19937 random(seed);
    std::string all;
    for (int i = 0; i < count; i++) {
        const int fields = 1 + (int)(random() % 4);
        /* Appended piece by piece: g++ 12 at -O2 warns wrongly of "text" + string. */
        std::string line("w");
        line.append(WordText(random, least));
        for (int f = 1; f < fields; f++)
            line += separator + (f % 2 ? NumberText(random) : WordText(random));
        /* -z lines may hold line feeds. */
        if (end == '\0' && random() % 7 == 0)
            line += "\nmore";
        all += line + end;
    }
    return all;
}

struct GnuCase {
    const char *What;
    std::vector<std::string> Tovel; /* after --sort --input --output --record-length variable */
    std::vector<std::string> Gnu;   /* after LC_ALL=C sort -s */
    char Separator;                 /* of the input's fields */
    bool Zero;                      /* lines end in NUL */
    /* The first field's least bytes after its first: GNU sort's character
    ** positions run on past the field's end, a key of F.C,LEN stays in it. */
    int Least = 0;
};

/* Type c, the default, folds case as GNU sort's -f does; a keeps bytes. */
const GnuCase GnuCases[] = {
    {"whole field", {"-t", ",", "--key", "2,,a"}, {"-t", ",", "-k2,2"}, ',', false},
    {"whole field, case folded", {"-t,", "--key", "3"}, {"-f", "-t,", "-k3,3"}, ',', false},
    {"field by number", {"-t,", "--key", "2,,n"}, {"-t,", "-k2,2n"}, ',', false},
    {"field by number descending", {"-t,", "--key", "4,,n,d"}, {"-t,", "-k4,4nr"}, ',', false},
    {"two fields, text then number",
     {"-t,", "--key", "3,,a", "--key", "2,,n"},
     {"-t,", "-k3,3", "-k2,2n"},
     ',',
     false},
    {"part of a field", {"-t,", "--key", "1.2,3,a"}, {"-t,", "-k1.2,1.4"}, ',', false, 3},
    {"reverse",
     {"-r", "-t,", "--key", "2,,a", "--key", "3,,a,d"},
     {"-t,", "-k2,2r", "-k3,3"},
     ',',
     false},
    {"reverse by number", {"--reverse", "-t,", "--key", "2,,n"}, {"-t,", "-k2,2nr"}, ',', false},
    {"blank-separated fields", {"--key", "2,,a"}, {"-k2,2"}, ' ', false},
    {"blank-separated numbers", {"--key", "2,,n"}, {"-k2,2n"}, ' ', false},
    {"tab separator", {"-t", "\\t", "--key", "2,,n"}, {"-t", "\t", "-k2,2n"}, '\t', false},
    {"number at a byte position", {"--key", "1,8,n"}, {"-t", "|", "-k1.1,1.8n"}, ',', false},
    {"NUL-ended lines", {"-z", "-t,", "--key", "2,,a"}, {"-z", "-t,", "-k2,2"}, ',', true},
    {"NUL-ended lines by number",
     {"--zero-terminated", "-t,", "--key", "2,,n", "-r"},
     {"-z", "-t,", "-k2,2nr"},
     ',',
     true},
};

class ShellKeys : public TempDirTest {
  protected:
    RunResult Start(const std::vector<std::string> &args) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"));
    }
    bool HaveGnuSort() { return Gnu({"--version"}).Out.find("GNU coreutils") != std::string::npos; }
    RunResult Gnu(const std::vector<std::string> &args) {
        return RunWithoutDisplay("/usr/bin/sort", args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"), {{"LC_ALL", "C"}});
    }
    /* tovel --sort of in.txt into out.txt with these options. */
    RunResult SortWith(const std::vector<std::string> &options) {
        std::vector<std::string> args = {"--sort",  "--input",         "in.txt",  "--output",
                                         "out.txt", "--record-length", "variable"};
        args.insert(args.end(), options.begin(), options.end());
        return Start(args);
    }
};

struct BudgetCase {
    GnuCase Case;
    const char *Memory; /* "" for the default */
};

void PrintTo(const BudgetCase &c, std::ostream *os) {
    *os << c.Case.What << (c.Memory[0] ? " past the budget" : " in memory");
}

class AgainstGnuSort : public ShellKeys, public ::testing::WithParamInterface<BudgetCase> {};

TEST_P(AgainstGnuSort, GivesGnuSortsOrder) {
    if (!HaveGnuSort())
        GTEST_SKIP() << "GNU sort is not installed";
    const GnuCase &c = GetParam().Case;
    WriteFile("in.txt", FieldLines(4000, c.Separator, c.Zero ? '\0' : '\n', 32, c.Least));
    std::vector<std::string> options = c.Tovel;
    if (GetParam().Memory[0] != '\0') {
        std::filesystem::create_directory(Path("runs"));
        options.insert(options.end(), {"--memory", GetParam().Memory, "-T", "runs"});
    }
    RunResult tovel = SortWith(options);
    ASSERT_EQ(tovel.ExitCode, 0) << tovel.Err;
    std::vector<std::string> gnu = {"-s"};
    gnu.insert(gnu.end(), c.Gnu.begin(), c.Gnu.end());
    gnu.push_back("in.txt");
    RunResult reference = Gnu(gnu);
    ASSERT_EQ(reference.ExitCode, 0) << reference.Err;
    const std::string out = ReadFile("out.txt");
    ASSERT_EQ(out.size(), reference.Out.size());
    const size_t differs =
        std::mismatch(out.begin(), out.end(), reference.Out.begin()).first - out.begin();
    const size_t from = out.rfind(c.Zero ? '\0' : '\n', differs == 0 ? 0 : differs - 1);
    EXPECT_TRUE(out == reference.Out)
        << "the order differs from GNU sort's at byte " << differs << ": tovel has "
        << out.substr(from == std::string::npos ? 0 : from + 1, 40) << "..., GNU sort "
        << reference.Out.substr(from == std::string::npos ? 0 : from + 1, 40);
}

std::vector<BudgetCase> BudgetCases() {
    std::vector<BudgetCase> cases;
    for (const GnuCase &c : GnuCases) {
        cases.push_back({c, ""});
        cases.push_back({c, "64K"});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, AgainstGnuSort, ::testing::ValuesIn(BudgetCases()));

/* ---- CSV ---------------------------------------------------------------- */

/* Quoted fields: separators and doubled quotes inside quotes, empty and
** missing fields; the key is the unquoted value. */
const char CsvTable[] = "\"b,x\",3\n"
                        "\"a\"\"q\",10\n"
                        "a,2\n"
                        "\"\",-1\n"
                        "\"a\",\"20\"\n"
                        "c\n"
                        "\"a,\",9.5\n";

TEST_F(ShellKeys, CsvKeysAreTheUnquotedValues) {
    WriteFile("in.txt", CsvTable);
    RunResult byText = SortWith({"--csv", "--key", "1"});
    ASSERT_EQ(byText.ExitCode, 0) << byText.Err;
    /* Values: b,x  a"q  a  (empty)  a  c  a, -- equal ones in input order. */
    EXPECT_EQ(ReadFile("out.txt"), "\"\",-1\n"
                                   "a,2\n"
                                   "\"a\",\"20\"\n"
                                   "\"a\"\"q\",10\n"
                                   "\"a,\",9.5\n"
                                   "\"b,x\",3\n"
                                   "c\n");
    RunResult byNumber = SortWith({"--csv", "--key", "2,,n", "--reverse"});
    ASSERT_EQ(byNumber.ExitCode, 0) << byNumber.Err;
    /* 20 10 9.5 3 2 then c (no field: 0) and -1. */
    EXPECT_EQ(ReadFile("out.txt"), "\"a\",\"20\"\n"
                                   "\"a\"\"q\",10\n"
                                   "\"a,\",9.5\n"
                                   "\"b,x\",3\n"
                                   "a,2\n"
                                   "c\n"
                                   "\"\",-1\n");
}

/* A quoted field that runs past its line's end is an error that names the
** line, from a file and from standard input, and nothing is written. */
TEST_F(ShellKeys, AQuotedLineBreakNamesItsLine) {
    WriteFile("in.txt", "a,1\n\nb,2\n\"c\nd\",3\ne,4\n");
    RunResult file = SortWith({"--csv", "--key", "2,,n"});
    EXPECT_EQ(file.ExitCode, 1);
    EXPECT_NE(file.Err.find("in.txt:4: a quoted field holds a line break"), std::string::npos)
        << file.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.txt")));
    std::string line("'");
    line.append(TOVEL_BINARY)
        .append("' --sort --input - --record-length variable --csv --key 1 < in.txt");
    RunResult piped =
        RunWithoutDisplay("/bin/sh", {"-c", line}, Dir.string(), Path(".stdout"), Path(".stderr"));
    EXPECT_EQ(piped.ExitCode, 1);
    EXPECT_EQ(piped.Out, "");
    EXPECT_NE(piped.Err.find("-:4: a quoted field holds a line break"), std::string::npos)
        << piped.Err;
}

/* --header N: the first N lines come first, as they were, in memory and
** past the budget, whatever the keys' sequence. */
TEST_F(ShellKeys, HeaderLinesComeFirstUnsorted) {
    std::string input = "zz,score\nid,0\n";
    for (int i = 0; i < 3000; i++)
        input.append("r")
            .append(std::to_string(i))
            .append(",")
            .append(std::to_string((i * 7919) % 3001 - 1500))
            .append("\n");
    WriteFile("in.txt", input);
    std::filesystem::create_directory(Path("runs"));
    for (const char *memory : {"", "64K"}) {
        std::vector<std::string> options = {"-t,", "--key", "2,,n,d", "--header", "2"};
        if (memory[0] != '\0')
            options.insert(options.end(), {"--memory", memory, "-T", "runs"});
        RunResult r = SortWith(options);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        const std::string out = ReadFile("out.txt");
        EXPECT_EQ(out.substr(0, 14), "zz,score\nid,0\n") << memory;
        EXPECT_EQ(out.substr(14, 11), "r1913,1500\n") << memory; /* the largest number */
        EXPECT_EQ(out.size(), input.size());
    }
}

/* --header N against head -n N and LC_ALL=C sort of the lines after them:
** the header's empty lines stay in it; the empty lines after it sort first
** with --keep-empty-lines (as sort puts them) and are left out without it
** (grep takes them from sort's input). In memory, past the budget and from
** standard input; LF, CR LF and NUL line ends; N of 0, inside the file and
** past its end. */
struct HeaderShellCase {
    const char *What;
    const char *End; /* every line's end */
    bool Keep;
};

const HeaderShellCase HeaderShellCases[] = {
    {"LF lines", "\n", false},      {"LF lines, empty ones kept", "\n", true},
    {"CR LF lines", "\r\n", false}, {"CR LF lines, empty ones kept", "\r\n", true},
    {"NUL-ended lines", "", false}, {"NUL-ended lines, empty ones kept", "", true},
};

void PrintTo(const HeaderShellCase &c, std::ostream *os) {
    *os << c.What;
}

class HeaderAgainstHeadAndSort : public ShellKeys,
                                 public ::testing::WithParamInterface<HeaderShellCase> {};

TEST_P(HeaderAgainstHeadAndSort, GivesTheHeaderThenTheSortedRest) {
    if (!HaveGnuSort())
        GTEST_SKIP() << "GNU sort is not installed";
    const HeaderShellCase &c = GetParam();
    const bool zero = c.End[0] == '\0';
    const std::string end = zero ? std::string(1, '\0') : std::string(c.End);
    /* Words of 1 to 12 letters, the whole line the key; an empty line every
    ** few lines, two of them among the first five. */
    std::mt19937 random(7);
    std::string input = "zz top" + end + end + "Id" + end + end + "a" + end;
    for (int i = 0; i < 4000; i++) {
        std::string word(1 + random() % 12, 'x');
        for (char &b : word)
            b = "abcABCxyz"[random() % 9];
        input += (random() % 9 == 0 ? "" : word) + end;
    }
    WriteFile("in.txt", input);
    std::filesystem::create_directory(Path("runs"));
    const std::string z = zero ? " -z" : "";
    const std::string grep = "grep -a" + z + " -v -x -e '' -e \"$(printf '\\r')\"";
    for (const char *lines : {"0", "1", "2", "5", "9000"}) {
        const std::string rest = std::to_string(std::stoi(lines) + 1);
        RunResult reference = RunWithoutDisplay(
            "/bin/sh",
            {"-c", "head" + z + " -n " + lines + " in.txt; tail" + z + " -n +" + rest +
                       " in.txt | " + (c.Keep ? "cat" : grep) + " | LC_ALL=C sort" + z},
            Dir.string(), Path(".stdout"), Path(".stderr"));
        ASSERT_EQ(reference.ExitCode, 0) << reference.Err;
        std::string options = std::string(" --key 1,12,a --header ") + lines +
                              (c.Keep ? " --keep-empty-lines" : "") + (zero ? " -z" : "");
        for (const char *way :
             {"--input in.txt", "--input in.txt --memory 64K -T runs", "--input - < in.txt"}) {
            const std::string line = std::string("'") + TOVEL_BINARY +
                                     "' --sort --record-length variable --output out.txt " + way +
                                     options;
            RunResult r = RunWithoutDisplay("/bin/sh", {"-c", line}, Dir.string(), Path(".stdout"),
                                            Path(".stderr"));
            ASSERT_EQ(r.ExitCode, 0) << line << ": " << r.Err;
            EXPECT_TRUE(ReadFile("out.txt") == reference.Out)
                << line << ": " << ReadFile("out.txt").size() << " bytes for "
                << reference.Out.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderAgainstHeadAndSort, ::testing::ValuesIn(HeaderShellCases));

/* --check passes the header's lines by, empty ones too, and names a line
** by its number in the file; --unique keeps the header whole, empty lines
** and repeats in it; several inputs, merged or sorted, take the header
** from the first lines of the first. */
TEST_F(ShellKeys, HeaderLinesInCheckUniqueAndMerge) {
    WriteFile("in.txt", "zz\n\nhh\na\n\nb\nb\n");
    auto check = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"--check",  "--input", "in.txt", "--record-length",
                                         "variable", "--key",   "1,2,a"};
        args.insert(args.end(), options.begin(), options.end());
        return Start(args);
    };
    EXPECT_EQ(check({"--header", "3"}).ExitCode, 0);
    RunResult shorter = check({"--header", "2"});
    EXPECT_EQ(shorter.ExitCode, 1);
    EXPECT_NE(shorter.Err.find("in.txt:4: disorder"), std::string::npos) << shorter.Err;
    RunResult kept = check({"--header", "3", "--keep-empty-lines"});
    EXPECT_EQ(kept.ExitCode, 1);
    EXPECT_NE(kept.Err.find("in.txt:5: disorder"), std::string::npos) << kept.Err;
    RunResult strict = check({"--header", "3", "--unique"});
    EXPECT_NE(strict.Err.find("in.txt:7: disorder"), std::string::npos) << strict.Err;

    WriteFile("in.txt", "h\nh\n\nh\nb\n\nb\na\n");
    for (bool keep : {false, true}) {
        std::vector<std::string> options = {"--key", "1,1,a", "--header", "3", "--unique"};
        if (keep)
            options.push_back("--keep-empty-lines");
        RunResult unique = SortWith(options);
        ASSERT_EQ(unique.ExitCode, 0) << unique.Err;
        EXPECT_EQ(ReadFile("out.txt"), keep ? "h\nh\n\n\na\nb\nh\n" : "h\nh\n\na\nb\nh\n");
    }

    WriteFile("one.txt", "H\n\nb\nd\n");
    WriteFile("two.txt", "a\nc\n");
    for (bool merge : {false, true}) {
        std::vector<std::string> args = {
            "--sort",   "--input", "one.txt",         "--input",  "two.txt", "--output", "out.txt",
            "--header", "2",       "--record-length", "variable", "--key",   "1,1,a"};
        if (merge)
            args.push_back("--merge");
        RunResult r = Start(args);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(ReadFile("out.txt"), "H\n\na\nb\nc\nd\n") << (merge ? "--merge" : "sorted");
    }
}

/* The key options hold for --check and --unique too; a header is in no
** order and is kept whole. */
TEST_F(ShellKeys, CheckAndUniqueTakeFieldsNumbersAndTheHeader) {
    WriteFile("in.txt", "hdr,999\nhdr,999\nb,2\na,10\nc,10\nd,100\n");
    auto check = [&](std::vector<std::string> options) {
        std::vector<std::string> args = {"--check", "--input", "in.txt", "--record-length",
                                         "variable"};
        args.insert(args.end(), options.begin(), options.end());
        return Start(args);
    };
    EXPECT_EQ(check({"-t,", "--key", "2,,n", "--header", "2"}).ExitCode, 0);
    RunResult asText = check({"-t,", "--key", "2,,a", "--header", "2"});
    EXPECT_EQ(asText.ExitCode, 1) << asText.Err;
    EXPECT_NE(asText.Err.find("in.txt:4: disorder"), std::string::npos) << asText.Err;
    EXPECT_EQ(check({"-t,", "--key", "2,,n"}).ExitCode, 1) << "without --header, 999 comes first";
    RunResult strict = check({"-t,", "--key", "2,,n", "--header", "2", "--unique"});
    EXPECT_EQ(strict.ExitCode, 1);
    EXPECT_NE(strict.Err.find("in.txt:5: disorder"), std::string::npos)
        << "the equal header lines are no disorder: " << strict.Err;

    RunResult unique = SortWith({"-t,", "--key", "2,,n", "--header", "2", "--unique"});
    ASSERT_EQ(unique.ExitCode, 0) << unique.Err;
    EXPECT_EQ(ReadFile("out.txt"), "hdr,999\nhdr,999\nb,2\na,10\nd,100\n");
}

/* --merge of parts in order by a field's number gives the sort of the
** parts together; a part in order only as text is out of order by number. */
TEST_F(ShellKeys, MergeTakesFieldsAndNumbers) {
    WriteFile("one.txt", "a,1\nb,5\nc,30\n");
    WriteFile("two.txt", "x,2\ny,10\nz,400\n");
    auto run = [&](const char *type, bool merge) {
        std::vector<std::string> args = {"--sort",   "--input",  "one.txt", "--input",
                                         "two.txt",  "--output", "out.txt", "--record-length",
                                         "variable", "-t,",      "--key",   type};
        if (merge)
            args.push_back("--merge");
        return Start(args);
    };
    ASSERT_EQ(run("2,,n", false).ExitCode, 0);
    const std::string sorted = ReadFile("out.txt");
    EXPECT_EQ(sorted, "a,1\nx,2\nb,5\ny,10\nc,30\nz,400\n");
    ASSERT_EQ(run("2,,n", true).ExitCode, 0);
    EXPECT_EQ(ReadFile("out.txt"), sorted);
    RunResult text = run("2,,a", true);
    EXPECT_EQ(text.ExitCode, 1);
    EXPECT_NE(text.Err.find("one.txt:3: disorder"), std::string::npos) << text.Err;
}

/* NUL-ended lines from several inputs, the first one's last line unended
** and so ended by a NUL of its own, in memory and past the budget. */
TEST_F(ShellKeys, SeveralInputsOfNulEndedLines) {
    std::string one, two;
    for (int i = 0; i < 20000; i++) {
        std::string &part = i % 2 ? two : one;
        part.append("k").append(std::to_string((i * 7919) % 40009)).append("\nx").append(1, '\0');
    }
    one.pop_back(); /* no NUL after the first input's last line */
    WriteFile("one.txt", one);
    WriteFile("two.txt", two);
    std::filesystem::create_directory(Path("runs"));
    std::string reference;
    for (const char *memory : {"", "64K"}) {
        std::vector<std::string> args = {"--sort",  "--input",  "one.txt",         "--input",
                                         "two.txt", "--output", "out.txt",         "-z",
                                         "--key",   "1,6,a",    "--record-length", "variable"};
        if (memory[0] != '\0')
            args.insert(args.end(), {"--memory", memory, "-T", "runs"});
        RunResult r = Start(args);
        ASSERT_EQ(r.ExitCode, 0) << r.Err;
        const std::string out = ReadFile("out.txt");
        EXPECT_EQ(out.size(), one.size() + 1 + two.size()) << memory;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), 20000) << memory;
        if (reference.empty())
            reference = out;
        EXPECT_TRUE(out == reference) << "past the budget the output differs";
    }
}

TEST_F(ShellKeys, ThousandsSeparatorsAreSkippedOnlyWhenAsked) {
    WriteFile("in.txt", "x 1,500\ny 20\nz 3,000,000.5\nw -2,5\n");
    ASSERT_EQ(SortWith({"--key", "2,,n"}).ExitCode, 0);
    EXPECT_EQ(ReadFile("out.txt"), "w -2,5\nx 1,500\nz 3,000,000.5\ny 20\n");
    ASSERT_EQ(SortWith({"--key", "2,,n", "--thousands", ","}).ExitCode, 0);
    EXPECT_EQ(ReadFile("out.txt"), "w -2,5\ny 20\nx 1,500\nz 3,000,000.5\n");
}

/* Fixed records take type n at byte positions, with --reverse. */
TEST_F(ShellKeys, FixedRecordsSortByNumbersInText) {
    WriteFile("in.dat", " 12-5 .5 10 -00 9 ");
    RunResult r = Start({"--sort", "--input", "in.dat", "--output", "out.dat", "--record-length",
                         "3", "--key", "1,3,n", "-r"});
    ASSERT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("out.dat"), " 1210  9 .5 -00-5 ");
}

/* ---- Usage --------------------------------------------------------------- */

struct UsageCase {
    std::vector<std::string> Args;
    const char *Named; /* in the one line on standard error */
    int Exit;
};

void PrintTo(const UsageCase &c, std::ostream *os) {
    for (const std::string &a : c.Args)
        *os << a << ' ';
}

const UsageCase UsageCases[] = {
    {{"--sort", "--input", "in.txt", "--record-length", "variable", "-t", "ab", "--key", "1"},
     "'-t' takes one byte",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "variable", "--key", "0.1,2"},
     "malformed key '0.1,2'",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "variable", "--key", "2.1,3,i"},
     "type c, a or n",
     2},
    {{"--save", "--input", "in.txt", "--record-length", "variable", "--key", "2"},
     "the key '2' belongs with --sort",
     2},
    {{"--save", "--input", "in.txt", "--record-length", "variable", "--key", "1,2", "-z"},
     "option '-z' belongs with --sort",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "4", "--key", "2"},
     "a key by field (F.C,LEN or F) is for text lines",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "4", "--key", "1,2", "--csv"},
     "--csv is for text lines",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "variable", "--key", "1,2", "--header",
      "x"},
     "'--header' takes a number of lines",
     2},
    {{"--sort", "--input", "in.txt", "--record-length", "variable", "--key", "1,249", "--key", "2"},
     "no room is left for a whole field key",
     2},
};

class ShellKeyUsage : public ShellKeys, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(ShellKeyUsage, NamesTheProblem) {
    WriteFile("in.txt", "abcdefgh");
    RunResult r = Start(GetParam().Args);
    EXPECT_EQ(r.ExitCode, GetParam().Exit);
    EXPECT_NE(r.Err.find(GetParam().Named), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("inSrt.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, ShellKeyUsage, ::testing::ValuesIn(UsageCases));

} // namespace
