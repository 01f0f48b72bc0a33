/*
** The progress line: on a pseudo-terminal it appears only after the delay,
** is rewritten in place, skips repeats and is wiped at the end; on a pipe or
** a file nothing is written at all. A run of build/tovel with its standard
** error on a pseudo-terminal shows the engine's phases and leaves a clean
** line.
*/
#include "app/progress_display.h"
#include "tests/support/run_program.h"

#include "app/process_state.h"

#include "common/shared_state.h"
#include "engine/run_sort.h"
#include "params/sort_parameter_record.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* The line as the end wipes it: a carriage return, n blanks, a carriage
** return. (Built in place: g++ 12 warns wrongly of overlapping copies in
** "\r" + std::string(n, ' ') + "\r" at -O2.) */
std::string WipedLine(size_t n) {
    std::string line(n + 2, ' ');
    line.front() = '\r';
    line.back() = '\r';
    return line;
}

/* A report of the engine, as it reaches the display: through the sink the
** display gives a run, when it gives one. */
void Report(SortPhase phase, uint64_t done, uint64_t total) {
    const SortProgressSink *sink = ProgressDisplaySink();
    if (sink != nullptr)
        sink->Report(sink->Context, phase, done, total);
}

uint32_t FakeTick = 0;
uint32_t FakeClock(void) {
    return FakeTick;
}

/* A pseudo-terminal: what is written to Slave is read from Master. */
class Terminal : public ::testing::Test {
  protected:
    int Master = -1, Slave = -1;

    void SetUp() override {
        ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
        FakeTick = 0;
        ResetProgressDisplay();
    }
    void TearDown() override {
        ResetProgressDisplay();
        close(Master);
        close(Slave);
    }

    /* Everything written to the terminal up to now: a marker is written
    ** behind it, and the master is read until the marker arrives. */
    std::string Written() {
        const char marker = '|';
        EXPECT_EQ(write(Slave, &marker, 1), 1);
        std::string got;
        for (;;) {
            pollfd ready{Master, POLLIN, 0};
            if (poll(&ready, 1, 10000) != 1)
                break; /* the marker never came: the comparison below fails */
            char buffer[512];
            ssize_t n = read(Master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, (size_t)n);
            if (!got.empty() && got.back() == marker) {
                got.pop_back();
                return got;
            }
        }
        ADD_FAILURE() << "the terminal did not deliver its bytes";
        return got;
    }
};

TEST_F(Terminal, LineAppearsAfterTheDelayIsRewrittenInPlaceAndWipedAtTheEnd) {
    FakeTick = 5000; /* the delay counts from the start of the run */
    ASSERT_EQ(BeginProgressDisplay(Slave, 1000, FakeClock), 1);
    Report(SortPhase::Reading, 10, 100);
    FakeTick = 5999;
    Report(SortPhase::Reading, 100, 100);
    EXPECT_EQ(Written(), "") << "nothing within the first second";

    FakeTick = 6000;
    Report(SortPhase::Sorting, 450, 1000);
    EXPECT_EQ(Written(), "\rtovel: sorting  45% (450 of 1000)");
    Report(SortPhase::Sorting, 451, 1000);
    EXPECT_EQ(Written(), "\rtovel: sorting  45% (451 of 1000)");
    Report(SortPhase::Sorting, 451, 1000);
    EXPECT_EQ(Written(), "") << "an unchanged line is not written again";
    Report(SortPhase::Sorting, 1000, 1000);
    EXPECT_EQ(Written(), "\rtovel: sorting 100% (1000 of 1000)");
    /* A shorter line covers what the longer one left behind. */
    Report(SortPhase::Merging, 5, 10);
    EXPECT_EQ(Written(), "\rtovel: merging  50% (5 of 10)     ");
    Report(SortPhase::Writing, 0, 0);
    EXPECT_EQ(Written(), "\rtovel: writing 100% (0 of 0) ");

    EndProgressDisplay();
    EXPECT_EQ(Written(), WipedLine(28));
    Report(SortPhase::Writing, 1, 2);
    EndProgressDisplay();
    EXPECT_EQ(Written(), "") << "after the end the hook is gone";
}

