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

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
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

/* mpirun's settings for a test's job (the ranks share the work on this one
** machine, as on hosts of their own); under the sanitizers, the leak
** check's suppressions of Open MPI's own (as the other tovel-mpi tests). */
std::map<std::string, std::string> Environment(const TempDir &temp) {
    const char *asan = getenv("ASAN_OPTIONS");
    const char *lsan = getenv("LSAN_OPTIONS");
    return {{"TOVEL_MPI_SPREAD", "1"},
            {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
            {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0"},
            {"LSAN_OPTIONS",
             (lsan != nullptr ? std::string(lsan)
                              : "suppressions=" TOVEL_SOURCE_DIR "/scripts/lsan-suppressions.txt") +
                 ":print_suppressions=0"},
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

/* The processes of the job still alive 5 s after its launcher returned
** (its last kills landing), each ended. */
std::vector<int> EndMarkedProcessesOnceEnded(const std::string &mark) {
    for (int wait = 0; wait < 50; wait++) {
        std::vector<int> alive;
        for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            std::ifstream environ(entry.path() / "environ", std::ios::binary);
            std::string variable;
            while (name.find_first_not_of("0123456789") == std::string::npos &&
                   std::getline(environ, variable, '\0'))
                if (variable == "TOVEL_MPI_TEST_MARK=" + mark) {
                    alive.push_back(std::stoi(name));
                    break;
                }
        }
        if (alive.empty())
            return alive;
        usleep(100000);
    }
    return EndMarkedProcesses(mark);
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
    std::vector<std::string> args = {
        "-q",      "--oversubscribe", "-np",      "4",       TOVEL_MPI_BINARY,  "--sort",
        "--input", "in.dat",          "--output", "out.dat", "--record-length", "20",
        "--key",   "1,4,c,a"};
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
    const char *Message; /* the message's start; HOST stands for this host */
    const char *SeenBy;  /* and what follows in it, or "" */
};

/* text with every HOST in it replaced by this host's name. */
std::string WithHost(std::string text) {
    for (size_t at = text.find("HOST"); at != std::string::npos; at = text.find("HOST", at))
        text.replace(at, 4, ThisHost());
    return text;
}

/* The lines of text that begin with prefix. */
int LinesBeginning(const std::string &text, const std::string &prefix) {
    int count = 0;
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (text.compare(at, prefix.size(), prefix) == 0)
            count++;
        if (text.find('\n', at) == std::string::npos)
            break;
    }
    return count;
}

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
    const size_t said = got.Err.find(WithHost(lost.Message));
    EXPECT_NE(said, std::string::npos) << got.Err;
    EXPECT_NE(got.Err.find(WithHost(lost.SeenBy), said == std::string::npos ? 0 : said),
              std::string::npos)
        << got.Err;
    /* One message: the rank that saw the loss, no echo from the others. */
    EXPECT_EQ(LinesBeginning(got.Err, "tovel-mpi: "), 1) << got.Err;
    EXPECT_EQ(temp.ReadFile("out.dat"), earlier);
    EXPECT_EQ(LeftOver(temp), std::vector<std::string>{});
    EXPECT_EQ(EndMarkedProcessesOnceEnded(temp.Dir.string()), std::vector<int>{});
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MpiLostRankTest,
    ::testing::Values(LostRank{"Rank2KilledInTheMerge", "2:merge:kill",
                               "tovel-mpi: rank 2 on host HOST: ended by signal 9 (Killed)", ""},
                      LostRank{"Rank0KilledAfterItsWrite", "0:write:kill",
                               "tovel-mpi: rank 0 on host HOST: ended by signal 9 (Killed)", ""},
                      LostRank{"Rank3KilledAfterItsWrite", "3:write:kill",
                               "tovel-mpi: rank 3 on host HOST: ended by signal 9 (Killed)", ""},
                      LostRank{"Rank1FrozenInTheSort", "1:sort:stop",
                               "tovel-mpi: rank 1 on host HOST: no word for 3 s ",
                               "(seen by rank 0 on host HOST)"},
                      LostRank{"Rank0FrozenInTheWrite", "0:write:stop",
                               "tovel-mpi: rank 0 on host HOST: no word for 3 s ",
                               "(seen by rank 1 on host HOST)"}),
    [](const ::testing::TestParamInfo<LostRank> &info) { return std::string(info.param.Name); });

/* The hidden names beside out.dat in the test's directory. */
std::vector<std::string> HiddenNames(const TempDir &temp) {
    std::vector<std::string> names;
    for (const std::string &file : LeftOver(temp))
        if (file.rfind(".out.dat.", 0) == 0)
            names.push_back(file);
    return names;
}

/* mpirun killed by SIGKILL while the ranks work (rank 0 held at a step):
** no rank goes on to commit the output, and no rank, hidden name or
** temporary file is left once they have ended. */
struct HeldStep {
    const char *Name;
    const char *Fault; /* TOVEL_MPI_FAULT */
    bool Named;        /* the ranks' hidden name exists while it is held */
};

void PrintTo(const HeldStep &held, std::ostream *out) {
    *out << held.Name;
}

class MpiLauncherKilled : public ::testing::TestWithParam<HeldStep> {};

TEST_P(MpiLauncherKilled, RanksEndWithoutOutputOrLeftovers) {
    const HeldStep &held = GetParam();
    TempDir temp;
    temp.Make("tovel-mpi-launcher");
    const std::string earlier = "the earlier output\n";
    temp.WriteFile("in.dat", Input());
    temp.WriteFile("out.dat", earlier);
    std::filesystem::create_directories(temp.Path("sessions"));
    std::map<std::string, std::string> environment = Environment(temp);
    environment["TOVEL_MPI_FAULT"] = held.Fault;
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        int out = open(temp.Path("r.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(temp.Dir.c_str()) != 0)
            _exit(127);
        execl(TOVEL_MPIEXEC, TOVEL_MPIEXEC, "-q", "--oversubscribe", "-np", "4", TOVEL_MPI_BINARY,
              "--sort", "--input", "in.dat", "--output", "out.dat", "--record-length", "20",
              "--key", "1,4,c,a", (char *)nullptr);
        _exit(127);
    }
    /* Held at the step: in the write, once the ranks' name exists; else
    ** once the ranks run, well inside the 4 s that rank 0 is held. */
    if (held.Named) {
        for (int wait = 0; wait < 600 && HiddenNames(temp).empty(); wait++)
            usleep(100000);
        EXPECT_EQ(HiddenNames(temp).size(), 1u);
    }
    usleep(1500000);
    kill(launcher, SIGKILL);
    int status = 0;
    waitpid(launcher, &status, 0);
    std::vector<int> alive = EndMarkedProcessesOnceEnded(temp.Dir.string());
    EXPECT_EQ(alive, std::vector<int>{});
    EXPECT_EQ(temp.ReadFile("out.dat"), earlier);
    std::vector<std::string> left = LeftOver(temp);
    left.erase(std::remove(left.begin(), left.end(), "r.out"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{}) << temp.ReadFile("r.out");
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MpiLauncherKilled,
    ::testing::Values(HeldStep{"Rank2StoppedInTheWrite", "2:write:stop", true},
                      HeldStep{"Rank0WorkingInTheSort", "0:sort:pause", false},
                      HeldStep{"Rank0WorkingInTheWrite", "0:write:pause", true}),
    [](const ::testing::TestParamInfo<HeldStep> &info) { return std::string(info.param.Name); });

/* SIGINT or SIGTERM sent to every process of the ranks (as a scheduler or
** "kill" of the job's processes sends it) while rank 0 is held at a step:
** before the output took its name, the job ends as tovel ends, with
** 128 + N and the earlier output kept; once it has (rank 0 held just after
** its commit, the signal held with it), the job finishes and reports
** success, with the new output whole. Nothing is left either way. */
struct SignalToRanks {
    const char *Name;
    const char *Fault; /* TOVEL_MPI_FAULT: where rank 0 is held */
    int Signal;
    int ExitCode;
    bool Committed; /* the output has taken its name when the signal comes */
};

void PrintTo(const SignalToRanks &sent, std::ostream *out) {
    *out << sent.Name;
}

/* Every rank's processes (supervisor and working rank), not mpirun. */
std::vector<int> RankProcesses(const std::string &mark) {
    std::vector<int> ranks;
    for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        while (command == "tovel-mpi" && std::getline(environ, variable, '\0'))
            if (variable == "TOVEL_MPI_TEST_MARK=" + mark) {
                ranks.push_back(std::stoi(name));
                break;
            }
    }
    return ranks;
}

class MpiSignalToRanks : public ::testing::TestWithParam<SignalToRanks> {};

TEST_P(MpiSignalToRanks, EndsAsTovelBeforeTheCommitAndSucceedsAfterIt) {
    const SignalToRanks &sent = GetParam();
    TempDir temp;
    temp.Make("tovel-mpi-signal");
    const std::string earlier = "the earlier output\n";
    temp.WriteFile("in.dat", Input());
    temp.WriteFile("out.dat", earlier);
    std::filesystem::create_directories(temp.Path("sessions"));
    std::map<std::string, std::string> environment = Environment(temp);
    environment["TOVEL_MPI_FAULT"] = sent.Fault;
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        int out = open(temp.Path("r.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(temp.Dir.c_str()) != 0)
            _exit(127);
        execl(TOVEL_MPIEXEC, TOVEL_MPIEXEC, "-q", "--oversubscribe", "-np", "4", TOVEL_MPI_BINARY,
              "--sort", "--input", "in.dat", "--output", "out.dat", "--record-length", "20",
              "--key", "1,4,c,a", (char *)nullptr);
        _exit(127);
    }
    /* Held: in the write once the ranks' name exists, or just after the
    ** commit once the output has its new bytes. */
    auto held = [&] {
        return sent.Committed ? temp.ReadFile("out.dat").size() == Input().size()
                              : !HiddenNames(temp).empty();
    };
    for (int wait = 0; wait < 600 && !held(); wait++)
        usleep(100000);
    EXPECT_TRUE(held());
    usleep(500000);
    const std::vector<int> ranks = RankProcesses(temp.Dir.string());
    EXPECT_EQ(ranks.size(), 8u); /* four supervisors and their ranks */
    for (int pid : ranks)
        kill(pid, sent.Signal);
    int status = 0;
    waitpid(launcher, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << temp.ReadFile("r.out");
    EXPECT_EQ(WEXITSTATUS(status), sent.ExitCode) << temp.ReadFile("r.out");
    const std::string output = temp.ReadFile("out.dat");
    if (sent.Committed) {
        EXPECT_EQ(output.size(), Input().size());
        EXPECT_NE(output, earlier);
    } else {
        EXPECT_EQ(output, earlier);
    }
    EXPECT_EQ(EndMarkedProcessesOnceEnded(temp.Dir.string()), std::vector<int>{});
    std::vector<std::string> left = LeftOver(temp);
    left.erase(std::remove(left.begin(), left.end(), "r.out"), left.end());
    EXPECT_EQ(left, std::vector<std::string>{}) << temp.ReadFile("r.out");
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Signals, MpiSignalToRanks,
    ::testing::Values(
        SignalToRanks{"InterruptBeforeTheCommit", "0:write:pause", SIGINT, 130, false},
        SignalToRanks{"TerminateBeforeTheCommit", "0:write:pause", SIGTERM, 143, false},
        SignalToRanks{"InterruptAfterTheCommit", "0:commit:pause", SIGINT, 0, true},
        SignalToRanks{"TerminateAfterTheCommit", "0:commit:pause", SIGTERM, 0, true}),
    [](const ::testing::TestParamInfo<SignalToRanks> &info) {
        return std::string(info.param.Name);
    });

/* A rank ended by SIGKILL once it knows the output took its name: its
** supervisor says that the rank ended after the output was whole, once, and
** the new output stays whole, with nothing left behind. mpirun's own status
** is not asserted: Open MPI counts a rank that ended without finalizing as
** an improper end of the job whatever its status. */
struct KilledAfterCommit {
    const char *Name;
    const char *Fault;   /* TOVEL_MPI_FAULT: RANK:commit:kill */
    const char *Message; /* the supervisor's line; HOST stands for this host */
};

void PrintTo(const KilledAfterCommit &killed, std::ostream *out) {
    *out << killed.Name;
}

class MpiKilledAfterCommit : public ::testing::TestWithParam<KilledAfterCommit> {};

TEST_P(MpiKilledAfterCommit, SaysTheOutputIsWholeAndLeavesIt) {
    const KilledAfterCommit &killed = GetParam();
    TempDir temp;
    temp.Make("tovel-mpi-after");
    temp.WriteFile("in.dat", Input());
    temp.WriteFile("out.dat", "the earlier output\n");
    std::filesystem::create_directories(temp.Path("sessions"));
    RunResult whole = RunJob(temp, Environment(temp));
    ASSERT_EQ(whole.ExitCode, 0) << whole.Err;
    const std::string sorted = temp.ReadFile("out.dat");
    temp.WriteFile("out.dat", "the earlier output\n");
    std::map<std::string, std::string> environment = Environment(temp);
    environment["TOVEL_MPI_FAULT"] = killed.Fault;

    RunResult got = RunJob(temp, environment);
    EXPECT_EQ(LinesBeginning(got.Err, WithHost(killed.Message)), 1) << got.Err;
    EXPECT_EQ(got.Err.find("out-of-memory killer"), std::string::npos) << got.Err;
    EXPECT_EQ(temp.ReadFile("out.dat"), sorted);
    EXPECT_EQ(LeftOver(temp), std::vector<std::string>{});
    EXPECT_EQ(EndMarkedProcessesOnceEnded(temp.Dir.string()), std::vector<int>{});
    temp.Remove();
}

INSTANTIATE_TEST_SUITE_P(
    Ranks, MpiKilledAfterCommit,
    ::testing::Values(KilledAfterCommit{"Rank1", "1:commit:kill",
                                        "tovel-mpi: rank 1 on host HOST: ended by signal 9 "
                                        "(Killed) after the output had taken its name, whole"},
                      KilledAfterCommit{"Rank3", "3:commit:kill",
                                        "tovel-mpi: rank 3 on host HOST: ended by signal 9 "
                                        "(Killed) after the output had taken its name, whole"}),
    [](const ::testing::TestParamInfo<KilledAfterCommit> &info) {
        return std::string(info.param.Name);
    });

/* The parent of pid, from /proc. */
int ParentOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos ? -1 : std::atoi(line.c_str() + close + 4);
}

/* A SIGTERM to the job's supervisors, passed on to their ranks, and then the
** launcher's SIGKILL of the ranks (as mpirun escalates a teardown): the job
** ends with 128 + 15 and no rank is reported as killed. */
TEST(MpiTeardown, KillAfterTerminateIsNoCrash) {
    TempDir temp;
    temp.Make("tovel-mpi-teardown");
    const std::string earlier = "the earlier output\n";
    temp.WriteFile("in.dat", Input());
    temp.WriteFile("out.dat", earlier);
    std::filesystem::create_directories(temp.Path("sessions"));
    std::map<std::string, std::string> environment = Environment(temp);
    environment["TOVEL_MPI_FAULT"] = "0:write:pause";
    const pid_t launcher = fork();
    ASSERT_GE(launcher, 0);
    if (launcher == 0) {
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        int out = open(temp.Path("r.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(temp.Dir.c_str()) != 0)
            _exit(127);
        execl(TOVEL_MPIEXEC, TOVEL_MPIEXEC, "-q", "--oversubscribe", "-np", "4", TOVEL_MPI_BINARY,
              "--sort", "--input", "in.dat", "--output", "out.dat", "--record-length", "20",
              "--key", "1,4,c,a", (char *)nullptr);
        _exit(127);
    }
    for (int wait = 0; wait < 600 && HiddenNames(temp).empty(); wait++)
        usleep(100000);
    usleep(500000);
    const std::vector<int> ranks = RankProcesses(temp.Dir.string());
    EXPECT_EQ(ranks.size(), 8u);
    std::vector<int> supervisors, workers;
    for (int pid : ranks)
        (std::find(ranks.begin(), ranks.end(), ParentOf(pid)) != ranks.end() ? workers
                                                                             : supervisors)
            .push_back(pid);
    EXPECT_EQ(workers.size(), 4u);
    for (int pid : supervisors)
        kill(pid, SIGTERM);
    for (int pid : workers)
        kill(pid, SIGKILL);
    int status = 0;
    waitpid(launcher, &status, 0);
    const std::string said = temp.ReadFile("r.out");
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << said;
    EXPECT_EQ(said.find("ended by signal"), std::string::npos) << said;
    EXPECT_LE(LinesBeginning(said, "tovel-mpi: "), 1) << said;
    EXPECT_EQ(temp.ReadFile("out.dat"), earlier);
    EXPECT_EQ(EndMarkedProcessesOnceEnded(temp.Dir.string()), std::vector<int>{});
    temp.Remove();
}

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
