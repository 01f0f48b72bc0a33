/*
** The progress a run hands its sink: the phases in one order (reading,
** sorting, merging, writing), each only forward. A run once went reading,
** merging, sorting, merging, writing, and once from 42% back to 36%.
*/
#include "engine_fixture.h"

namespace {

// Sorts one shuffled input with several engine set-ups, as fixed-length records and as text lines,
// and collects what each run reports. Record appends every call to a vector passed as the sink's
// context, and after the run the test compares neighbouring reports.
struct Report {
    int Phase;
    uint64_t Done, Total;
};

void Record(void *context, SortPhase phase, uint64_t done, uint64_t total) {
    ((std::vector<Report> *)context)->push_back({(int)phase, done, total});
}

struct EngineCase {
    const char *Name;
    const SortEngine *Engine;
    int Threads;
    uint64_t Budget;
};

class ProgressOrder : public EngineTest {};

TEST_F(ProgressOrder, PhasesGoForwardOnly) {
    // The last budget is 65536 bytes against an input of 60000 * 16 = 960000, so that the data
    // cannot fit within it.
    const EngineCase engines[] = {{"literal", &LiteralEngine, 0, 0},
                                  {"fast on one thread", &FastEngine, 1, 0},
                                  {"fast on four threads", &FastEngine, 4, 0},
                                  {"past the budget", &BudgetEngine, 4, (uint64_t)1 << 16}};
    std::filesystem::create_directories(Path("runs"));
    for (int recordLength : {16, -1}) {
        std::string all;
        for (int i = 0; i < 60000; i++) {
            char record[32];
            // 7919 shares no factor with 60000, so the first 8 digits, which are the key, differ
            // in every record; i = 1 gives "00007919-000001".
            snprintf(record, sizeof record, "%08d-%06d", (i * 7919) % 60000, i);
            all += std::string(record, 15) + (recordLength < 0 ? '\n' : '.');
        }
        WriteFile("in.dat", all);
        for (const EngineCase &engine : engines) {
            SCOPED_TRACE(std::string(engine.Name) + ", record length " +
                         std::to_string(recordLength));
            std::vector<Report> reports;
            const SortProgressSink sink{Record, &reports};
            SetJob(Path("in.dat"), Path("out.dat"), recordLength, {Key(1, 8)});
            Request.DelimiterKind = DelimiterLfOnly;
            Request.Threads = engine.Threads;
            Request.MemoryBudget = engine.Budget;
            Request.TemporaryDirectory = Path("runs");
            Request.Progress = &sink;
            ASSERT_EQ(RunWith(*engine.Engine), 0) << Messages;
            // The sink is local to this pass of the loop, while Request outlives it and must not
            // keep its address.
            Request.Progress = nullptr;
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().Phase, (int)SortPhase::Writing);
            EXPECT_EQ(reports.back().Done, reports.back().Total);
            for (size_t i = 1; i < reports.size(); i++) {
                const Report &a = reports[i - 1], &b = reports[i];
                ASSERT_LE(a.Phase, b.Phase) << "report " << i << " went back a phase";
                // Shares are compared only within a phase, as a new one starts over. 42/100
                // followed by 36/100 fails: 4200 is more than 3600. The 128-bit products cannot
                // overflow.
                if (a.Phase == b.Phase) {
                    /* done / total never shrinks: compared without rounding. */
                    ASSERT_LE((unsigned __int128)a.Done * b.Total,
                              (unsigned __int128)b.Done * a.Total)
                        << "report " << i << " went back from " << a.Done << "/" << a.Total
                        << " to " << b.Done << "/" << b.Total;
                }
            }
        }
    }
}

} // namespace
