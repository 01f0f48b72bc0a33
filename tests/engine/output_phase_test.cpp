/*
** The output phase and the checks before it: an output is whole or absent
** (the earlier file stays until the sorted one replaces it, with its
** permission bits; a link keeps pointing at it), no open waits on a FIFO,
** the program's own files are never overwritten, and every allocation of a
** run may fail without a leak or a changed output.
*/
#include "engine_fixture.h"

#include "engine/output_file.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Prepares files in a test directory, runs a sort on them and then judges the run by its result,
// its messages, the bytes of the output and the names left in the directory. SetUp writes a small
// unsorted input and makes the test directory the start directory, so the relative names given to
// SetJob are meant to be found there. The parameterized suites further down derive from this
// fixture and share its input and helpers. Conditions that belong to the whole process, such as
// the umask and the effective user, are put back before the results are checked.
class OutputPhase : public EngineTest {
  protected:
    // The records of in.dat in ascending order of their first byte. Keys and record length must
    // match the input written in SetUp, or the comparisons with this value mean nothing.
    const std::string Sorted = FixedRecords({"a", "b", "c"}, 4);

    void SetUp() override {
        EngineTest::SetUp();
        WriteFile("in.dat", FixedRecords({"c", "a", "b"}, 4));
        Request.StartDirectory = Dir.string();
    }

    /* The names in the test directory, sorted. */
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives no particular order, so only a sorted list can be compared
        // with a literal one. Capitals come before small letters: "SortStat.txt" stands before
        // "in.dat".
        std::sort(names.begin(), names.end());
        return names;
    }

    mode_t Mode(const std::string &name) const {
        struct stat info;
        EXPECT_EQ(stat(Path(name).c_str(), &info), 0) << name;
        // The mask drops the file type bits and keeps the permission bits with set-user-ID,
        // set-group-ID and sticky. As stat follows links, a link would give the mode of its
        // target.
        return info.st_mode & 07777;
    }
};

TEST_F(OutputPhase, ReplacesTheEarlierOutputKeepingItsPermissionBits) {
    // These 30 bytes are more than the 12 of the sorted output, so writing over the file without
    // cutting it would leave a tail that the comparison finds.
    WriteFile("out.dat", "an earlier, longer output file");
    // An odd mode on purpose: a new file under the common umask 022 would get 0644, so 0604
    // afterwards can only have come from the earlier file.
    ASSERT_EQ(chmod(Path("out.dat").c_str(), 0604), 0);
    SetJob("in.dat", "out.dat", 4, {Key(1, 1)});
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.dat"), Sorted);
    EXPECT_EQ(Mode("out.dat"), 0604u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"in.dat", "out.dat"})) << "no temporary left";

    /* A new output gets what the user's umask allows, as any new file. */
    mode_t earlier = umask(027);
    SetJob("in.dat", "new.dat", 4, {Key(1, 1)});
    int result = Run();
    // The umask belongs to the whole process. It is restored before the assertion, which may leave
    // the test early; 0666 without the bits of 027 gives the 0640 expected below.
    umask(earlier);
    ASSERT_EQ(result, 0) << Messages;
    EXPECT_EQ(Mode("new.dat"), 0640u);
}