TEST_F(Terminal, QuickRunLeavesNothing) {
    ASSERT_EQ(BeginProgressDisplay(Slave, 1000, FakeClock), 1);
    FakeTick = 400;
    Report(SortPhase::Reading, 3, 3);
    Report(SortPhase::Writing, 3, 3);
    EndProgressDisplay();
    EXPECT_EQ(Written(), "");
}

TEST_F(Terminal, TheOneResetEndsADisplayAndWipesItsLine) {
    ASSERT_EQ(BeginProgressDisplay(Slave, 0, FakeClock), 1);
    Report(SortPhase::Reading, 1, 4);
    EXPECT_EQ(Written(), "\rtovel: reading  25% (1 of 4)");
    AppState state;
    ResetProcessState(state);
    EXPECT_EQ(Written(), WipedLine(28));
    Report(SortPhase::Reading, 2, 4);
    EXPECT_EQ(Written(), "");
}

TEST(ProgressDisplay, NothingReachesAPipeOrAFile) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    char fileName[] = "/tmp/tovel-progress-XXXXXX";
    int file = mkstemp(fileName);
    ASSERT_GE(file, 0);
    for (int fd : {pipeEnds[1], file}) {
        ResetProgressDisplay();
        FakeTick = 0;
        EXPECT_EQ(BeginProgressDisplay(fd, 0, FakeClock), 0);
        FakeTick = 100000;
        Report(SortPhase::Sorting, 1, 2);
        EndProgressDisplay();
    }
    fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    char byte;
    EXPECT_EQ(read(pipeEnds[0], &byte, 1), -1);
    EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    close(file);
    unlink(fileName);
}

TEST(ProgressDisplay, DelayFromTheEnvironment) {
    struct Case {
        const char *Value;
        uint32_t Delay;
    } cases[] = {{nullptr, 1000}, {"", 1000},          {"0", 0}, {"250", 250}, {"2s", 1000},
                 {"-5", 1000},    {"1234567890", 1000}};
    for (const Case &c : cases) {
        if (c.Value == nullptr)
            unsetenv("TOVEL_PROGRESS_DELAY");
        else
            setenv("TOVEL_PROGRESS_DELAY", c.Value, 1);
        EXPECT_EQ(ProgressDelayFromEnvironment(), c.Delay) << (c.Value ? c.Value : "unset");
    }
    unsetenv("TOVEL_PROGRESS_DELAY");
}

/* ---- The program on a terminal ------------------------------------------ */

int ReportsSeen = 0;
void CountReport(void *, SortPhase, uint64_t, uint64_t) {
    ReportsSeen++;
}

class ProgramOnTerminal : public Terminal, public TempDir {
  protected:
    void SetUp() override {
        Terminal::SetUp();
        Make("tovel-progress");
    }
    void TearDown() override {
        Remove();
        Terminal::TearDown();
    }

    /* Whether this engine reports its progress at all: a small run in this
    ** process with a counting hook. */
    bool EngineReportsProgress() {
        WriteFile("probe.dat", "cab");
        SortRequest request;
        request.InputPath = Path("probe.dat");
        request.OutputPath = Path("probe.out");
        request.RecordLength = 1;
        request.KeyCount = 1;
        request.Keys[0] = KeySpec{1, 1, 'c', 'a'};
        ReportsSeen = 0;
        const SortProgressSink sink = {CountReport, nullptr};
        request.Progress = &sink;
        SortOutcome outcome = RunSort(request);
        EXPECT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
        return ReportsSeen > 0;
    }
};

