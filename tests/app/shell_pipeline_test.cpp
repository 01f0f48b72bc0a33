/*
** build/tovel in a pipeline, as a GNU sort user types it: standard input and
** output both ways, in memory and past the memory budget, the empty-line
** rule said and kept on request, an input of too few records passed through,
** and after each message the line that says why and what to do next.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include "app/progress_display.h"
#include "engine/run_sort.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* 3,000 text lines in no order, every fifth followed by an empty line. */
std::string TextInput() {
    // 3001 is prime, so (i * 7919) % 3001 gives 3,000 different numbers: 0, then 1917, then 833
    // and so on. No two text lines share a key, so the expected order does not depend on how equal
    // keys are treated. The largest product, 2999 * 7919, still fits a 32-bit int.
    std::string all;
    for (int i = 0; i < 3000; i++) {
        char line[32];
        snprintf(line, sizeof line, "%05d line\n", (i * 7919) % 3001);
        all += line;
        // True for i = 0, 5, ... 2995, which adds 600 empty lines to the 3,000 with text.
        if (i % 5 == 0)
            all += "\n";
    }
    return all;
}

/* 3,000 records of 12 bytes. */
std::string FixedInput() {
    std::string all;
    for (int i = 0; i < 3000; i++) {
        char record[16];
        // Five digits, six letters and the newline make exactly 12 bytes, the --record-length that
        // Pipes passes for this input. The newline is plain data here, and the digits follow the
        // same scattered order as in TextInput.
        snprintf(record, sizeof record, "%05dabcdef\n", (i * 7919) % 3001);
        all += record;
    }
    return all;
}

// Start passes its words straight to the program, so nothing needs quoting; Shell goes through
// /bin/sh for pipes, redirections and closed descriptors. Both run in the temporary directory, so
// a relative name in a test means a file there.
class ShellPipeline : public TempDirTest {
  protected:
    RunResult Start(const std::vector<std::string> &args) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"));
    }

    /* Run a shell command line in the test's directory without a display;
    ** TOVEL is the program. Standard error is caught. */
    RunResult Shell(const std::string &line) {
        // The program's path stands between single quotes, so it may hold blanks but no single
        // quote. The lines passed in write "$TOVEL" in double quotes to keep that path one word.
        return RunWithoutDisplay("/bin/sh",
                                 {"-c", "TOVEL='" + std::string(TOVEL_BINARY) + "'; " + line},
                                 Dir.string(), Path(".stdout"), Path(".stderr"));
    }

    /* The names in the directory, the test's own files aside. */
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

/* ---- Standard input and output -------------------------------------------- */

