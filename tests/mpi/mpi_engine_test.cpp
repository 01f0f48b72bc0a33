/*
** tovel-mpi's engine in the test's own process: rank 0 runs RunSortWith with
** MpiEngine and looks at the outcome a program gets, which the black-box
** runs cannot see: the kind of a failure and the OS error behind it. Alone
** (MPI's singleton start) the process is the only rank; under mpirun the
** other ranks serve rank 0's steps until its tests end, and a rank's failure
** made by the engine's test seam must reach rank 0 with its OS error.
*/
#include "common/sort_parameter_record.h"
#include "engine/run_sort.h"
#include "engine/sort_job.h"
#include "mpi/mpi_engine.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <mpi.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

/* Under the sanitizers: Open MPI keeps what its start-up allocates until the
** process ends; the leak check leaves that to the suppressions, which can
** name Open MPI's frames only with full stacks and its components kept
** loaded (below). The options of the environment still apply after these. */
extern "C" const char *__asan_default_options() {
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_options() {
    return "suppressions=" TOVEL_SOURCE_DIR "/scripts/lsan-suppressions.txt:print_suppressions=0";
}

namespace {

int RankCount = 1;

/* MPI for the whole program: rank 0 runs the tests, every other rank serves
** its steps and ends when rank 0's tests are done. */
class MpiEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        setenv("OMPI_MCA_mca_base_component_disable_dlclose", "1", 0);
        MPI_Init(nullptr, nullptr);
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &RankCount);
        if (rank != 0) {
            ServeRanks();
            MPI_Finalize();
            exit(0);
        }
        BeginRankZero();
    }
    void TearDown() override {
        EndRanks();
        MPI_Finalize();
    }
};
[[maybe_unused]] ::testing::Environment *const Environment =
    ::testing::AddGlobalTestEnvironment(new MpiEnvironment);

/* TOVEL_MPI_FAULT set for as long as it lives, on this process. */
struct FaultOnThisRank {
    explicit FaultOnThisRank(const char *fault) {
        if (fault != nullptr)
            setenv("TOVEL_MPI_FAULT", fault, 1);
    }
    ~FaultOnThisRank() { unsetenv("TOVEL_MPI_FAULT"); }
};

/* 3000 records of 20 bytes, keyed on their first four; as text lines, each
** record is a line of its first 2 to 11 bytes. */
std::string Input(bool lines = false) {
    std::string bytes;
    for (int r = 0; r < 3000; r++) {
        const int length = lines ? 2 + r % 10 : 20;
        for (int i = 0; i < length; i++)
            bytes += (char)('a' + (r * 31 + i) % 26);
        if (lines)
            bytes += '\n';
    }
    return bytes;
}

class MpiEngineTest : public ::testing::Test, public TempDir {
  protected:
    const std::string Earlier = "the earlier output\n";
    SortRequest Request;
    std::unique_ptr<SortJob> Job{new SortJob()};

    void SetUp() override {
        Make("tovel-mpi-engine");
        WriteFile("in.dat", Input());
        WriteFile("out.dat", Earlier);
        Request.InputPath = Path("in.dat");
        Request.OutputPath = Path("out.dat");
        Request.RecordLength = 20;
        Request.KeyCount = 1;
        Request.Keys[0] = KeySpec{1, 4, 'c', 'a'};
        for (int k = 0; k < MaxKeys; k++)
            snprintf(Request.KeyTitles[k], KeyTitleSize, "Key %d:", k + 1);
        Request.ReportDirectory = Dir.string();
    }
    void TearDown() override { Remove(); }

    SortOutcome Run() { return RunSortWith(MpiEngine, Request, *Job); }

    /* The job of text lines instead. */
    void UseLines() {
        WriteFile("in.dat", Input(true));
        Request.RecordLength = VariableRecordLength;
        Request.DelimiterKind = DelimiterLfOnly;
        Request.Keys[0] = KeySpec{1, 2, 'c', 'a'};
    }
};

TEST_F(MpiEngineTest, SortsAndNamesNoFailure) {
    SortOutcome outcome = Run();
    EXPECT_EQ(outcome.Status, SortStatus::Sorted) << outcome.Messages;
    EXPECT_EQ(outcome.Failure, SortFailure::None);
    EXPECT_EQ(outcome.OsError, 0);
    const std::string output = ReadFile("out.dat");
    ASSERT_EQ(output.size(), Input().size());
    for (size_t r = 1; r < output.size() / 20; r++)
        EXPECT_LE(output.compare((r - 1) * 20, 4, output, r * 20, 4), 0) << "record " << r;
}

/* A step's failure on rank 0 (the seam), as the program gets it. */
struct StepFault {
    const char *Name;
    bool Lines; /* a job of text lines, else of fixed-length records */
    const char *Fault;
    SortFailure Failure;
    int OsError;
    const char *Message;
};

void PrintTo(const StepFault &fault, std::ostream *out) {
    *out << fault.Name;
}

class MpiStepFaultTest : public MpiEngineTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(MpiStepFaultTest, FailureNamesItsKindAndOsError) {
    const StepFault &fault = GetParam();
    if (fault.Lines)
        UseLines();
    FaultOnThisRank seam(fault.Fault);
    SortOutcome outcome = Run();
    EXPECT_EQ(outcome.Status, SortStatus::Failed);
    EXPECT_EQ(outcome.Failure, fault.Failure);
    EXPECT_EQ(outcome.OsError, fault.OsError);
    EXPECT_NE(outcome.Messages.find(fault.Message), std::string::npos) << outcome.Messages;
    EXPECT_EQ(ReadFile("out.dat"), Earlier);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MpiStepFaultTest,
    ::testing::Values(
        StepFault{"Count", true, "0:count", SortFailure::Input, EACCES,
                  "Could NOT Open Input File"},
        StepFault{"Allocate", false, "0:allocate", SortFailure::Memory, ENOMEM,
                  "Memory Allocation Error!"},
        StepFault{"BuildLines", true, "0:build", SortFailure::Input, 0,
                  "Could NOT Read Input File"},
        StepFault{"Build", false, "0:build", SortFailure::Input, 0, "Could NOT Read Input File"},
        StepFault{"Sort", false, "0:sort", SortFailure::Memory, ENOMEM, "Memory Allocation Error!"},
        StepFault{"Merge", false, "0:merge", SortFailure::Memory, ENOMEM,
                  "Memory Allocation Error!"},
        StepFault{"Write", false, "0:write", SortFailure::Output, EIO,
                  "Could NOT Write Output File"}),
    [](const ::testing::TestParamInfo<StepFault> &info) { return std::string(info.param.Name); });

/* Under mpirun with TOVEL_MPI_FAULT=2:write given to every rank (see
** CMakeLists.txt): rank 2's failure, with its OS error, is the job's. */
TEST_F(MpiEngineTest, AnotherRanksFailureBringsItsOsError) {
    ASSERT_GE(RankCount, 3) << "run under mpirun -np 3";
    ASSERT_STREQ(getenv("TOVEL_MPI_FAULT"), "2:write");
    SortOutcome outcome = Run();
    EXPECT_EQ(outcome.Status, SortStatus::Failed);
    EXPECT_EQ(outcome.Failure, SortFailure::Output);
    EXPECT_EQ(outcome.OsError, EIO);
    EXPECT_EQ(ReadFile("out.dat"), Earlier);
}

} // namespace
