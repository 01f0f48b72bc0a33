/*
** The fast engine's own duties beyond the literal engine's results: it tells
** the progress hook how far each phase is, from the thread that called
** RunSort, and ends every phase with done equal to total.
*/
#include "engine/parallel.h"
#include "engine/progress.h"
#include "engine_fixture.h"

#include <map>
#include <thread>

namespace {

struct ProgressCall {
    int Phase;
    uint64_t Done;
    uint64_t Total;
    std::thread::id Thread;
};
std::vector<ProgressCall> ProgressCalls;

void RecordProgress(int phase, uint64_t done, uint64_t total) {
    ProgressCalls.push_back({phase, done, total, std::this_thread::get_id()});
}

class FastProgress : public EngineTest {
  protected:
    void TearDown() override {
        SetSortProgressHook(nullptr);
        SetEngineThreadCount(0);
        ActiveDelimiterKind = 0;
        EngineTest::TearDown();
    }
};

TEST_F(FastProgress, EveryPhaseEndsDoneFromTheCallingThread) {
    for (bool text : {false, true}) {
        std::string input;
        for (int i = 0; i < 5000; i++) {
            char line[32];
            snprintf(line, sizeof line, "%08d", (i * 7919) % 5000);
            input += text ? std::string(line) + "\n" : FixedRecords({line}, 12);
        }
        WriteFile("in.dat", input);
        ActiveDelimiterKind = 2;
        SetJob(Path("in.dat"), Path("out.dat"), text ? VariableRecordLength : 12, {Key(1, 8)});
        ProgressCalls.clear();
        SetSortProgressHook(RecordProgress);
        SetEngineThreadCount(4);
        ASSERT_EQ(Run(), 0) << ErrorText;
        SetSortProgressHook(nullptr);

        std::map<int, bool> ended;
        for (const ProgressCall &call : ProgressCalls) {
            EXPECT_EQ(call.Thread, std::this_thread::get_id()) << "phase " << call.Phase;
            EXPECT_LE(call.Done, call.Total) << "phase " << call.Phase;
            if (call.Done == call.Total)
                ended[call.Phase] = true;
        }
        for (int phase : {PhaseReading, PhaseSorting, PhaseMerging, PhaseWriting})
            EXPECT_TRUE(ended[phase]) << "phase " << phase << (text ? ", text lines" : "");
    }
}

} // namespace