struct PipeCase {
    const char *What;
    // Picks both the generator of the input and the matching --record-length, "variable" or "12";
    // the two have to agree.
    bool Text;
    const char *Memory;   /* "" for the default budget */
    const char *Spelling; /* how the output is named: "-" or none (the default) */
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing case would be shown as raw bytes instead of its name.
void PrintTo(const PipeCase &c, std::ostream *os) {
    *os << c.What;
}

const PipeCase PipeCases[] = {
    {"text lines in memory", true, "", "-"},
    {"text lines past the budget", true, "64K", "-"},
    {"text lines, standard output by default", true, "", ""},
    {"fixed records in memory", false, "", "-"},
    {"fixed records past the budget", false, "64K", "-"},
};

class Pipes : public ShellPipeline, public ::testing::WithParamInterface<PipeCase> {};

// The reference is a sort from file to file with the same job words. The piped run must match it
// in output and on standard error, so no expected text has to be written out here.
TEST_P(Pipes, BothWaysGiveWhatTheFileSortGives) {
    const PipeCase &c = GetParam();
    WriteFile("in.txt", c.Text ? TextInput() : FixedInput());
    // Key 1,5 covers the five digits that both generators put first.
    std::vector<std::string> job = {"--record-length", c.Text ? "variable" : "12", "--key", "1,5"};
    std::vector<std::string> reference = {"--sort", "--input", "in.txt", "--output", "ref.txt"};
    reference.insert(reference.end(), job.begin(), job.end());
    RunResult file = Start(reference);
    ASSERT_EQ(file.ExitCode, 0) << file.Err;

    std::string line = "cat in.txt | \"$TOVEL\" --sort --input -";
    // An empty Spelling leaves --output off the command line altogether, which is how the default
    // is tested.
    if (c.Spelling[0] != '\0')
        line += std::string(" --output ") + c.Spelling;
    if (c.Memory[0] != '\0')
        line += std::string(" --memory ") + c.Memory + " -T runs";
    // The words are joined without quotes, so a word added to job must hold no blank or shell
    // character.
    for (const std::string &word : job)
        line += " " + word;
    // A pipeline exits with the code of its last command, and this line ends with test -s. So
    // piped.ExitCode only tells that out.txt is not empty; how the sort itself went shows in the
    // comparisons of the output and standard error.
    line += " | cat > out.txt; test -s out.txt";
    // Made for the in-memory cases too, because is_empty below throws when the path is missing.
    std::filesystem::create_directory(Path("runs"));
    RunResult piped = Shell(line);
    EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
    // Compared inside EXPECT_TRUE so that a difference prints one sentence and not two texts of
    // over 30,000 bytes each.
    EXPECT_TRUE(ReadFile("out.txt") == ReadFile("ref.txt")) << "the piped output differs";
    EXPECT_EQ(piped.Err, file.Err) << "the same words on standard error";
    EXPECT_TRUE(std::filesystem::is_empty(Path("runs"))) << "a copy was left behind";
    // The dash must mean the stream and not become a file of that name.
    EXPECT_FALSE(std::filesystem::exists(Path("-")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Pipes, ::testing::ValuesIn(PipeCases));

/* A run that fails writes nothing to standard output, and exits 1. */
TEST_F(ShellPipeline, AFailedRunWritesNothingToStandardOutput) {
    // Seven bytes at record length 3 are two records and one byte over, so the run has to fail.
    // The shell creates out.txt before the program starts; the file therefore exists and must stay
    // empty.
    WriteFile("in.txt", "abcdefg");
    RunResult r = Shell("cat in.txt | \"$TOVEL\" --sort --input - --output - --record-length 3 "
                        "--key 1,1 > out.txt");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(ReadFile("out.txt"), "");
    EXPECT_NE(r.Err.find("Sort Terminated"), std::string::npos) << r.Err;
}

/* A closed standard stream is said to be closed, before anything could take
** its number (the copy of the input would then read itself and a sort of
** nothing would look done). */
TEST_F(ShellPipeline, AClosedStandardStreamIsNamed) {
    WriteFile("in.txt", "b\na\n");
    // The redirection <&- starts the program with descriptor 0 closed. The next file it opened
    // would be given the lowest free number, which is 0.
    RunResult in = Shell("\"$TOVEL\" --sort --input - --output o.txt --record-length variable "
                         "--key 1,1 <&-");
    EXPECT_EQ(in.ExitCode, 1);
    EXPECT_NE(in.Err.find("tovel: standard input is closed"), std::string::npos) << in.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("o.txt")));
    // The input is an ordinary file this time and >&- closes descriptor 1, so the complaint can
    // only be about the output.
    RunResult out = Shell("\"$TOVEL\" --sort --input in.txt --output - --record-length variable "
                          "--key 1,1 >&-");
    EXPECT_EQ(out.ExitCode, 1);
    EXPECT_NE(out.Err.find("tovel: standard output is closed"), std::string::npos) << out.Err;
    EXPECT_EQ(ReadFile("in.txt"), "b\na\n");
}

/* Entries are files: a saved entry refuses the streams and what only --sort
** does, before anything is saved. */
TEST_F(ShellPipeline, ASavedEntryRefusesStreams) {
    WriteFile("in.txt", "b\na\n");
    const std::vector<std::vector<std::string>> cases = {
        {"--input", "-", "--output", "o.txt"},
        {"--input", "in.txt", "--output", "-"},
        {"--input", "in.txt", "--keep-empty-lines"},
    };
    for (const auto &names : cases) {
        // No --input here: each case brings its own names, and the refusal has to come from the
        // words the case adds.
        std::vector<std::string> args = {"--save", "--record-length", "variable", "--key", "1,1"};
        args.insert(args.end(), names.begin(), names.end());
        RunResult r = Start(args);
        // A refused command line exits 2, where a run that fails exits 1. The index 3 % size picks
        // the output name of a four-word case and wraps to 0 for three words, so it stays inside
        // the vector.
        EXPECT_EQ(r.ExitCode, 2) << names[1] << names[3 % names.size()];
        EXPECT_NE(r.Err.find("works with --sort"), std::string::npos) << r.Err;
        EXPECT_FALSE(std::filesystem::exists(Path("in.spt")));
    }
    /* Beside an entry or another action, --keep-empty-lines points to --sort alone. */
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"in_a", "--keep-empty-lines"},
          {"--list", "--keep-empty-lines"}}) {
        RunResult r = Start(args);
        EXPECT_EQ(r.ExitCode, 2) << args[0];
        EXPECT_NE(r.Err.find("option '--keep-empty-lines' belongs with --sort"), std::string::npos)
            << r.Err;
        // A save refuses this option as well, so the message must not offer --save as a way out.
        EXPECT_EQ(r.Err.find("--save"), std::string::npos) << r.Err;
    }
}

