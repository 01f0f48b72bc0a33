/*
** The engine's API as a program sees it: a canceled run leaves an earlier
** output as it was and no temporary file, progress reaches every phase and
** ends each one with done equal to total, and runs on several threads at
** once do not disturb each other, since a run keeps its state to itself.
*/
#include "engine_fixture.h"

#include "engine/output_file.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

/* 3000 records of 24 bytes, or 3000 text lines, in no particular order. */
std::string Records(bool text) {
    std::string all;
    for (int i = 0; i < 3000; i++) {
        char key[32];
        // 7919 and 3001 share no factor, so the 3000 numbers are all distinct while jumping about:
        // 0, 1917, 833 and so on. A text line is 8 digits and "-line", 13 characters without its
        // LF.
        snprintf(key, sizeof key, "%08d", (i * 7919) % 3001);
        all += text ? std::string(key) + "-line\n" : FixedRecords({key}, 24);
    }
    return all;
}

class RunApi : public EngineTest {
  protected:
    // The lines from Records end in a bare LF, hence the LF-only delimiter. The key covers the
    // eight digits, which differ in every record, so the sorted order does not depend on how ties
    // are broken.
    void SetJobFor(bool text) {
        WriteFile("in.dat", Records(text));
        Request.DelimiterKind = DelimiterLfOnly;
        SetJob(Path("in.dat"), Path("out.dat"), text ? VariableRecordLength : 24, {Key(1, 8)});
    }

    /* The names in the test directory, sorted. */
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives names in no specified order; sorting them lets a test compare
        // the whole list at once.
        std::sort(names.begin(), names.end());
        return names;
    }
};

/* Where a run is canceled: before it starts, or at the first report of a
** phase. */
struct CancelCase {
    const char *What;
    int Phase; /* 0: the flag is set before the call */
    bool Text;
    bool Literal;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it for a failing case in
// place of the raw bytes of the struct.
void PrintTo(const CancelCase &c, std::ostream *os) {
    *os << c.What << (c.Text ? ", text lines" : ", fixed") << (c.Literal ? ", literal" : ", fast");
}

struct CancelWatch {
    int Phase;
    std::atomic<bool> *Flag;
    int ReportsAfterCancel;
};

// Sets the flag at the first report of the watched phase; from then on, or from the start when the
// flag was set before the call, it only counts reports.
void CancelAtPhase(void *context, SortPhase phase, uint64_t, uint64_t) {
    CancelWatch &watch = *(CancelWatch *)context;
    if (watch.Flag->load())
        watch.ReportsAfterCancel++;
    else if ((int)phase == watch.Phase)
        watch.Flag->store(true);
}

// RunApi already brings in the GoogleTest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class Cancel : public RunApi, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancel, LeavesTheEarlierOutputAndNoTemporaryFile) {
    const CancelCase &c = GetParam();
    SetJobFor(c.Text);
    Request.Statistics = true;
    Request.Threads = 4;
    const std::string earlier = "an earlier output\nwith two lines\n";
    WriteFile("out.dat", earlier);

    // Phase 0 starts with the flag already raised, so the run must give up without any report
    // having triggered it. The flag and the watch are locals that Request points to, and they have
    // to outlive the run.
    std::atomic<bool> cancel{c.Phase == 0};
    CancelWatch watch = {c.Phase, &cancel, 0};
    const SortProgressSink sink = {CancelAtPhase, &watch};
    Request.Cancel = &cancel;
    Request.Progress = &sink;
    EXPECT_EQ(RunWith(c.Literal ? LiteralEngine : FastEngine), 1);

