/*
** An input that changes while it is sorted: written over in place, grown,
** cut short, replaced by another file or only touched, after its keys are
** read, after the sort and after the output is written. Every engine, the
** budgeted one past its budget included, must fail the run with the
** changed-input message, keep the earlier output and leave nothing behind.
** A rewrite in place once gave a mixture of both versions with exit 0.
*/
#include "engine_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

/* What is done to the input while it is sorted. */
enum class Change { None, RewrittenInPlace, Grown, CutShort, Replaced, Touched };

struct ChangeCase {
    const char *Name;
    Change What;
};

/* The run hands its progress to the sink: the change is made once, at the
** end of one phase, or at the first report of a later one where that phase
** has no report of its own. */
struct ChangeAt {
    SortPhase Phase;
    Change What;
    std::string Path;
    bool Done;
};

void WriteWhole(const std::string &path, const std::string &bytes, int flags) {
    int fd = open(path.c_str(), O_WRONLY | flags, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    close(fd);
}

std::string Slurped(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void MakeChange(const ChangeAt &at) {
    std::string now = Slurped(at.Path);
    std::string reversed(now.rbegin(), now.rend());
    switch (at.What) {
    case Change::None:
        break;
    case Change::RewrittenInPlace: /* same size, same file: dd conv=notrunc */
        WriteWhole(at.Path, reversed, 0);
        break;
    case Change::Grown:
        WriteWhole(at.Path, now.substr(0, 16), O_APPEND);
        break;
    case Change::CutShort:
        ASSERT_EQ(truncate(at.Path.c_str(), (off_t)(now.size() / 32 * 16)), 0);
        break;
    case Change::Replaced:
        WriteWhole(at.Path + ".new", reversed, O_CREAT | O_TRUNC);
        ASSERT_EQ(rename((at.Path + ".new").c_str(), at.Path.c_str()), 0);
        break;
    case Change::Touched:
        ASSERT_EQ(utimensat(AT_FDCWD, at.Path.c_str(), nullptr, 0), 0);
        break;
    }
}

void OnProgress(void *context, SortPhase phase, uint64_t done, uint64_t total) {
    ChangeAt &at = *(ChangeAt *)context;
    if (!at.Done && ((phase == at.Phase && done == total) || (int)phase > (int)at.Phase)) {
        at.Done = true;
        MakeChange(at);
    }
}

class ChangingInput : public EngineTest {
  protected:
    /* An input of distinct 16-byte records (text lines of 15 bytes and LF
    ** for recordLength -1), dated in the past so that a change made within
    ** the same clock tick as its writing still shows in its times. */
    void WriteInput(int recordLength, int records) {
        std::string all;
        for (int i = 0; i < records; i++) {
            char record[32];
            snprintf(record, sizeof record, "%08d-%06d", (i * 7919) % records, i);
            all += std::string(record, 15) + (recordLength < 0 ? '\n' : '.');
        }
        WriteFile("in.dat", all);
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Path("in.dat").c_str(), past, 0), 0);
    }

    /* Names in the test's directory besides the input, the output and the
    ** runs' directory: a run must leave none. */
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir)) {
            std::string name = entry.path().filename().string();
            if (name != "in.dat" && name != "out.dat" && name != "runs")
                names.push_back(name);
        }
        for (const auto &entry : std::filesystem::directory_iterator(Path("runs")))
            names.push_back("runs/" + entry.path().filename().string());
        return names;
    }
};

struct EngineCase {
    const char *Name;
    const SortEngine *Engine;
    uint64_t Budget; /* 0: the default */
};

TEST_F(ChangingInput, AnyChangeFailsTheRunAndKeepsTheEarlierOutput) {
    const ChangeCase changes[] = {
        {"none", Change::None},         {"rewritten in place", Change::RewrittenInPlace},
        {"grown", Change::Grown},       {"cut short", Change::CutShort},
        {"replaced", Change::Replaced}, {"touched", Change::Touched}};
    const EngineCase engines[] = {{"literal", &LiteralEngine, 0},
                                  {"fast", &FastEngine, 0},
                                  {"past the budget", &BudgetEngine, (uint64_t)1 << 16}};
    const SortPhase phases[] = {SortPhase::Reading, SortPhase::Sorting, SortPhase::Writing};
    std::filesystem::create_directory(Path("runs"));
    for (int recordLength : {16, -1})
        for (const EngineCase &engine : engines)
            for (SortPhase phase : phases)
                for (const ChangeCase &change : changes) {
                    SCOPED_TRACE(std::string(engine.Name) + ", " + change.Name + " after phase " +
                                 std::to_string((int)phase) + ", record length " +
                                 std::to_string(recordLength));
                    WriteInput(recordLength, 20000);
                    WriteFile("out.dat", "earlier");
                    SetJob(Path("in.dat"), Path("out.dat"), recordLength, {Key(1, 8)});
                    Request.DelimiterKind = DelimiterLfOnly;
                    Request.MemoryBudget = engine.Budget;
                    Request.TemporaryDirectory = Path("runs");
                    ChangeAt at{phase, change.What, Path("in.dat"), false};
                    const SortProgressSink sink{OnProgress, &at};
                    Request.Progress = &sink;
                    const int result = RunWith(*engine.Engine);
                    Request.Progress = nullptr;
                    EXPECT_TRUE(at.Done) << "the phase never ended";
                    if (engine.Budget != 0) {
                        EXPECT_EQ(Job.External.Chosen, 1);
                    }
                    EXPECT_TRUE(Leftovers().empty());
                    if (change.What == Change::None) {
                        EXPECT_EQ(result, 0) << Messages;
                        EXPECT_NE(ReadFile("out.dat"), "earlier");
                        continue;
                    }
                    EXPECT_EQ(result, 1);
                    EXPECT_NE(Messages.find(
                                  "\n Input File Changed While Sorting: " + Path("in.dat") + "!\n"),
                              std::string::npos)
                        << Messages;
                    EXPECT_EQ(ReadFile("out.dat"), "earlier");
                }
}

/* An unattended run keeps the message in its report, before the closing
** line. */
TEST_F(ChangingInput, TheReportEndsWithTheChange) {
    std::filesystem::create_directory(Path("runs"));
    WriteInput(16, 3000);
    SetJob(Path("in.dat"), Path("out.dat"), 16, {Key(1, 8)}, 1);
    Request.Batch = true;
    ChangeAt at{SortPhase::Sorting, Change::RewrittenInPlace, Path("in.dat"), false};
    const SortProgressSink sink{OnProgress, &at};
    Request.Progress = &sink;
    EXPECT_EQ(RunWith(FastEngine), 1);
    Request.Progress = nullptr;
    std::string report = ReadFile("SortStat.txt");
    const std::string tail =
        "\n Input File Changed While Sorting: " + Path("in.dat") + "!\n" + Closing + "\r\n\r\n";
    ASSERT_GE(report.size(), tail.size());
    EXPECT_EQ(report.substr(report.size() - tail.size()), tail) << report;
    EXPECT_FALSE(Exists("out.dat"));
}

} // namespace
