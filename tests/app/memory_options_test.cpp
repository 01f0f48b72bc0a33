/*
** Black-box runs of build/tovel with a memory budget: --memory and
** --temporary-directory (-T) for --sort and before or after a saved entry's
** identifier, and TOVEL_MEMORY. A budget far below the input sends the run
** to its temporary directory, which a directory that does not exist shows;
** the output and the report are those of the run without a budget.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <map>
#include <regex>

namespace {

// SetUp prepares one shuffled input file, a parameter file whose entry sorts it, and an empty
// directory for temporary files. The tests build arguments, run the program through Start and
// compare exit code, messages, output and report with those of a plain run.
class MemoryOptions : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        /* 30,000 records of 20 bytes: 600 KB, far past a budget of 64K. */
        std::string records;
        for (int i = 0; i < 30000; i++) {
            // 20 characters and the terminator: an 8-digit key and the 12-digit record number.
            char record[21];
            // 7919 shares no factor with 30000, so each key from 0 to 29999 appears exactly once
            // and the sorted order is fully determined. Record 1 gets key 7919, and record 4 gets
            // 31676 - 30000 = 1676. The largest product, about 237 million, still fits an int.
            snprintf(record, sizeof record, "%08d%012d", (i * 7919) % 30000, i);
            records += record;
        }
        WriteFile("in.dat", records);
        WriteFile("job.spt",
                  ParameterFile({EntryBytes("in.dat", "out.dat", 20, {{1, 8, 'c', 'a'}})}));
        // Only "runs" is created. The tests use "missing" as a directory that does not exist.
        std::filesystem::create_directories(Path("runs"));
    }

    RunResult Start(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &environment = {}) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"), Path(".stderr"),
                                 environment);
    }

    // The key is the first 8 bytes, as in the saved entry. The options under test go at the end,
    // so a trailing option without its value really is the last argument.
    std::vector<std::string> Sort(std::vector<std::string> resources) {
        std::vector<std::string> args = {"--sort",  "--input",         "in.dat", "--output",
                                         "out.dat", "--record-length", "20",     "--key",
                                         "1,8",     "--statistics"};
        args.insert(args.end(), resources.begin(), resources.end());
        return args;
    }

    /* The report without the date and the phase times. */
    std::string Report() {
        // Both values change from run to run and would make equal reports differ. A phase line
        // with "Time: 1,234 Clicks" becomes "Time: N", and the text around it is still compared.
        static const std::regex date("Date - [0-9/]+   Time - [0-9:]+");
        static const std::regex times("(Time:) *[0-9,]+ Clicks");
        std::string masked = std::regex_replace(ReadFile("SortStat.txt"), date, "D");
        return std::regex_replace(masked, times, "$1 N");
    }
};

TEST_F(MemoryOptions, SortPastTheBudgetGivesTheOutputAndReportOfTheRunWithout) {
    RunResult plain = Start(Sort({}));
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    const std::string output = ReadFile("out.dat");
    const std::string report = Report();
    // The three sets spell the same request in different ways: 65536b is the same budget as 64K,
    // and values may be separate, joined by an equals sign or attached to -T.
    for (const std::vector<std::string> &resources :
         {std::vector<std::string>{"--memory", "64K", "--temporary-directory", "runs"},
          std::vector<std::string>{"--memory=64K", "-T", "runs"},
          std::vector<std::string>{"-Truns", "--memory", "65536b"}}) {
        // The earlier output is removed, so a run that writes nothing cannot pass with the old
        // file.
        std::filesystem::remove(Path("out.dat"));
        RunResult run = Start(Sort(resources));
        EXPECT_EQ(run.ExitCode, 0) << run.Err;
        EXPECT_EQ(run.Out + run.Err, "");
        // The files are compared inside EXPECT_TRUE, so a failure does not print 600 KB of
        // records.
        EXPECT_TRUE(ReadFile("out.dat") == output) << resources[0];
        EXPECT_EQ(Report(), report) << resources[0];
        // A run that succeeds must leave none of its temporary files behind.
        EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
    }
}

TEST_F(MemoryOptions, OnlyARunPastItsBudgetUsesTheTemporaryDirectory) {
    /* Within the default budget the missing directory is never needed. */
    RunResult within = Start(Sort({"-T", "missing"}));
    EXPECT_EQ(within.ExitCode, 0) << within.Err;
    // A known text stands in the output file, to show that a run which fails on its temporary
    // directory leaves the old output untouched.
    WriteFile("out.dat", "the earlier output");
    RunResult past = Start(Sort({"--memory", "64K", "-T", "missing"}));
    EXPECT_EQ(past.ExitCode, 1);
    EXPECT_NE(past.Err.find("Could NOT Write Temporary File in: missing!"), std::string::npos)
        << past.Err;
    EXPECT_EQ(ReadFile("out.dat"), "the earlier output");
}