    // If the engine never reported the phase, the flag would still be down and the run would have
    // finished; this check tells that apart from a cancel that was ignored.
    EXPECT_TRUE(cancel.load()) << "the phase was reported";
    EXPECT_EQ(Outcome.Status, SortStatus::Canceled) << Messages;
    EXPECT_EQ(Outcome.Failure, SortFailure::Canceled);
    EXPECT_EQ(Outcome.OsError, 0);
    /* A text run that was under way has already told its longest line. */
    const std::string told =
        c.Text && c.Phase != 0 ? "\n Longest Variable Record Length  = 13\n" : "";
    // The 13 is the length of every line Records makes, without the delimiter. A run canceled
    // before the call has read nothing, so it has only the cancel message.
    EXPECT_EQ(Messages, told + "\n Sort Canceled!\n");
    EXPECT_EQ(ReadFile("out.dat"), earlier);
    EXPECT_STREQ(TemporaryOutputPath(Job), "");
    /* The report, when the run got as far as opening it, says nothing of a
    ** finished sort. */
    std::vector<std::string> names = Names();
    // The report file may or may not be there, depending on how far the run got, so it is taken
    // out first. What is left must be exactly the input and the earlier output; a leftover
    // temporary file would show up as a third name.
    names.erase(std::remove(names.begin(), names.end(), "SortStat.txt"), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.dat", "out.dat"}));
    if (Exists("SortStat.txt")) {
        EXPECT_EQ(ReadFile("SortStat.txt").find("Total Run Time"), std::string::npos);
    }

    /* The same job without the flag sorts as ever. */
    cancel.store(false);
    // Both pointers lead to locals of this test, and a sink left in place would raise the flag
    // again in the second run.
    Request.Cancel = nullptr;
    Request.Progress = nullptr;
    ASSERT_EQ(RunWith(c.Literal ? LiteralEngine : FastEngine), 0) << Messages;
    EXPECT_NE(ReadFile("out.dat"), earlier);
}

// Five moments, two kinds of input and two engines make 20 cases. The phase travels as an int with
// 0 meaning before the call, which works only as long as no phase listed here has the value 0.
std::vector<CancelCase> CancelCases() {
    std::vector<CancelCase> cases;
    const std::pair<const char *, int> phases[] = {{"before the call", 0},
                                                   {"while reading", (int)SortPhase::Reading},
                                                   {"while sorting", (int)SortPhase::Sorting},
                                                   {"while merging", (int)SortPhase::Merging},
                                                   {"while writing", (int)SortPhase::Writing}};
    for (const auto &[what, phase] : phases)
        for (bool text : {false, true})
            for (bool literal : {false, true})
                cases.push_back({what, phase, text, literal});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Phases, Cancel, ::testing::ValuesIn(CancelCases()));

/* ---- Progress -------------------------------------------------------------- */

struct Progress {
    // Each entry is the phase, then done and total, in the order the reports came.
    std::vector<std::pair<SortPhase, std::pair<uint64_t, uint64_t>>> Calls;
};

// Appends without a lock, so it relies on the engine making its reports one at a time.
void RecordProgress(void *context, SortPhase phase, uint64_t done, uint64_t total) {
    ((Progress *)context)->Calls.push_back({phase, {done, total}});
}

TEST_F(RunApi, ProgressEndsEveryPhaseInOrderOnBothEngines) {
    for (bool text : {false, true}) {
        for (const SortEngine *engine : {&LiteralEngine, &FastEngine}) {
            SCOPED_TRACE(std::string(text ? "text lines" : "fixed") +
                         (engine == &FastEngine ? ", fast" : ", literal"));
            SetJobFor(text);
            // A fresh recorder for each run, so that one engine's reports cannot stand in for a
            // phase the other left out.
            Progress progress;
            const SortProgressSink sink = {RecordProgress, &progress};
            Request.Progress = &sink;
            ASSERT_EQ(RunWith(*engine), 0) << Messages;

            /* Each phase's last report has done == total, and the phases end
            ** in their order. */
            int lastEnded = 0;
            for (const auto &[phase, figures] : progress.Calls) {
                EXPECT_LE(figures.first, figures.second) << "phase " << (int)phase;
                // Relies on the phase values rising in running order. Equality is allowed, so a
                // phase may report again after reaching its total, but once a later phase has
                // ended, an earlier one may not.
                EXPECT_GE((int)phase, lastEnded) << "no report of an ended phase";
                // A report of 0 out of 0 has equal figures without any work done, so it does not
                // count as an end here. The search below is looser and accepts such a report as
                // the phase's end.
                if (figures.first == figures.second && figures.second > 0)
                    lastEnded = std::max(lastEnded, (int)phase);
            }
            EXPECT_EQ(lastEnded, (int)SortPhase::Writing);
            for (SortPhase phase :
                 {SortPhase::Reading, SortPhase::Sorting, SortPhase::Merging, SortPhase::Writing}) {
                auto ended = std::find_if(
                    progress.Calls.begin(), progress.Calls.end(), [phase](const auto &call) {
                        return call.first == phase && call.second.first == call.second.second;
                    });
                EXPECT_NE(ended, progress.Calls.end()) << "phase " << (int)phase << " ends";
            }
        }
    }
}

/* ---- Runs side by side ------------------------------------------------------- */

TEST_F(RunApi, RunsOnSeveralThreadsAtOnceGiveWhatEachGivesAlone) {
    // Of the six jobs the odd ones are text sorted descending and the even ones fixed records
    // ascending. With the key start cycling through 1, 2 and 3, no two jobs are alike, so state
    // leaking from one run into another would show in the results.
    constexpr int Runs = 6;
    std::vector<SortRequest> requests;
    for (int r = 0; r < Runs; r++) {
        bool text = r % 2 == 1;
        std::string name = "job" + std::to_string(r);
        WriteFile(name + "/in.dat", Records(text));
        SortRequest request = Request;
        request.InputPath = Path(name + "/in.dat");
        request.OutputPath = Path(name + "/out.dat");
        request.RecordLength = text ? VariableRecordLength : 24;
        request.DelimiterKind = DelimiterLfOnly;
        request.KeyCount = 1;
        // Five digits from position 1 hold only the thousands of numbers up to 3000, so just four
        // key values occur. The outputs therefore also depend on ties being broken the same way in
        // both rounds.
        request.Keys[0] = Key(1 + r % 3, 5, 'c', r % 2 ? 'd' : 'a');
        request.Statistics = true;
        // Each job has its own directory because the report's file name is fixed; in a shared one
        // the runs would write over each other's report.
        request.ReportDirectory = Path(name);
        request.Threads = 2;
        requests.push_back(request);
    }
    /* Alone, one after the other. */
    std::vector<std::string> alone;
    std::vector<SortOutcome> aloneOutcomes;
    for (const SortRequest &request : requests) {
        aloneOutcomes.push_back(RunSort(request));
        ASSERT_EQ(aloneOutcomes.back().Status, SortStatus::Sorted) << aloneOutcomes.back().Messages;
        // ReadFile takes a name relative to the test directory, so the directory and the separator
        // after it are cut off the full path.
        alone.push_back(ReadFile(request.OutputPath.substr(Dir.string().size() + 1)));
        // Without this, a concurrent run that wrote nothing would still pass, on the file left
        // from the run alone.
        std::filesystem::remove(request.OutputPath);
    }
    /* All at once. */
    std::vector<SortOutcome> outcomes(Runs);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be starting; everything else is shared by reference and outlives the joins.
    for (int r = 0; r < Runs; r++)
        threads.emplace_back([&, r] { outcomes[r] = RunSort(requests[r]); });
    // All threads must have ended before the outcomes are read, and a std::thread destroyed while
    // still joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    for (int r = 0; r < Runs; r++) {
        SCOPED_TRACE("run " + std::to_string(r));
        EXPECT_EQ(outcomes[r].Status, SortStatus::Sorted) << outcomes[r].Messages;
        EXPECT_EQ(outcomes[r].Messages, aloneOutcomes[r].Messages);
        // Equal compare counts show that the runs took the same course, which equal output files
        // alone would not.
        EXPECT_EQ(outcomes[r].Figures.SortCompares, aloneOutcomes[r].Figures.SortCompares);
        EXPECT_EQ(outcomes[r].Figures.MergeCompares, aloneOutcomes[r].Figures.MergeCompares);
        EXPECT_TRUE(outcomes[r].ReportWritten);
        EXPECT_EQ(ReadFile("job" + std::to_string(r) + "/out.dat"), alone[r]);
    }
}

/* ---- The outcome ---------------------------------------------------------- */

TEST_F(RunApi, TheOutcomeSaysWhetherTheReportWasWritten) {
    // One job is run three times with only the report settings changed. The last case wants a
    // report in a directory that does not exist: the sort still succeeds, and only the difference
    // between ReportWanted and ReportWritten shows it.
    SetJobFor(false);
    struct Case {
        bool Statistics;
        std::string Directory;
        bool Written;
    } cases[] = {{false, Dir.string(), false},
                 {true, Dir.string(), true},
                 {true, Path("no-such-directory"), false}};
    for (const Case &c : cases) {
        Request.Statistics = c.Statistics;
        Request.ReportDirectory = c.Directory;
        SortOutcome outcome = RunSort(Request);
        SCOPED_TRACE(c.Directory + (c.Statistics ? ", report" : ", no report"));
        EXPECT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
        EXPECT_EQ(outcome.ReportWanted, c.Statistics);
        EXPECT_EQ(outcome.ReportWritten, c.Written);
        EXPECT_EQ(outcome.Figures.RecordCount, 3000u);
        // 3000 records are three groups of 997, which is 2991, and a fourth group of 9.
        EXPECT_EQ(outcome.Figures.GroupCount, 4u);
    }
}

} // namespace