/* ---- Empty lines ---------------------------------------------------------- */

TEST_F(ShellPipeline, EmptyLinesLeftOutAreCountedAndKeptOnRequest) {
    std::string input;
    // Empty lines fall at i = 3, 13, ... 19733, which makes 19740 / 10 = 1,974. The other 18,026
    // lines hold i % 977, one to three digits, so key 1,3 spans the whole line.
    for (int i = 0; i < 20000; i++)
        input += i % 10 == 3 && i < 19740 ? "\n" : std::to_string(i % 977) + "\n";
    WriteFile("in.txt", input);
    RunResult left = Start({"--sort", "--input", "in.txt", "--output", "out.txt", "--record-length",
                            "variable", "--key", "1,3"});
    EXPECT_EQ(left.ExitCode, 0);
    // The whole of standard error is compared, so the thousands comma counts and no other line may
    // appear.
    EXPECT_EQ(left.Err, "tovel: 1,974 empty lines left out (--keep-empty-lines keeps them)\n");
    const std::string out = ReadFile("out.txt");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 20000 - 1974);

    for (const char *sequence : {"a", "d"}) {
        RunResult kept =
            Start({"--sort", "--input", "in.txt", "--output", "kept.txt", "--record-length",
                   "variable", "--key", std::string("1,3,c,") + sequence, "--keep-empty-lines"});
        EXPECT_EQ(kept.ExitCode, 0);
        EXPECT_EQ(kept.Err, "");
        const std::string all = ReadFile("kept.txt");
        // With each line kept, the output has as many bytes as the input. This is an ASSERT
        // because the comparison of the tail below subtracts 1974 from the size.
        ASSERT_EQ(all.size(), input.size());
        // An empty line is a lone newline, so 1,974 of them at the start of the file are simply
        // its first 1,974 bytes.
        const std::string empties(1974, '\n');
        if (sequence[0] == 'a')
            EXPECT_EQ(all.compare(0, 1974, empties), 0) << "the empty lines come first";
        else
            EXPECT_EQ(all.compare(all.size() - 1974, 1974, empties), 0) << "they come last";
    }
}

