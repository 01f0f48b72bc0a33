/*
** The kind of a failed run and the OS error behind it, as a program sees
** them through RunSort: each way a run can fail, in memory and past the
** budget, names its own kind, so that a caller can branch without reading
** the messages; a sorted run names none.
*/
#include "engine_fixture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/resource.h>

namespace {

/* A budget so small that 20,000 records of 100 bytes sort in runs on disk. */
constexpr uint64_t TinyBudget = 64 << 10;

/* 20,000 records of 100 bytes with 10-byte keys in no order. */
std::string ManyRecords() {
    // The keys come out distinct as well as unordered: 7919 and 20011 share no factor and i stays
    // below 20011, so no remainder repeats. The first four are 0, 7919, 15838 and 3746 (23757 -
    // 20011). The largest product, 19999 * 7919, still fits an int.
    std::vector<std::string> records;
    for (int i = 0; i < 20000; i++) {
        char key[16];
        snprintf(key, sizeof key, "%010d", (i * 7919) % 20011);
        records.push_back(key);
    }
    return FixedRecords(records, 100);
}

/* Makes the file-size limit small for as long as it lives (SIGXFSZ ignored,
** so that a write past it fails with EFBIG as on a full disk). */
struct SmallFileLimit {
    // Holds both the soft and the hard limit, so the destructor can put back exactly what was
    // there.
    struct rlimit Earlier;
    void (*EarlierHandler)(int);
    explicit SmallFileLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &Earlier);
        // Starts from a copy so that only the soft limit drops; an unprivileged process could not
        // raise a lowered hard limit again.
        struct rlimit small = Earlier;
        small.rlim_cur = bytes;
        // Ignored before the limit shrinks: by default SIGXFSZ ends the process, and the write
        // would never get to return EFBIG.
        EarlierHandler = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~SmallFileLimit() {
        // Undone in reverse, so the signal is still ignored for as long as the small limit holds.
        setrlimit(RLIMIT_FSIZE, &Earlier);
        signal(SIGXFSZ, EarlierHandler);
    }
};

// The helpers fill the fixture's Request and write in.dat; a case that needs something else
// changes Request after calling them.
class FailureKind : public EngineTest {
  protected:
    /* A fixed-length job on in.dat into oudat, with its input written. */
    void FixedJob(const std::string &input, int recordLength, KeySpec key) {
        WriteFile("in.dat", input);
        SetJob(Path("in.dat"), Path("oudat"), recordLength, {key});
    }
    void TextJob(const std::string &input, KeySpec key) {
        WriteFile("in.dat", input);
        Request.DelimiterKind = DelimiterLfOnly;
        SetJob(Path("in.dat"), Path("oudat"), VariableRecordLength, {key});
    }
    // 2,000,000 bytes of input against a budget of 65,536. The directory is only named here, not
    // created: cases that need it create it, and others pass a missing name or in.dat, which
    // FixedJob has just written as a plain file.
    void PastTheBudget(const std::string &runs) {
        FixedJob(ManyRecords(), 100, Key(1, 10));
        Request.MemoryBudget = TinyBudget;
        Request.TemporaryDirectory = Path(runs);
    }
};

struct KindCase {
    const char *What;
    // Prepares files and the fixture's Request; it runs before Sort, so its own writes are not
    // subject to the limit or failing allocation that Sort sets up.
    std::function<void()> Stage;
    /* Run while the case's conditions hold (a limit, a failing allocation). */
    std::function<SortOutcome(const SortRequest &)> Sort;
    SortStatus Status;
    SortFailure Failure;
    int OsError; /* -1: any non-zero errno */
};

SortOutcome Plain(const SortRequest &request) {
    return RunSort(request);
}