TEST_F(MemoryOptions, SavedEntryRunsWithTheBudgetGivenBeforeIt) {
    RunResult plain = Start({"job_a"});
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    const std::string output = ReadFile("out.dat");
    std::filesystem::remove(Path("out.dat"));
    RunResult run = Start({"--memory", "64K", "-T", "runs", "job_a"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out + run.Err, "");
    EXPECT_TRUE(ReadFile("out.dat") == output);

    // The failure proves that the budget reaches the saved entry: without it, the 600 KB would fit
    // and the missing directory would go unnoticed.
    RunResult failed = Start({"--memory", "64K", "--temporary-directory", "missing", "job_a"});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_NE(failed.Err.find("Could NOT Write Temporary File in: missing!"), std::string::npos)
        << failed.Err;
}

/* Options after the identifier apply as they do before it: each order
** gives the same exit code, messages and output. A budget far below the
** input with a missing temporary directory shows that the budget held. */
TEST_F(MemoryOptions, OptionsAfterTheEntryApplyAsBeforeIt) {
    // Before and After hold the same options around the same identifier. The fourth case splits
    // them, with the budget before the entry and the directory after it.
    struct Case {
        std::vector<std::string> Before, After;
        int ExitCode;
        std::string Err; /* what standard error must hold ("" for nothing) */
    } cases[] = {
        {{"--memory", "64K", "-T", "runs", "job_a"},
         {"job_a", "--memory", "64K", "-T", "runs"},
         0,
         ""},
        {{"--memory=64K", "-T", "missing", "job_a"},
         {"job_a", "-T", "missing", "--memory=64K"},
         1,
         "Could NOT Write Temporary File in: missing!"},
        {{"-Tmissing", "--memory", "64K", "job_a"},
         {"job_a", "-Tmissing", "--memory", "64K"},
         1,
         "Could NOT Write Temporary File in: missing!"},
        {{"--memory", "64K", "job_a", "-T", "missing"},
         {"job_a", "--memory", "64K", "-T", "missing"},
         1,
         "Could NOT Write Temporary File in: missing!"},
        /* Within the default budget the missing directory is never needed. */
        {{"-T", "/nonexistent", "job_a"}, {"job_a", "-T", "/nonexistent"}, 0, ""},
    };
    RunResult plain = Start({"job_a"});
    ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
    const std::string output = ReadFile("out.dat");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.After[1] + " " + c.After.back());
        std::filesystem::remove(Path("out.dat"));
        RunResult before = Start(c.Before);
        // A missing file is given a text of its own, so that "no output" can be compared like any
        // other result.
        std::string beforeOutput = Exists("out.dat") ? ReadFile("out.dat") : "(none)";
        std::filesystem::remove(Path("out.dat"));
        RunResult after = Start(c.After);
        std::string afterOutput = Exists("out.dat") ? ReadFile("out.dat") : "(none)";
        EXPECT_EQ(before.ExitCode, c.ExitCode) << before.Err;
        EXPECT_EQ(after.ExitCode, c.ExitCode) << after.Err;
        // The whole of standard error must match between the two orders; the text from the table
        // is only looked for within it.
        EXPECT_EQ(after.Err, before.Err);
        EXPECT_EQ(after.Out + before.Out, "");
        if (c.Err.empty()) {
            EXPECT_EQ(after.Err, "");
        } else {
            EXPECT_NE(after.Err.find(c.Err), std::string::npos) << after.Err;
        }
        EXPECT_EQ(afterOutput, beforeOutput);
        // A successful run must give the plain run's output, and a failed one must not create the
        // file at all.
        EXPECT_TRUE(afterOutput == (c.ExitCode == 0 ? output : std::string("(none)")));
        EXPECT_TRUE(std::filesystem::is_empty(Path("runs")));
    }
}

TEST_F(MemoryOptions, EnvironmentSetsTheBudgetOfEveryRun) {
    // No -T is given here, so the directory named in the message has to come from TMPDIR.
    RunResult entry = Start({"job_a"}, {{"TOVEL_MEMORY", "64K"}, {"TMPDIR", Path("missing")}});
    EXPECT_EQ(entry.ExitCode, 1);
    EXPECT_NE(entry.Err.find("Could NOT Write Temporary File in: " + Path("missing") + "!"),
              std::string::npos)
        << entry.Err;
    /* The option wins over the environment. */
    RunResult option = Start(Sort({"--memory", "1G", "-T", "missing"}), {{"TOVEL_MEMORY", "64K"}});
    // With 1G the input fits and the missing directory is not needed; had the 64K of the
    // environment held, this run would have failed.
    EXPECT_EQ(option.ExitCode, 0) << option.Err;

    RunResult bad = Start({"job_a"}, {{"TOVEL_MEMORY", "lots"}});
    // An unusable setting ends with exit code 2, as bad options do, while a sort that fails while
    // running ends with 1.
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_EQ(bad.Err, "tovel: TOVEL_MEMORY: invalid memory size 'lots' (see tovel --help)\n");
}

TEST_F(MemoryOptions, BadUsage) {
    struct Case {
        std::vector<std::string> Args;
        std::string Err;
    };
    // The cases cover bad sizes, missing values, repeated options, options without a sort or an
    // entry to apply to, and a second identifier.
    for (const Case &c :
         {Case{Sort({"--memory", "0"}), "invalid memory size '0'"},
          Case{Sort({"--memory", "12Q"}), "invalid memory size '12Q'"},
          Case{Sort({"--memory"}), "option '--memory' needs a value"},
          Case{Sort({"-T"}), "option '-T' needs a value"},
          Case{Sort({"--memory", "1M", "--memory", "2M"}),
               "option '--memory' is given more than once"},
          Case{{"--list", "--memory", "1M"}, "option '--memory' belongs with --sort"},
          Case{{"-T", "runs", "--version"}, "option '-T' belongs with --sort"},
          Case{{"--memory", "1M"}, "option '--memory' belongs with --sort"},
          Case{{"--memory", "1M", "job_a", "job_b"}, "unexpected argument 'job_b'"},
          Case{{"job_a", "--memory", "1M", "--memory", "2M"},
               "option '--memory' is given more than once"},
          Case{{"job_a", "--memory"}, "option '--memory' needs a value"}}) {
        RunResult run = Start(c.Args);
        EXPECT_EQ(run.ExitCode, 2) << c.Err;
        EXPECT_NE(run.Err.find(c.Err), std::string::npos) << run.Err;
        // One line break in the whole of standard error means that a single message was printed.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    }
    // The output is checked once after all the cases: none of the refused runs may have started a
    // sort.
    EXPECT_FALSE(Exists("out.dat"));
}

} // namespace