/* Fixed-length records have no lines: the option is refused, not ignored. */
TEST_F(ShellPipeline, KeepEmptyLinesIsForTextLines) {
    // Two whole records of 3 bytes: the length and the key fit the file, which leaves the option
    // as the only thing to refuse.
    WriteFile("in.dat", "b1Xa3Y");
    RunResult r = Start({"--sort", "--input", "in.dat", "--output", "out.dat", "--record-length",
                         "3", "--key", "1,1", "--keep-empty-lines"});
    EXPECT_EQ(r.ExitCode, 2);
    EXPECT_NE(r.Err.find("--keep-empty-lines is for text lines"), std::string::npos) << r.Err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.dat")));
}

/* ---- Names ---------------------------------------------------------------- */

TEST_F(ShellPipeline, TheSameNameRuleSaysWhichNameItWrites) {
    WriteFile("same.txt", "b\na\n");
    RunResult r = Start({"--sort", "--input", "same.txt", "--output", "same.txt", "--record-length",
                         "variable", "--key", "1,1"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // "Srt" goes before the dot, so same.txt becomes sameSrt.txt and the input keeps its content,
    // as checked below.
    EXPECT_EQ(r.Err, "tovel: writing sameSrt.txt (the output may not be the input)\n");
    EXPECT_EQ(ReadFile("sameSrt.txt"), "a\nb\n");
    EXPECT_EQ(ReadFile("same.txt"), "b\na\n");
}

/* ---- Too few records ------------------------------------------------------ */

struct FewCase {
    const char *What;
    const char *RecordLength;
    const char *Input;
    // Matched letter for letter: the fixed-length message says "To Sort", the one for text lines
    // "to Sort".
    const char *Message;
};

void PrintTo(const FewCase &c, std::ostream *os) {
    *os << c.What;
}

const FewCase FewCases[] = {
    {"fixed, one record", "4", "abcd", "Only ONE Record in File - No Need To Sort!\n"},
    {"fixed, no byte", "4", "", "in.dat File is Empty - No Records to Sort!\n"},
    {"text, one line", "variable", "one line\n", "Only ONE Record in File - No Need to Sort!\n"},
    {"text, no byte", "variable", "", "in.dat File is Empty - No Records to Sort!\n"},
    {"text, one line among empty ones", "variable", "\nzz\n\n",
     "Only ONE Record in File - No Need to Sort!\n"},
};

class FewRecords : public ShellPipeline, public ::testing::WithParamInterface<FewCase> {};

TEST_P(FewRecords, SortPassesTheInputThroughWithANote) {
    const FewCase &c = GetParam();
    WriteFile("in.dat", c.Input);
    RunResult r = Start({"--sort", "--input", "in.dat", "--output", "out.dat", "--record-length",
                         c.RecordLength, "--key", "1,2"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // An empty input must still give an output file, even though that file has no bytes.
    ASSERT_TRUE(std::filesystem::exists(Path("out.dat")));
    // The copy is exact: "\nzz\n\n" comes back as the same five bytes, with the empty lines that a
    // sort would leave out.
    EXPECT_EQ(ReadFile("out.dat"), c.Input);
    const size_t message = r.Err.find(c.Message);
    // At most one byte may stand before the message. If it is missing, find returns npos, the
    // largest size_t, and this check fails too.
    EXPECT_LT(message, 2u) << r.Err;
    EXPECT_GT(r.Err.find("\ntovel: fewer than two records"), message) << r.Err;
    EXPECT_EQ(r.Err.find("left out"), std::string::npos) << "the copy leaves nothing out";

    /* Through a pipe too. */
    RunResult piped = Shell(std::string("\"$TOVEL\" --sort --input - --record-length ") +
                            c.RecordLength + " --key 1,2 < in.dat > piped.dat");
    EXPECT_EQ(piped.ExitCode, 0) << piped.Err;
    EXPECT_EQ(ReadFile("piped.dat"), c.Input);
}

INSTANTIATE_TEST_SUITE_P(Cases, FewRecords, ::testing::ValuesIn(FewCases));

/* A saved entry keeps the failure: its run is what the window's is. */
TEST_F(ShellPipeline, ASavedEntryOfOneRecordStillFails) {
    WriteFile("one.dat", "b1Xa3Y");
    RunResult save = Start({"--save", "--input", "one.dat", "--output", "out.dat",
                            "--record-length", "3", "--key", "1,1"});
    ASSERT_EQ(save.ExitCode, 0) << save.Err;
    // The file held two records when the entry was saved and shrinks to one before the entry is
    // run, so the failure belongs to the run and not to the save.
    WriteFile("one.dat", "b1X");
    RunResult run = Start({"one_a"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_NE(run.Err.find("Only ONE Record"), std::string::npos) << run.Err;
    // Unlike --sort, the run of an entry does not pass the single record through to the output.
    EXPECT_FALSE(std::filesystem::exists(Path("out.dat")));
}

/* ---- Reasons -------------------------------------------------------------- */

struct ReasonCase {
    const char *What;
    std::vector<std::string> Args;
    const char *Message; /* the program's own message, which stays */
    const char *Reason;  /* the line that follows it */
};

void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.What;
}

// Has to stay above ReasonCases: SortOf reads it while that table is built at start-up, and such
// objects in one source file are initialised in the order of their definitions.
const std::vector<std::string> TextJob = {"--record-length", "variable", "--key", "1,1"};

std::vector<std::string> SortOf(std::vector<std::string> names) {
    std::vector<std::string> args = {"--sort"};
    args.insert(args.end(), names.begin(), names.end());
    args.insert(args.end(), TextJob.begin(), TextJob.end());
    return args;
}

const ReasonCase ReasonCases[] = {
    {"a missing input", SortOf({"--input", "in.txt"}), "Could NOT Open Input File: in.txt!",
     "tovel: in.txt: No such file or directory\n"},
    {"an output in a missing directory", SortOf({"--input", "ok.txt", "--output", "nodir/o.txt"}),
     "Could NOT Open Output File: nodir/o.txt!", "tovel: nodir: the directory does not exist\n"},
    {"an input name without a dot", SortOf({"--input", "names", "--output", "o.txt"}),
     "Suspicious Syntax of Input File Name!",
     "tovel: names: an input name needs a dot before its extension, e.g. names.txt\n"},
    {"an input name without a dot, the output left out", SortOf({"--input", "names"}),
     "Bad Input File Name",
     "tovel: names: an input name needs a dot before its extension, e.g. names.txt\n"},
    {"a directory", SortOf({"--input", "dir.txt", "--output", "o.txt"}),
     "Could NOT Open Input File: dir.txt!", "tovel: dir.txt: a directory, not a file\n"},
    {"a FIFO", SortOf({"--input", "fifo.txt", "--output", "o.txt"}),
     "Could NOT Open Input File: fifo.txt!",
     "tovel: fifo.txt: a FIFO (named pipe), not a file; to sort a stream, give it on standard "
     "input with --input -\n"},
    {"a device", SortOf({"--input", "/dev/null", "--output", "o.txt"}),
     "Suspicious Syntax of Input File Name!",
     "tovel: /dev/null: a character device, not a file; to read standard input: --input -\n"},
    {"standard output by its device name", SortOf({"--input", "ok.txt", "--output", "/dev/stdout"}),
     "Suspicious Syntax of Output File Name!",
     "tovel: /dev/stdout: a descriptor, not a file name; to write standard output: --output "
     "-\n"},
    {"a file given as an entry",
     {"ok.txt"},
     "Invalid Command Line Parameter! (Bad File Name?)",
     "tovel: ok.txt is not a saved entry; to sort a file: tovel --sort --input ok.txt ... (tovel "
     "--help); saved entries: tovel --list\n"},
    {"a missing temporary directory", SortOf({"--input", "-", "--output", "o.txt", "-T", "nodir"}),
     "Could NOT Write Temporary File in: nodir!", "tovel: nodir: the directory does not exist\n"},
};

class Reasons : public ShellPipeline, public ::testing::WithParamInterface<ReasonCase> {};

// The same ok.txt, directory and FIFO are made for each case. The names in.txt, names and nodir
// are not created, because the cases that use them need them missing.
TEST_P(Reasons, FollowTheProgramsMessage) {
    const ReasonCase &c = GetParam();
    WriteFile("ok.txt", "b\na\n");
    std::filesystem::create_directory(Path("dir.txt"));
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait
    // without end. The run has to report the FIFO without getting stuck there.
    ASSERT_EQ(mkfifo(Path("fifo.txt").c_str(), 0600), 0);
    RunResult r = Start(c.Args);
    EXPECT_EQ(r.ExitCode, 1) << r.Err;
    const size_t message = r.Err.find(c.Message);
    ASSERT_NE(message, std::string::npos) << r.Err;
    const size_t reason = r.Err.find(c.Reason);
    // Needed beside the order check below: a missing reason gives npos, which is greater than any
    // position and would pass there.
    EXPECT_NE(reason, std::string::npos) << r.Err;
    EXPECT_GT(reason, message) << "the reason follows the message";
    EXPECT_FALSE(std::filesystem::exists(Path("o.txt")));
}

INSTANTIATE_TEST_SUITE_P(Cases, Reasons, ::testing::ValuesIn(ReasonCases));

/* The open files limit is named when it is what stopped the run. */
TEST_F(ShellPipeline, TheOpenFilesLimitIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own beside the program's";
#endif
    WriteFile("ok.txt", "b\na\n");
    const std::string err = Path("limit.err");
    pid_t child = fork();
    // The limit is set in a child so that the test process keeps its own descriptors. The child
    // must leave through exec or _exit, or it would run the rest of the tests a second time; code
    // 126 marks a failed preparation, distinct from the expected 1.
    if (child == 0) {
        /* Descriptors 0 to 4 in use and a limit of 6: the input takes the
        ** last one, and the output finds none. */
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (e < 0 || dup2(e, 2) < 0 || chdir(Dir.c_str()) != 0)
            _exit(126);
        // Closes e, already duplicated to 2, and whatever the test runner left open. The next two
        // opens then get the lowest free numbers, 3 and 4.
        close_range(3, ~0u, 0);
        if (open("ok.txt", O_RDONLY) != 3 || open("ok.txt", O_RDONLY) != 4)
            _exit(126);
        // A limit of 6 allows the numbers 0 to 5, so only 5 is still free. The limit and the open
        // descriptors both carry over into the executed program.
        struct rlimit limit = {6, 6};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(126);
        ExecWithoutDisplay(TOVEL_BINARY, {"--sort", "--input", "ok.txt", "--output", "o.txt",
                                          "--record-length", "variable", "--key", "1,1"});
    }
    int status = 0;
    waitpid(child, &status, 0);
    const std::string text = Slurp(err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << text;
    EXPECT_NE(text.find("Could NOT Open Output File: o.txt!"), std::string::npos) << text;
    EXPECT_NE(text.find("tovel: open files limit (ulimit -n 6) reached"), std::string::npos)
        << text;
}

/* Standard input read to its end shows the bytes so far, its total unknown. */
TEST(ProgressOfAStream, ShowsTheBytesReadSoFar) {
    char line[96];
    FormatProgressLine((int)SortPhase::Reading, 1234567, ProgressTotalUnknown, line, sizeof line);
    EXPECT_STREQ(line, "tovel: reading 1234567 bytes");
    // 1 of 4 is 25 percent. The extra blank before 25 belongs to the expected text and leaves room
    // for a third digit.
    FormatProgressLine((int)SortPhase::Reading, 1, 4, line, sizeof line);
    EXPECT_STREQ(line, "tovel: reading  25% (1 of 4)");
}

} // namespace