TEST_F(FailureKind, EveryFailureNamesItsKind) {
    // Three records, 30 bytes. One byte more gives 31, which is no multiple of 10, and Key(8, 5)
    // would cover bytes 8 to 12 of a 10-byte record.
    const std::string records = FixedRecords({"b", "a", "c"}, 10);
    // The lambdas capture by reference and run only in the loop below. All cases share one
    // directory, so what one leaves behind is there for the next: none may create "absent" or
    // "absendat", which later cases need missing.
    const KindCase cases[] = {
        {"sorted", [&] { FixedJob(records, 10, Key(1, 1)); }, Plain, SortStatus::Sorted,
         SortFailure::None, 0},
        {"sorted past the budget",
         [&] {
             PastTheBudget("runs");
             std::filesystem::create_directories(Path("runs"));
         },
         Plain, SortStatus::Sorted, SortFailure::None, 0},
        {"missing input", [&] { SetJob(Path("absendat"), Path("oudat"), 10, {Key(1, 1)}); }, Plain,
         SortStatus::Failed, SortFailure::Input, ENOENT},
        {"input is a directory",
         [&] {
             std::filesystem::create_directories(Path("folder"));
             SetJob(Path("folder"), Path("oudat"), 10, {Key(1, 1)});
         },
         Plain, SortStatus::Failed, SortFailure::Input, EISDIR},
        {"input not whole records", [&] { FixedJob(records + "x", 10, Key(1, 1)); }, Plain,
         SortStatus::Failed, SortFailure::Input, 0},
        {"one record only", [&] { FixedJob("0123456789", 10, Key(1, 1)); }, Plain,
         SortStatus::Failed, SortFailure::Input, 0},
        {"delimiter error",
         [&] {
             TextJob("b\r\na\nc\r\n", Key(1, 1));
             // Set after TextJob, which would otherwise overwrite it with DelimiterLfOnly. The
             // text mixes CR LF line ends with a bare LF.
             Request.DelimiterKind = DelimiterBothCrLf;
         },
         Plain, SortStatus::Failed, SortFailure::Input, 0},
        {"delimiter error past the budget",
         [&] {
             std::string lines;
             // Even the shortest line, "0 line" and its LF, takes 7 bytes, so the text is at least
             // 140,000 bytes and exceeds the 65,536 budget.
             for (int i = 0; i < 20000; i++)
                 lines += std::to_string((i * 7919) % 20011) + " line\n";
             TextJob(lines + "loose\rbyte\n", Key(1, 4));
             Request.DelimiterKind = DelimiterBothCrLf;
             Request.MemoryBudget = TinyBudget;
             Request.TemporaryDirectory = Dir.string();
         },
         Plain, SortStatus::Failed, SortFailure::Input, 0},
        {"standard input closed",
         [&] {
             FixedJob(records, 10, Key(1, 1));
             /* Assigned, not copied from "-": g++ 12 at -O2 takes that for an overlapping copy. */
             Request.InputPath.assign(1, '-');
             Request.InputDescriptor = 1000; /* no descriptor of that number is open */
             Request.TemporaryDirectory = Dir.string();
         },
         Plain, SortStatus::Failed, SortFailure::Input, EBADF},
        {"output directory missing",
         [&] {
             FixedJob(records, 10, Key(1, 1));
             Request.OutputPath = Path("absent/oudat");
         },
         Plain, SortStatus::Failed, SortFailure::Output, ENOENT},
        {"output under a file",
         [&] {
             FixedJob(records, 10, Key(1, 1));
             // in.dat exists as a regular file, so using it as a directory in the path gives
             // ENOTDIR rather than ENOENT.
             Request.OutputPath = Path("in.dat/oudat");
         },
         Plain, SortStatus::Failed, SortFailure::Output, ENOTDIR},
        {"output is a directory",
         [&] {
             FixedJob(records, 10, Key(1, 1));
             std::filesystem::create_directories(Path("folder"));
             Request.OutputPath = Path("folder");
         },
         Plain, SortStatus::Failed, SortFailure::Output, EISDIR},
        {"output too large to write", [&] { FixedJob(ManyRecords(), 100, Key(1, 10)); },
         [](const SortRequest &r) {
             // 102,400 bytes, far below the 2,000,000 of the sorted output. The limit lasts until
             // RunSort has returned and is lifted before the results are checked.
             SmallFileLimit limit(100 << 10);
             return RunSort(r);
         },
         SortStatus::Failed, SortFailure::Output, EFBIG},
        {"temporary directory missing", [&] { PastTheBudget("absent"); }, Plain, SortStatus::Failed,
         SortFailure::TemporarySpace, ENOENT},
        {"temporary directory is a file", [&] { PastTheBudget("in.dat"); }, Plain,
         SortStatus::Failed, SortFailure::TemporarySpace, -1},
        {"temporary space full",
         [&] {
             PastTheBudget("runs");
             std::filesystem::create_directories(Path("runs"));
         },
         [](const SortRequest &r) {
             // 307,200 bytes is more than the memory budget but less than the data. The output
             // would not fit either, so the expected kind also shows that the temporary files hit
             // the limit first.
             SmallFileLimit limit(300 << 10);
             return RunSort(r);
         },
         SortStatus::Failed, SortFailure::TemporarySpace, EFBIG},
        {"no memory in memory", [&] { FixedJob(records, 10, Key(1, 1)); },
         [](const SortRequest &r) {
             FailEngineAllocation(3);
             SortOutcome outcome = RunSort(r);
             // Reset before returning, so that the setting does not carry over into later cases.
             FailEngineAllocation(0);
             return outcome;
         },
         SortStatus::Failed, SortFailure::Memory, ENOMEM},
        {"no memory past the budget",
         [&] {
             PastTheBudget("runs");
             std::filesystem::create_directories(Path("runs"));
         },
         [](const SortRequest &r) {
             FailEngineAllocation(5);
             SortOutcome outcome = RunSort(r);
             FailEngineAllocation(0);
             return outcome;
         },
         SortStatus::Failed, SortFailure::Memory, ENOMEM},
        {"key past the record", [&] { FixedJob(records, 10, Key(8, 5)); }, Plain,
         SortStatus::Failed, SortFailure::Keys, 0},
        {"key past the longest line", [&] { TextJob("bb\naa\ncc\n", Key(3, 1)); }, Plain,
         SortStatus::Failed, SortFailure::Keys, 0},
        {"line too long", [&] { TextJob("b\n" + std::string(600, 'x') + "\na\n", Key(1, 1)); },
         Plain, SortStatus::Failed, SortFailure::Limits, 0},
        {"canceled", [&] { FixedJob(records, 10, Key(1, 1)); },
         [](const SortRequest &r) {
             // Already true before the run starts, so the result does not depend on timing. The
             // pointer goes into a copy of the request, because r is const and the flag dies with
             // this lambda.
             std::atomic<bool> cancel{true};
             SortRequest request = r;
             request.Cancel = &cancel;
             return RunSort(request);
         },
         SortStatus::Canceled, SortFailure::Canceled, 0},
    };
    for (const KindCase &c : cases) {
        SCOPED_TRACE(c.What);
        // Starts each case afresh; otherwise a budget, delimiter kind or descriptor set by one
        // Stage would leak into the next.
        Request = DefaultRequest();
        Request.ReportDirectory = Dir.string();
        c.Stage();
        const SortOutcome outcome = c.Sort(Request);
        // EXPECT rather than ASSERT, so one wrong case does not hide those after it; the trace
        // above names the case.
        EXPECT_EQ(outcome.Status, c.Status) << outcome.Messages;
        EXPECT_EQ(outcome.Failure, c.Failure) << outcome.Messages;
        if (c.OsError < 0)
            EXPECT_NE(outcome.OsError, 0);
        else
            EXPECT_EQ(outcome.OsError, c.OsError) << strerror(outcome.OsError);
        // Keeps a sorted output from being there when the next case runs. Most cases leave none,
        // and remove then just returns false.
        std::filesystem::remove(Path("oudat"));
    }
}

} // namespace
