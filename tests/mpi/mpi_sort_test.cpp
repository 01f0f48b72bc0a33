/*
** tovel-mpi against tovel: the same job, run by build/tovel in one directory
** and by mpirun with 1, 2, 3 and 4 ranks of build/tovel-mpi in another, must
** leave the same output bytes, the same report (its date and times aside),
** the same messages and the same exit status. The jobs are small and chosen
** for where a cluster's run could go wrong: equal keys that land on
** different ranks, a last group of one record, more ranks than groups (ranks
** that hold nothing), text lines whose slices are cut at line ends, and
** failures found by rank 0's checks and by the ranks' own steps.
*/
#include "params/settings_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int RankCounts[] = {1, 2, 3, 4};

/* Date, time and clicks vary from run to run; nothing else in a report may. */
std::string MaskReport(const std::string &report) {
    static const std::regex date(R"(Date - \d\d/\d\d/\d{4}   Time - \d\d:\d\d)");
    static const std::regex clicks(R"(: *[0-9,]+ Clicks)");
    return std::regex_replace(std::regex_replace(report, date, "Date - D   Time - T"), clicks,
                              ": N Clicks");
}

/* The settings file with this delimiter kind, as the Preferences dialog
** would leave it. */
std::string SettingsWithKind(int kind) {
    SettingsRecord record;
    memset(&record, 0, sizeof record);
    memcpy(record.Magic, "tvp", 4);
    memcpy(record.NameIdentifier, "Srt", 3);
    record.DelimiterKind = kind;
    return std::string((const char *)&record, sizeof record);
}

struct Job {
    const char *Name;
    std::string Input;             /* the input's bytes */
    std::vector<std::string> Args; /* tovel's arguments; in.dat, out.dat */
    int DelimiterKind = -1;        /* a Tovel.ini with this kind, or none */
};

/* Fixed-length records of length bytes; field i of record r from make(r, i). */
template <typename Make> std::string Records(int count, int length, Make make) {
    std::string bytes;
    for (int r = 0; r < count; r++)
        for (int i = 0; i < length; i++)
            bytes += (char)make(r, i);
    return bytes;
}

std::vector<std::string> SortArgs(const std::string &length, std::vector<std::string> keys) {
    std::vector<std::string> args = {"--sort",  "--input",         "in.dat", "--output",
                                     "out.dat", "--record-length", length,   "--statistics"};
    for (const std::string &k : keys) {
        args.push_back("--key");
        args.push_back(k);
    }
    return args;
}

/* Text lines of 1 to maxLength bytes from a small alphabet, so that key
** fields repeat; the line ends cycle through ends. */
std::string Lines(int count, int maxLength, std::vector<std::string> ends, unsigned seed,
                  bool lastWithoutEnd) {
    std::mt19937 random(seed);
    std::string bytes;
    for (int n = 0; n < count; n++) {
        int length = 1 + (int)(random() % (unsigned)maxLength);
        for (int i = 0; i < length; i++)
            bytes += "abAB xyz09"[random() % 10];
        if (!(lastWithoutEnd && n == count - 1))
            bytes += ends[(size_t)n % ends.size()];
    }
    return bytes;
}

void PrintTo(const Job &job, std::ostream *out) {
    *out << job.Name;
}

/* The jobs again within the smallest memory budget, which every one of
** them passes, in tovel and on every rank: the runs go to the temporary
** disk and the output and report must still be tovel's. */
std::vector<Job> WithSpilledRuns(std::vector<Job> jobs) {
    static const std::map<std::string, const char *> spilled = {
        {"EqualKeysAcrossRanks", "EqualKeysAcrossRanksSpilled"},
        {"EveryKeyType", "EveryKeyTypeSpilled"},
        {"LastGroupOfOneAllEqual", "LastGroupOfOneAllEqualSpilled"},
        {"MoreRanksThanGroups", "MoreRanksThanGroupsSpilled"},
        {"EmptySliceAndSingleLastGroup", "EmptySliceAndSingleLastGroupSpilled"},
        {"ManyRunsOnEveryRank", "ManyRunsOnEveryRankSpilled"},
        {"LinesLfOnly", "LinesLfOnlySpilled"},
        {"LinesBothCrLf", "LinesBothCrLfSpilled"},
        {"LinesCrOnly", "LinesCrOnlySpilled"},
        {"LinesInManyParts", "LinesInManyPartsSpilled"},
        {"LooseCrBytes", "LooseCrBytesSpilled"},
        {"KeptEmptyLinesBeforeTheRecords", "KeptEmptyLinesBeforeTheRecordsSpilled"},
        {"FewLines", "FewLinesSpilled"},
        {"LongLinesPastTheSliceEnd", "LongLinesPastTheSliceEndSpilled"},
        {"KeptEmptyLinesAfterTheRecords", "KeptEmptyLinesAfterTheRecordsSpilled"},
        {"FieldsByNumberAndText", "FieldsByNumberAndTextSpilled"},
        {"StableEqualKeys", "StableEqualKeysSpilled"},
        {"UniqueFixedRecords", "UniqueFixedRecordsSpilled"},
        {"UniqueLines", "UniqueLinesSpilled"}};
    const size_t count = jobs.size();
    for (size_t j = 0; j < count; j++) {
        auto name = spilled.find(jobs[j].Name);
        if (name == spilled.end())
            continue;
        Job job = jobs[j];
        job.Name = name->second;
        job.Args.insert(job.Args.end(), {"--memory", "64K"});
        jobs.push_back(job);
    }
    return jobs;
}

