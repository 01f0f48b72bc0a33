/*
** tovel-mpi when a rank is lost: a 4-rank job on this host whose rank is
** ended by SIGKILL, or frozen by SIGSTOP, at a chosen step (the engine's
** test seam). The job must end (a hang is caught by the test's time limit),
** with status 1, one message naming the rank, this host and the reason, the
** earlier output as it was, and nothing else left: no temporary file, no
** hidden name, no process of the job. And a later run on the same output
** sweeps the hidden names that a run ended by SIGKILL left, but never one
** that a live run holds.
*/
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/* 3000 fixed-length records of 20 letters, in no order. */
std::string Input(void) {
    std::string bytes;
    for (int r = 0; r < 3000; r++)
        for (int i = 0; i < 20; i++)
            bytes += (char)('a' + (r * 31 + i * 7 + r / 13) % 26);
    return bytes;
}

std::map<std::string, std::string> Environment(const TempDir &temp) {
    return {{"OMPI_ALLOW_RUN_AS_ROOT", "1"},
            {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
            {"OMPI_MCA_orte_tmpdir_base", temp.Path("sessions")},
            {"OMPI_MCA_rmaps_base_oversubscribe", "1"},
            {"OMPI_MCA_mca_base_component_disable_dlclose", "1"},
            /* Marks this job's processes, so that none may outlive it. */
            {"TOVEL_MPI_TEST_MARK", temp.Dir.string()}};
}

/* The processes still alive that carry mark; each is ended, so that a
** failing test leaves none behind either. */
std::vector<int> EndMarkedProcesses(const std::string &mark) {
    std::vector<int> found;
    const std::string wanted = "TOVEL_MPI_TEST_MARK=" + mark;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (std::getline(environ, variable, '\0'))
            if (variable == wanted) {
                found.push_back(std::stoi(name));
                kill(std::stoi(name), SIGKILL);
                break;
            }
    }
    return found;
}

/* The files in dir but the ones a finished job keeps. */
std::vector<std::string> LeftOver(const TempDir &temp) {
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(temp.Dir)) {
        const std::string file = entry.path().filename().string();
        if (file != "in.dat" && file != "out.dat" && file != "sessions" && file != "SortStat.txt")
            left.push_back(file);
    }
    return left;
}

RunResult RunJob(const TempDir &temp, const std::map<std::string, std::string> &environment) {
    std::vector<std::string> args = {"-q", "--oversubscribe", "-np", "4", TOVEL_MPI_BINARY,
                                     "--sort", "--input", "in.dat", "--output", "out.dat",
                                     "--record-length", "20", "--key", "1,4,c,a"};
    return RunWithoutDisplay(TOVEL_MPIEXEC, args, temp.Dir.string(), temp.Path("r.out"),
                             temp.Path("r.err"), environment);
}

std::string ThisHost(void) {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

struct LostRank {
    const char *Name;
    const char *Fault;   /* TOVEL_MPI_FAULT: RANK:STEP:kill or :stop */
    const char *Message; /* the message's pattern; HOST stands for this host */
};

void PrintTo(const LostRank &lost, std::ostream *out) {
    *out << lost.Name;
}

class MpiLostRankTest : public ::testing::TestWithParam<LostRank> {};

TEST_P(MpiLostRankTest, JobEndsWithStatusOneAndLeavesNothing) {
    const LostRank &lost = GetParam();
    TempDir temp;
    temp.Make("tovel-mpi-lost");
    const std::string earlier = "the earlier output\n";
    temp.WriteFile("in.dat", Input());
    temp.WriteFile("out.dat", earlier);
    std::filesystem::create_directories(temp.Path("sessions"));
    std::map<std::string, std::string> environment = Environment(temp);
    environment["TOVEL_MPI_FAULT"] = lost.Fault;
    environment["TOVEL_MPI_WATCH_SECONDS"] = "3";

    RunResult got = RunJob(temp, environment);
    EXPECT_EQ(got.ExitCode, 1) << got.Err;
    const std::string pattern =
        std::regex_replace(std::string(lost.Message), std::regex("HOST"), ThisHost());
    EXPECT_TRUE(std::regex_search(got.Err, std::regex(pattern))) << got.Err;
    /* One message: the rank that saw the loss, no echo from the others. */
    const std::regex ours("(^|\n)tovel-mpi: ");
    EXPECT_EQ(std::distance(std::sregex_iterator(got.Err.begin(), got.Err.end(), ours),
                            std::sregex_iterator()),
              1)
        << got.Err;
    EXPECT_EQ(temp.ReadFile("out.dat"), earlier);
    EXPECT_EQ(LeftOver(temp), std::vector<std::string>{});
    /* mpirun has returned; give its last kills a moment to land. */
    std::vector<int> alive = EndMarkedProcesses(temp.Dir.string());
    for (int wait = 0; wait < 50 && !alive.empty(); wait++) {
        usleep(100000);
        alive = EndMarkedProcesses(temp.Dir.string());
    }
    EXPECT_EQ(alive, std::vector<int>{});
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MpiLostRankTest,
    ::testing::Values(
        LostRank{"Rank2KilledInTheMerge", "2:merge:kill",
                 "tovel-mpi: rank 2 on host HOST: ended by signal 9 \\(Killed\\)"},
        LostRank{"Rank0KilledAfterItsWrite", "0:write:kill",
                 "tovel-mpi: rank 0 on host HOST: ended by signal 9 \\(Killed\\)"},
        LostRank{"Rank3KilledAfterItsWrite", "3:write:kill",
                 "tovel-mpi: rank 3 on host HOST: ended by signal 9 \\(Killed\\)"},
        LostRank{"Rank1FrozenInTheSort", "1:sort:stop",
                 "tovel-mpi: rank 1 on host HOST: no word for 3 s .*seen by rank 0"},
        LostRank{"Rank0FrozenInTheWrite", "0:write:stop",
                 "tovel-mpi: rank 0 on host HOST: no word for 3 s .*seen by rank 1"}),
    [](const ::testing::TestParamInfo<LostRank> &info) { return std::string(info.param.Name); });

/* A hidden name that no run holds is what a run ended by SIGKILL left: the
** next run on that output removes it. One that a run holds locked (this
** test, standing in for a live run on another host) stays, and so does a
** file of another output's name. */
TEST(MpiStaleNames, NextRunSweepsOnlyUnheldNames) {
    TempDir temp;
    temp.Make("tovel-mpi-sweep");
    temp.WriteFile("in.dat", Input());
    std::filesystem::create_directories(temp.Path("sessions"));
    const std::string stale = ".out.dat.99999.1.ranks.tmp";
    const std::string held = ".out.dat.99998.2.ranks.tmp";
    const std::string other = ".other.dat.99999.1.ranks.tmp";
    for (const std::string &name : {stale, held, other})
        temp.WriteFile(name, std::string(4096, 'x'));
    int fd = open(temp.Path(held).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);

    RunResult got = RunJob(temp, Environment(temp));
    close(fd);
    EXPECT_EQ(got.ExitCode, 0) << got.Err;
    EXPECT_EQ(temp.ReadFile("out.dat").size(), Input().size());
    std::vector<std::string> left = LeftOver(temp);
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{other, held}));
    temp.Remove();
}

} // namespace