TEST_F(OutputPhase, ALinkedOutputReplacesTheFileItNamesAndStaysALink) {
    std::filesystem::create_directory(Path("real"));
    WriteFile("real/out.dat", "earlier");
    ASSERT_EQ(symlink(Path("real/out.dat").c_str(), Path("link.dat").c_str()), 0);
    SetJob("in.dat", "link.dat", 4, {Key(1, 1)});
    ASSERT_EQ(Run(), 0) << Messages;
    // is_symlink looks at the name itself and does not follow it. A run that renamed its result
    // over link.dat would leave a regular file here and the old text in real/out.dat.
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.dat")));
    EXPECT_EQ(ReadFile("real/out.dat"), Sorted);

    /* A link that leads nowhere is not followed into a new file. */
    ASSERT_EQ(symlink(Path("real/none.dat").c_str(), Path("dangling.dat").c_str()), 0);
    SetJob("in.dat", "dangling.dat", 4, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Could NOT Open Output File: dangling.dat!\n" + Closing);
    EXPECT_FALSE(Exists("real/none.dat"));
}

TEST_F(OutputPhase, WhileTheRunWritesTheEarlierOutputIsWholeAndTheNewOneBesideIt) {
    /* 2000 records: the writing phase reports its progress at least once. */
    std::string input;
    for (int i = 0; i < 2000; i++)
        input += std::string(1, (char)('a' + i % 26)) + std::string(99, '.');
    WriteFile("in.dat", input);
    WriteFile("out.dat", "earlier");
    // The sink takes a plain function and a context pointer, so the callback can capture nothing;
    // what it needs travels in this struct, which has to live until the run is over.
    struct Watch {
        OutputPhase *Test;
        const SortJob *Job;
        int Checks;
    } watch = {this, &Job, 0};
    const SortProgressSink sink = {[](void *context, SortPhase phase, uint64_t, uint64_t) {
                                       Watch &w = *(Watch *)context;
                                       if (phase != SortPhase::Writing)
                                           return;
                                       w.Checks++;
                                       // The path is asked for while the writing goes on, the time
                                       // when a temporary exists; after the run the same call must
                                       // give an empty string, as the last check of this test
                                       // shows.
                                       std::string temporary = TemporaryOutputPath(*w.Job);
                                       EXPECT_EQ(w.Test->ReadFile("out.dat"), "earlier");
                                       /* Beside it: on the output directory's file
                                       ** system, unnamed or named in that directory. */
                                       struct stat file, folder;
                                       // stat follows a /proc/self/fd link to the open file, so
                                       // this works for an unnamed temporary too. A failed ASSERT
                                       // leaves only this callback, not the test.
                                       ASSERT_EQ(stat(temporary.c_str(), &file), 0) << temporary;
                                       ASSERT_EQ(stat(w.Test->Dir.c_str(), &folder), 0);
                                       EXPECT_EQ(file.st_dev, folder.st_dev) << temporary;
                                       EXPECT_TRUE(S_ISREG(file.st_mode)) << temporary;
                                       // rfind with position 0 tests for a prefix. An unnamed file
                                       // is reached through its descriptor and has no directory of
                                       // its own to compare, so only a named one goes on to the
                                       // parent check.
                                       if (temporary.rfind("/proc/self/fd/", 0) != 0) {
                                           EXPECT_EQ(std::filesystem::path(temporary).parent_path(),
                                                     std::filesystem::canonical(w.Test->Dir));
                                       }
                                   },
                                   &watch};
    Request.Progress = &sink;
    SetJob("in.dat", "out.dat", 100, {Key(1, 1)});
    ASSERT_EQ(Run(), 0) << Messages;
    // Without this, a run that never reported its writing phase would pass with none of the
    // callback's checks made.
    EXPECT_GT(watch.Checks, 0);
    EXPECT_EQ(std::filesystem::file_size(Path("out.dat")), input.size());
    EXPECT_STREQ(TemporaryOutputPath(Job), "");
}

/* A run ended by a signal in its writing phase removes its temporary file,
** leaves the earlier output and ends as the signal ends a program. */
TEST_F(OutputPhase, ASignalInTheWritingPhaseLeavesTheEarlierOutput) {
    std::string input;
    for (int i = 0; i < 2000; i++)
        input += std::string(1, (char)('a' + i % 26)) + std::string(99, '.');
    WriteFile("in.dat", input);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        WriteFile("out.dat", "earlier");
        // Empties the stdio buffers before the fork, so that the child does not inherit pending
        // text that could be printed twice.
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int signalToSend = sig;
            // An ignored signal stays ignored across fork and exec, SIGHUP under nohup for
            // example. The default action is set so that the signal can end the child.
            signal(sig, SIG_DFL);
            const SortProgressSink sink = {[](void *context, SortPhase phase, uint64_t, uint64_t) {
                                               if (phase == SortPhase::Writing)
                                                   raise(*(int *)context);
                                           },
                                           &signalToSend};
            Request.Progress = &sink;
            SetJob("in.dat", "out.dat", 100, {Key(1, 1)});
            (void)RunSort(Request); /* the signal ends the child before any result */
            // Reached only if the run survives its signal. _exit keeps the child from going on
            // with the parent's tests, and its normal end makes WIFSIGNALED false, so the parent
            // reports the failure.
            _exit(0);               /* the signal should have ended the run */
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        EXPECT_EQ(ReadFile("out.dat"), "earlier") << "signal " << sig;
        EXPECT_EQ(Names(), (std::vector<std::string>{"in.dat", "out.dat"})) << "signal " << sig;
    }
}