std::vector<Job> Jobs() {
    std::vector<Job> jobs;
    std::mt19937 random(19);
    auto byte = [&random] { return (unsigned char)(random() & 0xff); };

    /* 2500 records, keys from four letters: equal keys in every group and
    ** on every rank, in both sequences and two types. */
    jobs.push_back(
        {"EqualKeysAcrossRanks",
         Records(2500, 40, [&](int, int i) { return i < 4 ? "ABab"[random() % 4] : byte(); }),
         SortArgs("40", {"1,2,c,d", "3,2,a,a", "5,2,u,d"})});
    /* Binary keys of every type: signed and unsigned integers, floats of 4
    ** and 8 bytes, in mixed sequences. */
    jobs.push_back(
        {"EveryKeyType", Records(2100, 32, [&](int, int) { return byte(); }),
         SortArgs("32", {"1,4,f,a", "5,8,f,d", "13,2,i,a", "15,4,i,d", "19,2,u,a", "21,3,a,d"})});
    /* 998 records, all with one key: a last group of one record, and only
    ** the places decide the order. */
    jobs.push_back(
        {"LastGroupOfOneAllEqual",
         Records(998, 12, [&](int r, int i) { return i < 6 ? 'K' : '0' + (r + i) % 10; }),
         SortArgs("12", {"1,6,c,a"})});
    /* 40,000 records whose first key takes three values: past the budget
    ** every rank receives many runs, more than one merge takes, and runs
    ** of equal keys that reach across every splitter. */
    jobs.push_back(
        {"ManyRunsOnEveryRank",
         Records(40000, 24, [&](int, int i) { return i < 2 ? "xyz"[random() % 3] : byte(); }),
         SortArgs("24", {"1,2,c,a", "9,4,i,d"})});
    /* Three records: one group, so every rank but one holds nothing. */
    jobs.push_back({"MoreRanksThanGroups",
                    Records(3, 8, [&](int r, int i) { return 'a' + (7 - r + i) % 26; }),
                    SortArgs("8", {"1,3,a,a"})});
    /* 1995 records, groups of 997, 997 and 1: with four ranks one holds
    ** none, and the last group is a single record. */
    jobs.push_back(
        {"EmptySliceAndSingleLastGroup",
         Records(1995, 10, [&](int r, int i) { return i < 2 ? 'a' + (r * 7 + i) % 5 : byte(); }),
         SortArgs("10", {"1,2,c,a", "3,4,u,d"})});
    /* Text lines with CR LF and LF ends, the last one without an end, keys
    ** reaching past short lines. */
    jobs.push_back({"LinesLfOnly", Lines(3100, 9, {"\r\n", "\n", "\n"}, 7, true),
                    SortArgs("variable", {"1,3,c,a", "4,2,a,d"}), 2});
    /* The same under "both cr/lf" and under "cr only", whose slices can only
    ** be cut after a CR LF. */
    jobs.push_back({"LinesBothCrLf", Lines(2200, 7, {"\r\n"}, 8, false),
                    SortArgs("variable", {"2,3,c,d"}), 0});
    jobs.push_back({"LinesCrOnly", Lines(2300, 7, {"\r", "\r\n", "\r"}, 9, true),
                    SortArgs("variable", {"1,2,a,a", "3,1,c,d"}), 1});
    /* Enough lines that a rank cuts its slice into parts for its threads,
    ** and groups that reach across the slices' ends. */
    jobs.push_back({"LinesInManyParts", Lines(60000, 9, {"\n", "\r\n"}, 11, true),
                    SortArgs("variable", {"1,2,c,d", "3,3,a,a"}), 2});
    /* Lines of up to 512 bytes: the lines of a rank's last group that lie
    ** past its slice's end span more than one of the scan's steps (64 KiB),
    ** and keys reach past the short lines. */
    jobs.push_back({"LongLinesPastTheSliceEnd", Lines(3000, 512, {"\n", "\r\n"}, 13, true),
                    SortArgs("variable", {"1,2,c,a", "300,4,a,d"}), 2});
    /* Empty lines kept: rank 0 writes them before the ranks' ranges under
    ** an ascending first key, after them under a descending one. */
    std::string withEmpty = Lines(2600, 6, {"\n", "\r\n"}, 17, false);
    for (size_t at = 0; (at = withEmpty.find("\n", at + 40)) != std::string::npos;)
        withEmpty.insert(at + 1, at % 3 ? "\n" : "\r\n");
    std::vector<std::string> keepFirst = SortArgs("variable", {"1,3,c,a"});
    std::vector<std::string> keepLast = SortArgs("variable", {"1,3,c,d"});
    keepFirst.push_back("--keep-empty-lines");
    keepLast.push_back("--keep-empty-lines");
    jobs.push_back({"KeptEmptyLinesBeforeTheRecords", withEmpty, keepFirst, 2});
    jobs.push_back({"KeptEmptyLinesAfterTheRecords", withEmpty, keepLast, 2});
    /* A header of four lines, two of them empty, first on every rank; the
    ** empty lines after it kept, or left out. */
    const std::string headed = "zz9\n\n\r\nH4\n" + withEmpty;
    std::vector<std::string> headerKept = keepLast, headerOnly = SortArgs("variable", {"1,3,c,a"});
    headerKept.insert(headerKept.end(), {"--header", "4"});
    headerOnly.insert(headerOnly.end(), {"--header", "4"});
    jobs.push_back({"HeaderWithKeptEmptyLines", headed, headerKept, 2});
    jobs.push_back({"HeaderWithEmptyLinesLeftOut", headed, headerOnly, 2});
    /* Loose CR bytes under "lf only", at a line's start and in lines of CR
    ** bytes alone: every byte comes back on every rank. */
    {
        std::mt19937 loose(21);
        std::string bytes;
        for (int n = 0; n < 4000; n++) {
            const int length = 1 + (int)(loose() % 7);
            for (int i = 0; i < length; i++)
                bytes += "\rab\rxy"[loose() % 6];
            bytes += n % 3 == 0 ? "\r\n" : "\n";
        }
        jobs.push_back({"LooseCrBytes", bytes, SortArgs("variable", {"1,2,a,a"}), 2});
    }
    /* Floats a unit in the last place apart, negative: the exact order on
    ** every rank. */
    {
        std::vector<float> values = {-1.9999f};
        while (values.size() < 3000)
            values.push_back(std::nextafter(values.back(), 0.0f));
        std::string floats;
        for (size_t n = 0; n < values.size(); n++) /* 1237 is prime to 3000: a shuffle */
            floats.append((const char *)&values[n * 1237 % values.size()], 4);
        jobs.push_back({"CloseFloats", floats, SortArgs("4", {"1,4,f,a"})});
    }
    /* Keys by field: numbers in text and text, descending; CSV lines that
    ** end in NUL and hold line feeds, reversed. */
    {
        std::mt19937 fields(23);
        std::string csv, nul;
        for (int n = 0; n < 4000; n++) {
            /* Appended piece by piece: g++ 12 at -O2 warns wrongly of "text" + string. */
            std::string number = std::to_string((long)(fields() % 4001) - 2000);
            if (fields() % 2)
                number.append(".").append(std::to_string(fields() % 100));
            const char word[3] = {"abAB"[fields() % 4], "xy"[fields() % 2], '\0'};
            csv.append("r").append(std::to_string(n % 97)).append(",").append(number);
            csv.append(",").append(word).append("\n");
            nul.append("\"").append(word).append(",\n\",").append(number);
            nul.append(n % 5 ? "" : ",\"q\"\"\"").append(1, '\0');
        }
        std::vector<std::string> byField = SortArgs("variable", {"2,,n", "3,,a,d"});
        byField.insert(byField.end(), {"-t", ","});
        jobs.push_back({"FieldsByNumberAndText", csv, byField, 2});
        std::vector<std::string> nulEnded = SortArgs("variable", {"2,,n", "1.1,2"});
        nulEnded.insert(nulEnded.end(), {"--csv", "-z", "--reverse"});
        jobs.push_back({"NulEndedQuotedFields", nul, nulEnded, 2});
    }
    /* --stable and --unique: equal fixed records in input order on every
    ** rank (their numbers travel with their keys), and the first of equal
    ** keys kept, for fixed records and text lines. */
    {
        std::vector<std::string> stable = SortArgs("10", {"1,1,a,a", "2,1,c,d"});
        std::vector<std::string> unique = stable;
        stable.push_back("--stable");
        unique.push_back("--unique");
        const std::string records = Records(
            3100, 10, [&](int r, int i) { return i < 2 ? "ABab"[random() % 4] : '0' + r % 10; });
        jobs.push_back({"StableEqualKeys", records, stable});
        jobs.push_back({"UniqueFixedRecords", records, unique});
        std::vector<std::string> lines = SortArgs("variable", {"1,2,c,a"});
        lines.push_back("--unique");
        jobs.push_back({"UniqueLines", Lines(3000, 6, {"\n", "\r\n"}, 23, true), lines, 2});
    }
    /* Five lines: one group, ranks with empty slices. */
    jobs.push_back(
        {"FewLines", "pear\nfig\napple\nfig\nkiwi\n", SortArgs("variable", {"1,4,c,a"}), 2});
    return WithSpilledRuns(jobs);
}

