/*
** The fast engine's own duties beyond the literal engine's results: it tells
** the progress sink how far each phase is, from the thread that called
** RunSort, and ends every phase with done equal to total.
*/
#include "engine/parallel.h"
#include "engine_fixture.h"

#include <map>
#include <thread>

namespace {

struct ProgressCall {
    SortPhase Phase;
    uint64_t Done;
    uint64_t Total;
    std::thread::id Thread;
};
std::vector<ProgressCall> ProgressCalls;

void RecordProgress(void *, SortPhase phase, uint64_t done, uint64_t total) {
    ProgressCalls.push_back({phase, done, total, std::this_thread::get_id()});
}

class FastProgress : public EngineTest {};

TEST_F(FastProgress, EveryPhaseEndsDoneFromTheCallingThread) {
    for (bool text : {false, true}) {
        std::string input;
        for (int i = 0; i < 5000; i++) {
            char line[32];
            snprintf(line, sizeof line, "%08d", (i * 7919) % 5000);
            input += text ? std::string(line) + "\n" : FixedRecords({line}, 12);
        }
        WriteFile("in.dat", input);
        Request.DelimiterKind = 2;
        SetJob(Path("in.dat"), Path("out.dat"), text ? VariableRecordLength : 12, {Key(1, 8)});
        ProgressCalls.clear();
        const SortProgressSink sink = {RecordProgress, nullptr};
        Request.Progress = &sink;
        Request.Threads = 4;
        ASSERT_EQ(Run(), 0) << Messages;
        Request.Progress = nullptr;

        std::map<SortPhase, bool> ended;
        for (const ProgressCall &call : ProgressCalls) {
            EXPECT_EQ(call.Thread, std::this_thread::get_id()) << "phase " << (int)call.Phase;
            EXPECT_LE(call.Done, call.Total) << "phase " << (int)call.Phase;
            if (call.Done == call.Total)
                ended[call.Phase] = true;
        }
        for (SortPhase phase :
             {SortPhase::Reading, SortPhase::Sorting, SortPhase::Merging, SortPhase::Writing})
            EXPECT_TRUE(ended[phase]) << "phase " << (int)phase << (text ? ", text lines" : "");
    }
}

} // namespace