TEST_F(OutputPhase, OutputsThatAreNotRegularFilesAreRefused) {
    std::filesystem::create_directory(Path("folder"));
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    for (std::string output : {Path("folder"), Path("pipe"), std::string("/dev/null")}) {
        SetJob("in.dat", output, 4, {Key(1, 1)});
        EXPECT_EQ(Run(), 1) << output;
        EXPECT_EQ(Messages, "\n Output File is NOT a Regular File: " + output + "!\n" + Closing);
    }
    // The refused names must still be what they were: a result renamed over the pipe would have
    // turned it into a regular file.
    EXPECT_TRUE(std::filesystem::is_fifo(Path("pipe")));
    EXPECT_TRUE(std::filesystem::is_empty(Path("folder")));
}

TEST_F(OutputPhase, AnOutputPathWithoutAFileNameIsRefusedBeforeTheSort) {
    for (std::string output : {std::string(""), std::string("missing/")}) {
        // The last argument asks for the statistics report, so a run that got as far as sorting
        // would show itself by a SortStat.txt in the directory.
        SetJob("in.dat", output, 4, {Key(1, 1)}, 1);
        EXPECT_EQ(Run(), 1) << output;
        EXPECT_EQ(Messages, "\n Could NOT Open Output File: " + output + "!\n" + Closing);
        EXPECT_EQ(Names(), (std::vector<std::string>{"in.dat"})) << "nothing sorted, no report";
    }
}

TEST_F(OutputPhase, AnEarlierOutputTheUserMayNotWriteStays) {
    WriteFile("out.dat", "protected");
    ASSERT_EQ(chmod(Path("out.dat").c_str(), 0444), 0);
    SetJob("in.dat", "out.dat", 4, {Key(1, 1)});
    /* Root may write anything: the check is made as another user then. */
    bool root = geteuid() == 0;
    if (root) {
        // The other user may create and rename files in the directory, so a refusal has to come
        // from the mode of out.dat. A replacement by rename needs only the directory's permission
        // and would otherwise succeed.
        ASSERT_EQ(chmod(Dir.c_str(), 0777), 0);
        ASSERT_EQ(chmod(Path("in.dat").c_str(), 0644), 0);
        // The group is changed first, while the process still has root's right to do so. The way
        // back is the reverse: user 0 first, then the group.
        ASSERT_EQ(setegid(65534), 0);
        ASSERT_EQ(seteuid(65534), 0);
    }
    int result = Run();
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
        ASSERT_EQ(setegid(0), 0);
    }
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Messages, "\n Could NOT Open Output File: out.dat!\n" + Closing);
    EXPECT_EQ(ReadFile("out.dat"), "protected");
    EXPECT_EQ(Names(), (std::vector<std::string>{"in.dat", "out.dat"}));
}