class MpiSortTest : public ::testing::TestWithParam<Job> {
  protected:
    TempDir Temp;
    void SetUp() override { Temp.Make("tovel-mpi"); }
    void TearDown() override { Temp.Remove(); }

    /* A directory with the job's files. */
    std::string Prepare(const std::string &name, const Job &job) {
        Temp.WriteFile(name + "/in.dat", job.Input);
        if (job.DelimiterKind >= 0)
            Temp.WriteFile(name + "/Tovel.ini", SettingsWithKind(job.DelimiterKind));
        return Temp.Path(name);
    }
};

/* What the ranks' environment adds to the test's: mpirun's start-up
** messages stay out of standard error (-q, in the arguments), and it may run
** as root in CI. Under the sanitizers, Open MPI's libraries keep what they
** allocate at start-up to the end; the leak check can name their frames,
** and so leave them to the suppressions, only with full stacks and its
** components kept loaded; the list of what was suppressed stays out of
** standard error, which must be tovel's. Each test keeps Open MPI's session
** files in its own directory, away from every other test's. The ranks
** share the work although they share one machine (TOVEL_MPI_SPREAD), as
** ranks on hosts of their own do. */
std::map<std::string, std::string> RankEnvironment(const std::string &sessions) {
    const char *asan = getenv("ASAN_OPTIONS");
    const char *lsan = getenv("LSAN_OPTIONS");
    return {{"TOVEL_MPI_SPREAD", "1"},
            {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
            {"OMPI_MCA_orte_tmpdir_base", sessions},
            {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
            {"OMPI_MCA_rmaps_base_oversubscribe", "1"},
            {"OMPI_MCA_mca_base_component_disable_dlclose", "1"},
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0"},
            {"LSAN_OPTIONS",
             (lsan != nullptr ? std::string(lsan)
                              : "suppressions=" TOVEL_SOURCE_DIR "/scripts/lsan-suppressions.txt") +
                 ":print_suppressions=0"}};
}

RunResult RunRanks(int ranks, const std::vector<std::string> &args, const std::string &dir,
                   const std::string &scratch, const char *roundBytes = nullptr,
                   const std::map<std::string, std::string> &more = {}) {
    std::vector<std::string> all = {"-q", "--oversubscribe", "-np", std::to_string(ranks),
                                    TOVEL_MPI_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    std::filesystem::create_directories(scratch + ".sessions");
    std::map<std::string, std::string> environment = RankEnvironment(scratch + ".sessions");
    if (roundBytes != nullptr)
        environment["TOVEL_MPI_ROUND_BYTES"] = roundBytes;
    for (const auto &[name, value] : more)
        environment[name] = value;
    return RunWithoutDisplay(TOVEL_MPIEXEC, all, dir, scratch + ".out", scratch + ".err",
                             environment);
}

TEST_P(MpiSortTest, SameOutputAndReportAsTovel) {
    const Job &job = GetParam();
    const std::string single = Prepare("single", job);
    RunResult expected =
        RunWithoutDisplay(TOVEL_BINARY, job.Args, single, Temp.Path("t.out"), Temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    const std::string output = Temp.ReadFile("single/out.dat");
    const std::string report = MaskReport(Temp.ReadFile("single/SortStat.txt"));
    ASSERT_FALSE(output.empty());
    ASSERT_NE(report.find("Number of Merge Compares"), std::string::npos);

    for (int ranks : RankCounts) {
        const std::string name = "ranks" + std::to_string(ranks);
        const std::string dir = Prepare(name, job);
        RunResult got = RunRanks(ranks, job.Args, dir, Temp.Path(name));
        EXPECT_EQ(got.ExitCode, 0) << ranks << " ranks: " << got.Err;
        EXPECT_EQ(got.Err, expected.Err) << ranks << " ranks";
        EXPECT_TRUE(Temp.ReadFile(name + "/out.dat") == output)
            << ranks << " ranks: the output differs from tovel's";
        EXPECT_EQ(MaskReport(Temp.ReadFile(name + "/SortStat.txt")), report) << ranks << " ranks";
    }
}

/* The exchange in rounds of a few bytes: every part travels in many
** messages, cut at any byte of an entry, and must arrive whole and in place. */
TEST_P(MpiSortTest, ExchangeInSmallRoundsGivesTovelsOutput) {
    const Job &job = GetParam();
    const std::string single = Prepare("single", job);
    RunResult expected =
        RunWithoutDisplay(TOVEL_BINARY, job.Args, single, Temp.Path("t.out"), Temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    const std::string output = Temp.ReadFile("single/out.dat");
    for (int ranks : {2, 4}) {
        const std::string name = "rounds" + std::to_string(ranks);
        RunResult got = RunRanks(ranks, job.Args, Prepare(name, job), Temp.Path(name), "997");
        EXPECT_EQ(got.ExitCode, 0) << ranks << " ranks: " << got.Err;
        EXPECT_TRUE(Temp.ReadFile(name + "/out.dat") == output)
            << ranks << " ranks: the output differs from tovel's";
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, MpiSortTest, ::testing::ValuesIn(Jobs()),
                         [](const ::testing::TestParamInfo<Job> &info) {
                             return std::string(info.param.Name);
                         });

/* Ranks on one host in one memory group leave the run to rank 0, which
** sorts it with tovel's engine on all of the host's cores: no record
** travels, in memory or past the budget, and the output is tovel's. */
TEST(MpiOneHost, RanksThatShareOneMemoryLeaveTheSortToRankZero) {
    TempDir temp;
    temp.Make("tovel-mpi-one-host");
    std::mt19937 random(7);
    const std::string input =
        Records(9000, 16, [&](int, int i) { return i < 2 ? 'a' + random() % 3 : random() & 0xff; });
    for (const char *memory : {"0", "64K"}) {
        std::vector<std::string> args = SortArgs("16", {"1,4,c,a"});
        if (strcmp(memory, "0") != 0)
            args.insert(args.end(), {"--memory", memory});
        temp.WriteFile("single/in.dat", input);
        RunResult expected = RunWithoutDisplay(TOVEL_BINARY, args, temp.Path("single"),
                                               temp.Path("t.out"), temp.Path("t.err"));
        ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
        const std::string report = MaskReport(temp.ReadFile("single/SortStat.txt"));
        for (int ranks : {2, 4}) {
            const std::string name = "ranks" + std::to_string(ranks);
            temp.WriteFile(name + "/in.dat", input);
            RunResult got = RunRanks(ranks, args, temp.Path(name), temp.Path(name), nullptr,
                                     {{"TOVEL_MPI_SPREAD", ""}, {"TOVEL_MPI_FIGURES", "1"}});
            ASSERT_EQ(got.ExitCode, 0) << got.Err;
            EXPECT_TRUE(temp.ReadFile(name + "/out.dat") == temp.ReadFile("single/out.dat"))
                << ranks << " ranks, memory " << memory;
            EXPECT_EQ(MaskReport(temp.ReadFile(name + "/SortStat.txt")), report);
            EXPECT_NE(got.Err.find("bytes sent 0,"), std::string::npos) << got.Err;
        }
    }
    temp.Remove();
}

/* Failing jobs: the same message and exit status from every number of
** ranks, no output, no temporary file left, an earlier output untouched. */
struct FailingJob {
    const char *Name;
    std::string Input;
    std::vector<std::string> Args;
    const char *Message; /* a part of what tovel says */
    /* What tovel-mpi says after it when the ranks share the work: the rank
    ** that failed, on this host ("HOST"), and the OS's reason; "" if none. */
    const char *RankLine = "";
};

void PrintTo(const FailingJob &job, std::ostream *out) {
    *out << job.Name;
}

std::vector<std::string> WithArgs(std::vector<std::string> args,
                                  const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

/* Past the budget every rank spills, and the first that cannot names itself. */
const char SpillRankLine[] =
    "tovel-mpi: rank 0 on host HOST: writing its runs to the temporary directory: No such file "
    "or directory\n";

/* text with HOST replaced by this host's name. */
std::string OnThisHost(std::string text) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const size_t at = text.find("HOST");
    if (at != std::string::npos)
        text.replace(at, 4, host);
    return text;
}

std::vector<FailingJob> FailingJobs() {
    std::string longLine = Lines(1500, 6, {"\n"}, 3, false) + std::string(513, 'q') + "\n";
    return {
        /* Refused by the validation on rank 0, before any rank reads. */
        {"KeyPastTheRecord", Records(50, 20, [](int r, int) { return 'a' + r % 26; }),
         SortArgs("20", {"15,10,c,a"}), "Key 1:"},
        /* Found by the ranks' count of their slices: the long line lies in
        ** the last slice. */
        {"LineTooLongInLastSlice", longLine, SortArgs("variable", {"1,2,c,a"}),
         "Found Record Length > 512 Bytes in: in.dat!"},
        /* Found after the ranks' count: the key starts past the longest line. */
        {"KeyPastTheLongestLine", Lines(2000, 5, {"\n"}, 4, false),
         SortArgs("variable", {"7,2,c,a"}), "Postion in Key 1: Key > Variable Record Length!"},
        /* Past the budget, runs must go to a temporary directory that does
        ** not exist: fixed-length records and text lines. */
        {"FixedRunsWithoutTemporaryDirectory",
         Records(2500, 40, [](int r, int i) { return 'a' + (r * 31 + i * 7) % 26; }),
         WithArgs(SortArgs("40", {"1,6,c,a"}), {"--memory", "64K", "-T", "/nonexistent"}),
         "Could NOT Write Temporary File in: /nonexistent!", SpillRankLine},
        {"LineRunsWithoutTemporaryDirectory", Lines(3000, 200, {"\n"}, 5, false),
         WithArgs(SortArgs("variable", {"1,4,c,a"}), {"-T", "/nonexistent", "--memory", "64K"}),
         "Could NOT Write Temporary File in: /nonexistent!", SpillRankLine},
    };
}

/* Past the budget every rank sorts and sends its own share: the records
** travel between the ranks (rank 0 alone would send none), and a rank that
** fails its merge of what it received fails the job. */
struct SpilledShare {
    const char *Name;
    std::string Input;
    std::vector<std::string> Args;
};

class MpiSpill : public ::testing::TestWithParam<SpilledShare> {};

void PrintTo(const SpilledShare &share, std::ostream *out) {
    *out << share.Name;
}

TEST_P(MpiSpill, EveryRankSortsAndSendsItsShare) {
    TempDir temp;
    temp.Make("tovel-mpi-spill");
    const std::string &input = GetParam().Input;
    const std::vector<std::string> &args = GetParam().Args;
    temp.WriteFile("single/in.dat", input);
    RunResult expected = RunWithoutDisplay(TOVEL_BINARY, args, temp.Path("single"),
                                           temp.Path("t.out"), temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    for (int ranks : {2, 4}) {
        const std::string name = "ranks" + std::to_string(ranks);
        temp.WriteFile(name + "/in.dat", input);
        RunResult got = RunRanks(ranks, args, temp.Path(name), temp.Path(name), nullptr,
                                 {{"TOVEL_MPI_FIGURES", "1"}});
        ASSERT_EQ(got.ExitCode, 0) << got.Err;
        EXPECT_TRUE(temp.ReadFile(name + "/out.dat") == temp.ReadFile("single/out.dat"));
        std::smatch sent;
        ASSERT_TRUE(std::regex_search(got.Err, sent, std::regex("bytes sent ([0-9]+)"))) << got.Err;
        /* About (ranks - 1) / ranks of the entries change ranks. */
        EXPECT_GT(std::stoull(sent[1]), input.size() / 3) << got.Err;

        const std::string failing = "fail" + std::to_string(ranks);
        temp.WriteFile(failing + "/in.dat", input);
        RunResult failed = RunRanks(ranks, args, temp.Path(failing), temp.Path(failing), nullptr,
                                    {{"TOVEL_MPI_FAULT", "1:merge"}});
        EXPECT_EQ(failed.ExitCode, 1) << failed.Err;
        EXPECT_NE(failed.Err.find("Memory Allocation Error"), std::string::npos) << failed.Err;
        EXPECT_FALSE(std::filesystem::exists(temp.Path(failing + "/out.dat")));
    }
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Shares, MpiSpill,
    ::testing::Values(SpilledShare{"FixedRecords",
                                   Records(30000, 20,
                                           [](int r, int i) {
                                               return i < 3 ? 'a' + (r * 7 + i) % 4
                                                            : (r * 31 + i * 17) & 0xff;
                                           }),
                                   WithArgs(SortArgs("20", {"1,3,c,d"}), {"--memory", "64K"})},
                      SpilledShare{
                          "TextLines", Lines(30000, 40, {"\n", "\r\n"}, 23, true),
                          WithArgs(SortArgs("variable", {"1,2,c,a"}), {"--memory", "64K"})}),
    [](const ::testing::TestParamInfo<SpilledShare> &info) {
        return std::string(info.param.Name);
    });

/* Past the budget each rank spills to its own TMPDIR: a rank whose TMPDIR
** cannot be written fails the job with tovel's message naming that
** directory, from whichever rank it is, and no output is made. */
TEST(MpiSpill, ARanksOwnTemporaryDirectoryIsTheOneTheMessageNames) {
    TempDir temp;
    temp.Make("tovel-mpi-tmpdir");
    const std::string input =
        Records(6000, 20, [](int r, int i) { return 'a' + (r * 13 + i) % 26; });
    const std::vector<std::string> args =
        WithArgs(SortArgs("20", {"1,4,c,a"}), {"--memory", "64K"});
    temp.WriteFile("job/in.dat", input);
    /* Ranks 0 and 1 spill where the test runs; rank 2 to a directory that
    ** does not exist. */
    std::vector<std::string> all = {"-q", "--oversubscribe", "-np", "2", TOVEL_MPI_BINARY};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(),
               {":", "-np", "1", "-x", "TMPDIR=/nonexistent-rank-dir", TOVEL_MPI_BINARY});
    all.insert(all.end(), args.begin(), args.end());
    std::filesystem::create_directories(temp.Path("job.sessions"));
    RunResult got =
        RunWithoutDisplay(TOVEL_MPIEXEC, all, temp.Path("job"), temp.Path("job.out"),
                          temp.Path("job.err"), RankEnvironment(temp.Path("job.sessions")));
    EXPECT_EQ(got.ExitCode, 1) << got.Err;
    EXPECT_NE(got.Err.find("Could NOT Write Temporary File in: /nonexistent-rank-dir!"),
              std::string::npos)
        << got.Err;
    EXPECT_FALSE(std::filesystem::exists(temp.Path("job/out.dat")));
    temp.Remove();
}

class MpiFailureTest : public ::testing::TestWithParam<FailingJob> {
  protected:
    TempDir Temp;
    void SetUp() override { Temp.Make("tovel-mpi-fail"); }
    void TearDown() override { Temp.Remove(); }
};

TEST_P(MpiFailureTest, SameMessageAndStatusAsTovel) {
    const FailingJob &job = GetParam();
    const std::string earlier = "the earlier output\n";
    Temp.WriteFile("single/in.dat", job.Input);
    Temp.WriteFile("single/out.dat", earlier);
    RunResult expected = RunWithoutDisplay(TOVEL_BINARY, job.Args, Temp.Path("single"),
                                           Temp.Path("t.out"), Temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 1);
    ASSERT_NE(expected.Err.find(job.Message), std::string::npos) << expected.Err;

    for (int ranks : RankCounts) {
        const std::string name = "ranks" + std::to_string(ranks);
        Temp.WriteFile(name + "/in.dat", job.Input);
        Temp.WriteFile(name + "/out.dat", earlier);
        RunResult got = RunRanks(ranks, job.Args, Temp.Path(name), Temp.Path(name));
        EXPECT_EQ(got.ExitCode, 1) << ranks << " ranks";
        /* One rank is tovel's own engine, which names no rank. */
        EXPECT_EQ(got.Err, expected.Err + (ranks > 1 ? OnThisHost(job.RankLine) : ""))
            << ranks << " ranks";
        EXPECT_EQ(Temp.ReadFile(name + "/out.dat"), earlier) << ranks << " ranks";
        /* Only the job's files and the report: no temporary output left. */
        for (const auto &entry : std::filesystem::directory_iterator(Temp.Path(name))) {
            std::string file = entry.path().filename().string();
            EXPECT_TRUE(file == "in.dat" || file == "out.dat" || file == "SortStat.txt")
                << ranks << " ranks left " << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, MpiFailureTest, ::testing::ValuesIn(FailingJobs()),
                         [](const ::testing::TestParamInfo<FailingJob> &info) {
                             return std::string(info.param.Name);
                         });

/* Ranges of more than one write block: each rank's writes are cut at the
** file's aligned boundaries, its range starting at any byte, and every byte
** must still land at its place. */
TEST(MpiLargeRanges, WrittenInAlignedBlocksAsTovelWritesThem) {
    TempDir temp;
    temp.Make("tovel-mpi-large");
    std::mt19937 random(23);
    /* 48 MiB of 97-byte records: no range starts or ends on a boundary. */
    const std::string input = Records(
        520000, 97, [&](int, int i) { return i < 8 ? 'a' + (int)(random() % 26) : '0' + i % 10; });
    const std::vector<std::string> args = SortArgs("97", {"1,8,c,a"});
    temp.WriteFile("single/in.dat", input);
    RunResult expected = RunWithoutDisplay(TOVEL_BINARY, args, temp.Path("single"),
                                           temp.Path("t.out"), temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    const std::string output = temp.ReadFile("single/out.dat");
    ASSERT_EQ(output.size(), input.size());
    for (int ranks : {2, 3}) {
        const std::string name = "ranks" + std::to_string(ranks);
        temp.WriteFile(name + "/in.dat", input);
        RunResult got = RunRanks(ranks, args, temp.Path(name), temp.Path(name));
        EXPECT_EQ(got.ExitCode, 0) << ranks << " ranks: " << got.Err;
        EXPECT_TRUE(temp.ReadFile(name + "/out.dat") == output)
            << ranks << " ranks: the output differs from tovel's";
    }
}

/* An input of one record: --sort passes it through as tovel does, with the
** same note, from every number of ranks. */
TEST(MpiFewRecords, OneRecordPassesThroughAsInTovel) {
    TempDir temp;
    temp.Make("tovel-mpi-one");
    const std::string input = Records(1, 20, [](int, int) { return 'z'; });
    const std::vector<std::string> args = SortArgs("20", {"1,2,c,a"});
    temp.WriteFile("single/in.dat", input);
    RunResult expected = RunWithoutDisplay(TOVEL_BINARY, args, temp.Path("single"),
                                           temp.Path("t.out"), temp.Path("t.err"));
    EXPECT_EQ(expected.ExitCode, 0) << expected.Err;
    EXPECT_NE(expected.Err.find("Only ONE Record in File - No Need To Sort!"), std::string::npos)
        << expected.Err;
    EXPECT_EQ(temp.ReadFile("single/out.dat"), input);
    for (int ranks : RankCounts) {
        const std::string name = "ranks" + std::to_string(ranks);
        temp.WriteFile(name + "/in.dat", input);
        RunResult got = RunRanks(ranks, args, temp.Path(name), temp.Path(name));
        EXPECT_EQ(got.ExitCode, 0) << ranks << " ranks";
        EXPECT_EQ(got.Err, expected.Err) << ranks << " ranks";
        EXPECT_EQ(temp.ReadFile(name + "/out.dat"), input) << ranks << " ranks";
    }
    temp.Remove();
}

/* One rank's failure in a step stops every rank: rank 0 ends with the
** message of that failure and exit status 1, followed by one line of
** tovel-mpi's naming the failed rank, its host and the OS reason; the
** temporary output is gone and the earlier output is as it was. The
** failures are those of a rank that cannot open the input, without memory,
** with an input cut short under it or with an output it cannot write, made
** by the engine's test seam on the named rank with the OS error such a rank
** would meet. */
struct RankFault {
    const char *Name;
    const char *Fault; /* TOVEL_MPI_FAULT */
    const char *Message;
    const char *Said;   /* tovel-mpi's line after it, HOST for this host */
    bool Lines = false; /* a job of text lines, else of fixed-length records */
};

void PrintTo(const RankFault &fault, std::ostream *out) {
    *out << fault.Name;
}

class MpiRankFaultTest : public ::testing::TestWithParam<RankFault> {};

TEST_P(MpiRankFaultTest, OneRanksFailureStopsTheJob) {
    const RankFault &fault = GetParam();
    TempDir temp;
    temp.Make("tovel-mpi-fault");
    const std::string earlier = "the earlier output\n";
    auto letter = [](int r, int i) { return 'a' + (r * 31 + i) % 26; };
    temp.WriteFile("in.dat",
                   fault.Lines ? Lines(3000, 9, {"\n"}, 21, false) : Records(3000, 20, letter));
    temp.WriteFile("out.dat", earlier);
    /* A failed run writes no half report over an earlier one: it once left
    ** one cut at "Allocated Memory Usage", or an empty one. */
    const std::string earlierReport = "the earlier report\r\n";
    temp.WriteFile("SortStat.txt", earlierReport);
    std::filesystem::create_directories(temp.Path("sessions"));
    std::map<std::string, std::string> environment = RankEnvironment(temp.Path("sessions"));
    environment["TOVEL_MPI_FAULT"] = fault.Fault;
    std::vector<std::string> args = {"-q", "--oversubscribe", "-np", "3", TOVEL_MPI_BINARY};
    for (const std::string &a :
         fault.Lines ? SortArgs("variable", {"1,2,c,a"}) : SortArgs("20", {"1,4,c,a"}))
        args.push_back(a);
    RunResult got = RunWithoutDisplay(TOVEL_MPIEXEC, args, temp.Dir.string(), temp.Path("r.out"),
                                      temp.Path("r.err"), environment);
    EXPECT_EQ(got.ExitCode, 1);
    EXPECT_EQ(got.Err, std::string(fault.Message) + "\n* * * ERRORS! - Sort Terminated * * *\n" +
                           OnThisHost(fault.Said) + "\n");
    EXPECT_EQ(temp.ReadFile("out.dat"), earlier);
    EXPECT_EQ(temp.ReadFile("SortStat.txt"), earlierReport);
    for (const auto &entry : std::filesystem::directory_iterator(temp.Dir)) {
        std::string file = entry.path().filename().string();
        EXPECT_TRUE(file == "in.dat" || file == "out.dat" || file == "SortStat.txt" ||
                    file == "sessions")
            << "left " << file;
    }
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MpiRankFaultTest,
    ::testing::Values(
        RankFault{"CountOnRank1", "1:count", "\n Could NOT Open Input File: in.dat!\n",
                  "tovel-mpi: rank 1 on host HOST: reading the input: Permission denied", true},
        RankFault{"AllocateOnRank2", "2:allocate",
                  "\n Memory Allocation Error! Not Enough Memory\n",
                  "tovel-mpi: rank 2 on host HOST: allocating its tables: Cannot allocate memory"},
        RankFault{"BuildOnRank1", "1:build", "\n Could NOT Read Input File: in.dat!\n",
                  "tovel-mpi: rank 1 on host HOST: reading the input: the input file is shorter "
                  "than when the run began"},
        RankFault{"SortOnRank2", "2:sort", "\n Memory Allocation Error! Not Enough Memory\n",
                  "tovel-mpi: rank 2 on host HOST: allocating its tables: Cannot allocate memory"},
        RankFault{"MergeOnRank1", "1:merge", "\n Memory Allocation Error! Not Enough Memory\n",
                  "tovel-mpi: rank 1 on host HOST: allocating its tables: Cannot allocate memory"},
        RankFault{"WriteOnRank2", "2:write", "\n Could NOT Write Output File: out.dat!\n",
                  "tovel-mpi: rank 2 on host HOST: writing the output: Input/output error"},
        RankFault{"WriteOnRank0", "0:write", "\n Could NOT Write Output File: out.dat!\n",
                  "tovel-mpi: rank 0 on host HOST: writing the output: Input/output error"}),
    [](const ::testing::TestParamInfo<RankFault> &info) { return std::string(info.param.Name); });

/* A saved entry whose job fails on one rank: rank 0 writes the whole report,
** header to the failure's messages at its end, as tovel's batch run does. It
** once left a report cut at "Allocated Memory Usage", or none. */
TEST(MpiBatchRun, AFailedJobsReportIsWholeAndEndsWithItsMessages) {
    TempDir temp;
    temp.Make("tovel-mpi-batch-fault");
    temp.WriteFile("in.dat",
                   Records(3000, 20, [](int r, int i) { return 'a' + (r * 31 + i) % 26; }));
    std::vector<std::string> save = {"--save",          "--input", "in.dat", "--output", "out.dat",
                                     "--record-length", "20",      "--key",  "1,4"};
    RunResult saved = RunWithoutDisplay(TOVEL_BINARY, save, temp.Dir.string(), temp.Path("s.out"),
                                        temp.Path("s.err"));
    ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    const std::string entry = saved.Out.substr(0, saved.Out.find('\n'));
    /* A failure before the tables exist comes before the report's header:
    ** the report is then the messages alone, as tovel's is. */
    struct Case {
        const char *Fault;
        const char *Message;
        bool Header;
    };
    const Case cases[] = {{"2:allocate", "\n Memory Allocation Error! Not Enough Memory\n", false},
                          {"1:build", "\n Could NOT Read Input File: in.dat!\n", true},
                          {"2:sort", "\n Memory Allocation Error! Not Enough Memory\n", true},
                          {"2:write", "\n Could NOT Write Output File: out.dat!\n", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Fault);
        std::filesystem::remove(temp.Path("SortStat.txt"));
        std::filesystem::create_directories(temp.Path("sessions"));
        std::map<std::string, std::string> environment = RankEnvironment(temp.Path("sessions"));
        environment["TOVEL_MPI_FAULT"] = c.Fault;
        std::vector<std::string> args = {"-q", "--oversubscribe", "-np",
                                         "3",  TOVEL_MPI_BINARY,  entry};
        RunResult got = RunWithoutDisplay(TOVEL_MPIEXEC, args, temp.Dir.string(),
                                          temp.Path("r.out"), temp.Path("r.err"), environment);
        EXPECT_EQ(got.ExitCode, 1) << got.Err;
        /* The batch error box, then one line that names the failed rank. */
        const std::string rank = std::string("tovel-mpi: rank ") + c.Fault[0] + " on host ";
        const size_t said = got.Err.find(rank);
        EXPECT_NE(said, std::string::npos) << got.Err;
        EXPECT_GT(said, got.Err.find("Sort Terminated")) << got.Err;
        EXPECT_EQ(got.Err.find("tovel-mpi: ", said + 1), std::string::npos) << got.Err;
        const std::string report = temp.ReadFile("SortStat.txt");
        const std::string tail =
            std::string(c.Message) + "\n* * * ERRORS! - Sort Terminated * * *\r\n\r\n";
        EXPECT_EQ(report.find("Allocated Memory Usage") != std::string::npos, c.Header) << report;
        if (!c.Header) {
            EXPECT_EQ(report, "\r\n\r\n" + tail);
        }
        ASSERT_GE(report.size(), tail.size()) << report;
        EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    }
    temp.Remove();
}

/* A saved entry run as "tovel-mpi ENTRY": the batch run on rank 0, with its
** report, as "tovel ENTRY" runs it. */
TEST(MpiBatchRun, SavedEntryRunsAsTovelRunsIt) {
    TempDir temp;
    temp.Make("tovel-mpi-batch");
    std::mt19937 random(5);
    const std::string input = Records(
        2300, 16, [&](int, int i) { return i < 3 ? "xyZ"[random() % 3] : 'a' + random() % 26; });
    temp.WriteFile("single/in.dat", input);
    std::vector<std::string> save = {"--save",  "--input",         "in.dat", "--output",
                                     "out.dat", "--record-length", "16",     "--key",
                                     "1,3,c,d", "--key",           "4,5,a,a"};
    RunResult saved = RunWithoutDisplay(TOVEL_BINARY, save, temp.Path("single"), temp.Path("s.out"),
                                        temp.Path("s.err"));
    ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    std::string entry = saved.Out.substr(0, saved.Out.find('\n'));
    ASSERT_FALSE(entry.empty());
    std::string spt = entry.substr(0, entry.rfind('_')) + ".spt";
    const std::string parameters = temp.ReadFile("single/" + spt);
    ASSERT_FALSE(parameters.empty()) << spt;

    RunResult expected = RunWithoutDisplay(TOVEL_BINARY, {entry}, temp.Path("single"),
                                           temp.Path("t.out"), temp.Path("t.err"));
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    const std::string output = temp.ReadFile("single/out.dat");
    const std::string report = MaskReport(temp.ReadFile("single/SortStat.txt"));
    ASSERT_EQ(output.size(), input.size());

    for (int ranks : {1, 3}) {
        const std::string name = "ranks" + std::to_string(ranks);
        temp.WriteFile(name + "/in.dat", input);
        temp.WriteFile(name + "/" + spt, parameters);
        RunResult got = RunRanks(ranks, {entry}, temp.Path(name), temp.Path(name));
        EXPECT_EQ(got.ExitCode, 0) << ranks << " ranks: " << got.Err;
        EXPECT_TRUE(temp.ReadFile(name + "/out.dat") == output) << ranks << " ranks";
        EXPECT_EQ(MaskReport(temp.ReadFile(name + "/SortStat.txt")), report) << ranks << " ranks";
    }
    temp.Remove();
}

/* The processes working in dir: this job's mpirun and ranks, and no other
** test's, which may run at the same time. */
std::vector<pid_t> ProcessesIn(const std::string &dir) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9')
            continue;
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path() / "cwd", linkError).string() == dir)
            found.push_back((pid_t)atoi(name.c_str()));
    }
    return found;
}

/* True when process pid has dir/input open together with another new file
** of dir: rank 0's run, with its input and its new output open. (Before the
** run the input is opened and closed alone, and the saved parameters get a
** new file of their own.) */
bool RunIsOpen(pid_t pid, const std::string &dir, const std::string &input) {
    bool inputOpen = false, otherOpen = false;
    std::error_code error;
    for (const auto &fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
        if (target.compare(0, dir.size() + 1, dir + "/") != 0)
            continue;
        const std::string name = target.substr(dir.size() + 1);
        if (name == input)
            inputOpen = true;
        else if (name != "r.err" && name.compare(0, 8, "sessions") != 0)
            otherOpen = true;
    }
    return inputOpen && otherOpen;
}

/* An input written over in place while the ranks sort it: the job fails
** with the changed-input message, exit 1, the earlier output as it was. It
** once wrote a mixture of both versions with exit 0. A job that read all it
** needed before the change ends well and is tried again with more records. */
TEST(MpiChangingInput, AnInputWrittenOverWhileSortedFailsTheJob) {
    TempDir temp;
    temp.Make("tovel-mpi-change");
    std::filesystem::create_directories(temp.Path("sessions"));
    bool caught = false;
    for (int attempt = 0; attempt < 6 && !caught; attempt++) {
        const int records = 200000 << attempt;
        const std::string input = Records(records, 32, [](int r, int i) {
            return 'a' + (int)(((unsigned)r * 7919u + (unsigned)i * 31u) % 26u);
        });
        temp.WriteFile("in.dat", input);
        temp.WriteFile("out.dat", "earlier");
        /* Without a report, whose new file would open before the input. */
        const std::vector<std::string> args = {
            "-q",      "--oversubscribe", "-np",      "3",       TOVEL_MPI_BINARY,  "--sort",
            "--input", "in.dat",          "--output", "out.dat", "--record-length", "32",
            "--key",   "1,8,c,a"};
        const std::map<std::string, std::string> environment =
            RankEnvironment(temp.Path("sessions"));
        const std::string errPath = temp.Path("r.err");
        pid_t child = fork();
        if (child == 0) {
            int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int null = open("/dev/null", O_RDWR);
            if (e < 0 || null < 0 || dup2(e, 2) < 0 || dup2(null, 1) < 0 ||
                chdir(temp.Dir.c_str()) != 0)
                _exit(126);
            for (const auto &[name, value] : environment)
                setenv(name.c_str(), value.c_str(), 1);
            ExecWithoutDisplay(TOVEL_MPIEXEC, args);
        }
        ASSERT_GT(child, 0);
        bool changed = false;
        std::vector<pid_t> ranks;
        for (int wait = 0; wait < 200000 && !changed; wait++) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
            /* Looked for afresh each time: a rank's supervisor starts the
            ** process that reads the input after it appears itself. */
            ranks = ProcessesIn(temp.Dir.string());
            if (ranks.size() < 4)
                continue;
            /* Rank 0's run has opened its input and its new output: the
            ** change comes while it sorts. */
            bool writing = false;
            for (pid_t rank : ranks)
                writing = writing || RunIsOpen(rank, temp.Dir.string(), "in.dat");
            if (!writing) {
                usleep(200);
                continue;
            }
            /* The first record written over, as a copy in place would. */
            const std::string record(32, 'z');
            int fd = open(temp.Path("in.dat").c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, record.data(), record.size(), 0), (ssize_t)record.size());
            close(fd);
            changed = true;
        }
        int status = 0;
        if (child > 0)
            waitpid(child, &status, 0);
        if (!changed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            continue;
        caught = true;
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string err = temp.ReadFile("r.err");
        EXPECT_NE(err.find("Input File Changed While Sorting: in.dat!"), std::string::npos) << err;
        EXPECT_EQ(temp.ReadFile("out.dat"), "earlier");
    }
    EXPECT_TRUE(caught) << "no job was caught reading its input";
    temp.Remove();
}

/* tovel-mpi takes its arguments as tovel does: options after the entry
** apply, any other word beside it is bad usage that names it. Each case
** gives the same exit code and standard error from both programs. */
TEST(MpiBatchRun, ArgumentsAreReadAsTovelReadsThem) {
    TempDir temp;
    temp.Make("tovel-mpi-args");
    temp.WriteFile("in.dat", Records(200, 8, [](int r, int i) { return 'a' + (r * 7 + i) % 26; }));
    std::vector<std::string> save = {"--save",          "--input", "in.dat", "--output", "out.dat",
                                     "--record-length", "8",       "--key",  "1,3"};
    RunResult saved = RunWithoutDisplay(TOVEL_BINARY, save, temp.Dir.string(), temp.Path("s.out"),
                                        temp.Path("s.err"));
    ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    const std::string entry = saved.Out.substr(0, saved.Out.find('\n'));
    struct Case {
        std::vector<std::string> Args;
        int ExitCode;
        std::string Named; /* what standard error must name ("" for nothing) */
    } cases[] = {
        {{entry, "--memory", "1G", "-T", "."}, 0, ""},
        {{entry, "--bogus"}, 2, "'--bogus'"},
        {{entry, "extra"}, 2, "'extra'"},
        {{"--", entry, "--memory", "1G"}, 2, "'--memory'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        std::filesystem::remove(temp.Path("out.dat"));
        RunResult single = RunWithoutDisplay(TOVEL_BINARY, c.Args, temp.Dir.string(),
                                             temp.Path("t.out"), temp.Path("t.err"));
        std::string singleOutput = temp.Exists("out.dat") ? temp.ReadFile("out.dat") : "(none)";
        std::filesystem::remove(temp.Path("out.dat"));
        RunResult ranks = RunRanks(1, c.Args, temp.Dir.string(), temp.Path("r"));
        std::string ranksOutput = temp.Exists("out.dat") ? temp.ReadFile("out.dat") : "(none)";
        EXPECT_EQ(single.ExitCode, c.ExitCode) << single.Err;
        EXPECT_EQ(ranks.ExitCode, c.ExitCode) << ranks.Err;
        EXPECT_EQ(ranks.Err, single.Err);
        EXPECT_NE(single.Err.find(c.Named), std::string::npos) << single.Err;
        if (c.Named.empty()) {
            EXPECT_EQ(single.Err, "");
        }
        EXPECT_TRUE(ranksOutput == singleOutput);
        EXPECT_EQ(singleOutput == "(none)", c.ExitCode != 0);
    }
    temp.Remove();
}

} // namespace

namespace {

/* tovel-mpi explains itself: --help (wherever it stands, on any number of
** ranks, printed once) is its own usage, which tells how mpirun runs it and
** what a cluster needs, not tovel's; --version is tovel's; a start with
** nothing to sort says how to run one instead of looking for a window. */
TEST(MpiOwnTexts, HelpVersionAndNoWindow) {
    TempDir temp;
    temp.Make("tovel-mpi-texts");
    RunResult tovelHelp = RunWithoutDisplay(TOVEL_BINARY, {"--help"}, temp.Dir.string(),
                                            temp.Path("h.out"), temp.Path("h.err"));
    RunResult tovelVersion = RunWithoutDisplay(TOVEL_BINARY, {"--version"}, temp.Dir.string(),
                                               temp.Path("v.out"), temp.Path("v.err"));
    ASSERT_EQ(tovelHelp.ExitCode, 0);
    /* What a cluster's operator must learn from the help. */
    const char *const helpNames[] = {"Usage: mpirun",
                                     "-np N",
                                     "--hostfile",
                                     "slots=",
                                     "--bind-to none",
                                     "shared file system",
                                     "input file",
                                     "output's directory",
                                     "parameter files",
                                     "ConnectTimeout",
                                     "oob_tcp_keepalive_time",
                                     "TOVEL_MPI_WATCH_SECONDS",
                                     "-q is not recommended",
                                     "tovel --help"};
    struct Case {
        int Ranks;
        std::vector<std::string> Args;
        int ExitCode;
        bool Help;
    } cases[] = {
        {1, {"--help"}, 0, true},     {3, {"--help"}, 0, true}, {2, {"--sort", "-h"}, 0, true},
        {2, {"--version"}, 0, false}, {2, {}, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.Ranks) + " ranks, " +
                     (c.Args.empty() ? std::string("no arguments") : c.Args.back()));
        RunResult r = RunRanks(c.Ranks, c.Args, temp.Dir.string(), temp.Path("r"));
        EXPECT_EQ(r.ExitCode, c.ExitCode) << r.Err;
        if (c.Help) {
            EXPECT_EQ(r.Err, "");
            EXPECT_NE(r.Out, tovelHelp.Out);
            EXPECT_EQ(r.Out.find("Usage:"), 0u) << r.Out;
            EXPECT_EQ(r.Out.find("Usage:", 1), std::string::npos) << "printed more than once";
            for (const char *name : helpNames)
                EXPECT_NE(r.Out.find(name), std::string::npos) << name;
        } else if (c.ExitCode == 0) {
            EXPECT_EQ(r.Out, tovelVersion.Out);
        } else {
            EXPECT_EQ(r.Out, "");
            EXPECT_NE(r.Err.find("tovel-mpi: a rank has no window"), std::string::npos) << r.Err;
            EXPECT_NE(r.Err.find("tovel-mpi --help"), std::string::npos) << r.Err;
            EXPECT_EQ(r.Err.find("display"), std::string::npos) << r.Err;
        }
    }
    temp.Remove();
}

} // namespace