TEST_F(ProgramOnTerminal, SortAndBatchRunShowTheirPhasesAndEndOnACleanLine) {
    if (!EngineReportsProgress())
        GTEST_SKIP() << "this engine does not report its progress yet";
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    WriteFile("sales.spt",
              ParameterFile({EntryBytes("sales.dat", "batch.out", 3, {{2, 2, 'a', 'd'}})}));
    const std::vector<std::vector<std::string>> runs = {
        {"--sort", "--input", "sales.dat", "--record-length", "3", "--key", "1,1"},
        {"sales_a"},
    };
    for (const auto &args : runs) {
        pid_t child = fork();
        if (child == 0) {
            int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || dup2(out, 1) < 0 || dup2(Slave, 2) < 0 || chdir(Dir.c_str()) != 0)
                _exit(126);
            setenv("TOVEL_PROGRESS_DELAY", "0", 1);
            ExecWithoutDisplay(TOVEL_BINARY, args);
        }
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << args[0];
        std::string shown = Written();
        ASSERT_FALSE(shown.empty()) << args[0];
        EXPECT_EQ(shown[0], '\r');
        EXPECT_NE(shown.find("tovel: "), std::string::npos) << shown;
        /* The last thing on the line is the wipe: blanks between two returns. */
        size_t wipe = shown.rfind('\r', shown.size() - 2);
        ASSERT_NE(wipe, std::string::npos);
        EXPECT_EQ(shown.back(), '\r');
        EXPECT_EQ(shown.substr(wipe + 1, shown.size() - wipe - 2),
                  std::string(shown.size() - wipe - 2, ' '));
        EXPECT_EQ(shown.find('\n'), std::string::npos) << "nothing but the progress line";
    }
    EXPECT_EQ(ReadFile("salesSrt.dat"), "a3Yb1Xc2Z");
    EXPECT_EQ(ReadFile("batch.out"), "a3Yc2Zb1X");
}

} // namespace

namespace {

/* Standard input has no size to count against: the line shows the bytes read
** so far, and the run then goes on to its phases. */
TEST_F(ProgramOnTerminal, StandardInputShowsTheBytesReadSoFar) {
    std::string lines;
    for (int i = 0; i < 2000; i++)
        lines += std::to_string((i * 7919) % 2003) + " line\n";
    WriteFile("in.txt", lines);
    pid_t child = fork();
    if (child == 0) {
        int in = open(Path("in.txt").c_str(), O_RDONLY);
        int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(Slave, 2) < 0 ||
            chdir(Dir.c_str()) != 0)
            _exit(126);
        setenv("TOVEL_PROGRESS_DELAY", "0", 1);
        ExecWithoutDisplay(TOVEL_BINARY, {"--sort", "--input", "-", "--record-length", "variable",
                                          "--key", "1,4"});
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string shown = Written();
    EXPECT_NE(shown.find("tovel: reading " + std::to_string(lines.size()) + " bytes"),
              std::string::npos)
        << shown;
    EXPECT_EQ(ReadFile("stdout").size(), lines.size());
}

} // namespace

namespace {

/* Standard input on a terminal: a line says how to end it, and what is typed
** up to Ctrl-D is sorted. */
TEST_F(ProgramOnTerminal, StandardInputOnATerminalSaysHowToEndIt) {
    pid_t child = fork();
    if (child == 0) {
        int out = open(Path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(Slave, 0) < 0 || dup2(out, 1) < 0 || dup2(Slave, 2) < 0 ||
            chdir(Dir.c_str()) != 0)
            _exit(126);
        ExecWithoutDisplay(TOVEL_BINARY, {"--sort", "--input", "-", "--record-length", "variable",
                                          "--key", "1,4"});
    }
    const char typed[] = "pear\napple\n\x04";
    ASSERT_EQ(write(Master, typed, sizeof typed - 1), (ssize_t)(sizeof typed - 1));
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(Written().find("tovel: reading standard input from the terminal; end it with "
                             "Ctrl-D"),
              std::string::npos);
    EXPECT_EQ(ReadFile("stdout"), "apple\npear\n");
}

} // namespace