TEST_F(OutputPhase, AFifoInputIsRefusedWithoutWaiting) {
    // Nobody opens the other end of this pipe, so a plain blocking open for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(mkfifo(Path("in.pipe").c_str(), 0600), 0);
    SetJob("in.pipe", "out.dat", 4, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Could NOT Open Input File: in.pipe!\n" + Closing);
    // The same refusal for text input: a record length of -1 goes with a delimiter kind, in place
    // of the fixed length of 4 above.
    Request.DelimiterKind = 2;
    SetJob("in.pipe", "out.dat", -1, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Could NOT Open Input File: in.pipe!\n" + Closing);
    EXPECT_FALSE(Exists("out.dat"));
}

TEST_F(OutputPhase, AReportThatIsAFifoIsNotWrittenAndTheSortGoesOn) {
    ASSERT_EQ(mkfifo(Path("SortStat.txt").c_str(), 0600), 0);
    SetJob("in.dat", "out.dat", 4, {Key(1, 1)}, 1);
    ASSERT_EQ(Run(), 0) << Messages;
    // The message stands without the Closing text that the refused runs end with: a report that
    // cannot be written is told to the user, but the result stays 0.
    EXPECT_EQ(Messages, "\n Could NOT Open Sort Statistics File: \\SortStat.txt!\n");
    EXPECT_TRUE(ReportNotWritten());
    EXPECT_EQ(ReadFile("out.dat"), Sorted);
    EXPECT_TRUE(std::filesystem::is_fifo(Path("SortStat.txt")));
}

/* ---- The program's own files are never an output ---------------------- */

struct ProtectedCase {
    const char *What;
    std::string Output;  /* relative to the start directory */
    std::string JobFile; /* the job's parameter file */
    bool Refused;
};

// GoogleTest finds this overload by the argument's type and prints the case by its description
// instead of its raw bytes.
void PrintTo(const ProtectedCase &c, std::ostream *os) {
    *os << c.What;
}

class ProgramFiles : public OutputPhase, public ::testing::WithParamInterface<ProtectedCase> {};

TEST_P(ProgramFiles, AreNeverAnOutput) {
    const ProtectedCase &c = GetParam();
    const std::string job = "ours", settings(302, 'S');
    WriteFile("spt.spt", job);
    WriteFile("Tovel.ini", settings);
    WriteFile("jobs/sales.spt", job);
    ASSERT_EQ(symlink(Path("spt.spt").c_str(), Path("last.lnk").c_str()), 0);
    // A hard link is a second name of the same file and resolves to no other path, so comparing
    // path names cannot tell that settings.hard is Tovel.ini; the file's identity has to be
    // compared.
    ASSERT_EQ(link(Path("Tovel.ini").c_str(), Path("settings.hard").c_str()), 0);
    ASSERT_EQ(link(Path("jobs/sales.spt").c_str(), Path("sales.hard").c_str()), 0);
    Request.JobParameterFile = c.JobFile;
    SetJob("in.dat", c.Output, 4, {Key(1, 1)});
    int result = Run();
    if (c.Refused) {
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Messages, "\n Output File cannot be a Parameter or Settings File: " + c.Output +
                                "!\n" + Closing);
    } else {
        EXPECT_EQ(result, 0) << Messages;
        EXPECT_EQ(ReadFile(c.Output), Sorted);
    }
    // Checked for accepted outputs as well: writing jobs/out.spt or spt.spt.out must not touch the
    // program's files either.
    EXPECT_EQ(ReadFile("spt.spt"), job);
    EXPECT_EQ(ReadFile("Tovel.ini"), settings);
    EXPECT_EQ(ReadFile("jobs/sales.spt"), job);
}

// The rows mark both sides of the rule. parts.spt is refused by its name in the start directory
// although no such file exists, while jobs/out.spt is allowed; jobs/sales.spt is refused when it
// is the job's own parameter file.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramFiles,
    ::testing::Values(
        ProtectedCase{"last used parameters", "spt.spt", "", true},
        ProtectedCase{"settings", "Tovel.ini", "", true},
        ProtectedCase{"settings not yet written", "Tovel.ini", "", true},
        ProtectedCase{"through another path", "./jobs/../spt.spt", "", true},
        ProtectedCase{"through a link", "last.lnk", "", true},
        ProtectedCase{"through a hard link", "settings.hard", "", true},
        ProtectedCase{"a user parameter file not there yet", "parts.spt", "", true},
        ProtectedCase{"the job's file elsewhere", "jobs/sales.spt", "jobs/sales.spt", true},
        ProtectedCase{"the job's file through a hard link", "sales.hard", "jobs/sales.spt", true},
        ProtectedCase{"a .spt name outside the start directory", "jobs/out.spt", "", false},
        ProtectedCase{"a name that only looks alike", "spt.spt.out", "", false}));

/* ---- Every allocation may fail ---------------------------------------- */

/* count records of length bytes whose keys (their first bytes) all differ. */
std::string DistinctRecords(int count, int length) {
    std::vector<std::string> keys;
    for (int i = 0; i < count; i++) {
        char key[16];
        // 3001 is prime and does not divide 7919, so each block of 3001 indexes gives every
        // remainder once, in mixed order: 0, 1917, 833 for i = 0, 1, 2. The second term moves the
        // next block past the first: i = 3001 gives 3001.
        snprintf(key, sizeof key, "%07d", (int)((i * 7919u) % 3001u + 3001u * (i / 3001)));
        keys.push_back(key);
    }
    return FixedRecords(keys, length);
}

struct AllocationJob {
    const char *What;
    std::string Input;
    int RecordLength;
    int Kind;
    char Type = 'c';       /* 'a': the keys are ranked in the records themselves */
    bool Unmapped = false; /* the input's map refused, as on an odd file system */
    uint64_t Budget = 0;   /* past this memory budget, sorted in runs on disk */
};

/* Text lines of 8 to 40 bytes, in no order, count of them. */
std::string ManyLines(int count) {
    std::string lines;
    for (int i = 0; i < count; i++) {
        char line[48];
        // The number leaps about, and the precision varies the length: i = 1 gives "0007919ab", i
        // = 2 gives "0005831abc". The longest line, 7 digits, 33 letters and the line feed, fits
        // the 48 bytes with its terminator.
        snprintf(line, sizeof line, "%07d%.*s\n", (i * 7919) % 10007, 1 + i % 33,
                 "abcdefghijklmnopqrstuvwxyzABCDEFGH");
        lines += line;
    }
    return lines;
}

void PrintTo(const AllocationJob &c, std::ostream *os) {
    *os << c.What;
}

class AllocationFailures : public OutputPhase,
                           public ::testing::WithParamInterface<AllocationJob> {};

TEST_P(AllocationFailures, EachOneFailsTheRunAndLeavesTheOutput) {
    const AllocationJob &c = GetParam();
    const InputMapsRefused refused(c.Unmapped);
    WriteFile("in.dat", c.Input);
    Request.DelimiterKind = c.Kind;
    /* Past a budget: the program's engine, its runs in unnamed files. */
    Request.MemoryBudget = c.Budget;
    Request.TemporaryDirectory = "/tmp";
    // Hides the fixture's Run within this test, so that the clean run and the failing ones use the
    // same engine.
    auto Run = [&] { return RunWith(c.Budget != 0 ? BudgetEngine : FastEngine); };
    /* The run without a failure: how many allocations it makes. */
    FailEngineAllocation(0);
    SetJob("in.dat", "out.dat", c.RecordLength, {Key(1, 1, c.Type)}, 1);
    ASSERT_EQ(Run(), 0) << Messages;
    // Makes sure that the case takes the way it is meant for: a budget that did not lead to
    // sorting on disk would leave those allocations untested.
    EXPECT_EQ(Job.External.Chosen, c.Budget != 0 ? 1 : 0);
    const std::string sorted = ReadFile("out.dat");
    const uint64_t allocations = EngineAllocationCount();
    // A counter that counted nothing would leave the loop below empty and the test passing.
    ASSERT_GE(allocations, 3u);

    // Fails the first allocation, then the second, and so on to the last. This relies on the run
    // making its allocations in the same number each time.
    for (uint64_t n = 1; n <= allocations; n++) {
        // Written anew for every run, since the clean run left the sorted output here and a failed
        // run must be seen to leave exactly this text.
        WriteFile("out.dat", "earlier");
        FailEngineAllocation(n);
        EXPECT_EQ(Run(), 1) << "allocation " << n;
        std::string text = Messages;
        EXPECT_NE(text.find("\n Memory Allocation Error! Not Enough Memory\n"), std::string::npos)
            << "allocation " << n << ": " << text;
        EXPECT_EQ(text.substr(text.size() - Closing.size()), Closing);
        EXPECT_EQ(ReadFile("out.dat"), "earlier") << "allocation " << n;
        // SortStat.txt is there because the clean run before the loop wrote its report; any
        // further name would be a temporary left behind.
        EXPECT_EQ(Names(), (std::vector<std::string>{"SortStat.txt", "in.dat", "out.dat"}))
            << "allocation " << n;
    }
    /* And past the last one, the run is whole again. */
    FailEngineAllocation(allocations + 1);
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.dat"), sorted);
}

// For the budget rows the input must exceed 64 << 10 = 65536 bytes: 3000 records of 40 bytes make
// 120000, and 6000 lines of 9 to 41 bytes with their line feeds make about 150000.
INSTANTIATE_TEST_SUITE_P(
    Table, AllocationFailures,
    ::testing::Values(
        AllocationJob{"fixed-length records", FixedRecords({"c", "a", "b", "a"}, 8), 8, 0},
        AllocationJob{"text lines", "c\na\r\nb\na", -1, 2},
        AllocationJob{"many groups", std::string(5000 * 3, 'x'), 3, 0},
        AllocationJob{"every key distinct, written beside the sort", DistinctRecords(3000, 8), 8,
                      0},
        AllocationJob{"ascii keys ranked in the records", FixedRecords({"c", "a", "b", "a"}, 8), 8,
                      0, 'a'},
        AllocationJob{"ascii keys, the input not mapped", FixedRecords({"c", "a", "b", "a"}, 8), 8,
                      0, 'a', true},
        AllocationJob{"text lines, the input not mapped", "c\na\r\nb\na", -1, 2, 'c', true},
        AllocationJob{"fixed-length records past the budget", DistinctRecords(3000, 40), 40, 0, 'c',
                      false, 64 << 10},
        AllocationJob{"text lines past the budget", ManyLines(6000), -1, 2, 'c', false, 64 << 10}));

} // namespace
