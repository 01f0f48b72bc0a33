/*
** Black-box runs of build/tovel that show nothing is lost and nothing hangs:
** the last line of a text file without a line end is sorted, a fixed-length
** tail is refused before any output, a failed, killed or disk-full run leaves
** the earlier output exactly as it was and no partial file, FIFOs are refused
** at once, the program's own files are never an output, and a Linux text
** file sorts to the very bytes that GNU sort gives.
*/
#include "app_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Outcome {
    bool Hung = false; /* still running when the guard ran out: killed */
    int ExitCode = -1; /* when it exited */
    int Signal = 0;    /* when a signal ended it */
    std::string Err;
};

class Reliability : public TempDirTest {
  protected:
    /* Start the program in the test directory without a display; a run that
    ** has not ended after GuardSeconds is killed and counts as hung. With a
    ** file size limit every write past it fails, as on a full disk. */
    static constexpr int GuardSeconds = 20;

    pid_t Launch(const std::string &argument, int errPipe[2], rlim_t fileSizeLimit = 0) {
        if (pipe(errPipe) != 0)
            return -1;
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            dup2(errPipe[1], 2);
            close(errPipe[0]);
            close(errPipe[1]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(Dir.c_str()) != 0)
                _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            if (fileSizeLimit != 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {fileSizeLimit, fileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            execl(TOVEL_BINARY, TOVEL_BINARY, argument.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(errPipe[1]);
        return child;
    }

    /* Collect standard error and the end of the run, within the guard. */
    Outcome Finish(pid_t child, int errFd) {
        Outcome o;
        struct pollfd fd = {errFd, POLLIN, 0};
        int waited = 0;
        for (;;) {
            int ready = poll(&fd, 1, 100);
            if (ready > 0) {
                char buffer[4096];
                ssize_t got = read(errFd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                o.Err.append(buffer, (size_t)got);
            } else if (ready == 0 && ++waited > GuardSeconds * 10) {
                o.Hung = true;
                kill(child, SIGKILL);
                break;
            }
        }
        close(errFd);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status))
            o.ExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status) && !o.Hung)
            o.Signal = WTERMSIG(status);
        return o;
    }

    Outcome Start(const std::string &argument, rlim_t fileSizeLimit = 0) {
        int err[2];
        pid_t child = Launch(argument, err, fileSizeLimit);
        if (child < 0) {
            ADD_FAILURE() << "cannot start the program";
            return {};
        }
        return Finish(child, err[0]);
    }

    /* job.spt with the one entry input -> output (paths in the test directory). */
    void MakeJob(const std::string &input, const std::string &output, int recordLength,
                 const std::vector<TestKey> &keys = {{1, 1, 'c', 'a'}}) {
        WriteFile("job.spt",
                  ParameterFile({EntryBytes(Path(input), Path(output), recordLength, keys)}));
    }

    /* True when process pid has a file of folder other than in.out open for
    ** writing that holds bytes already: /proc/PID/fd shows an unnamed file
    ** as "FOLDER/#INODE (deleted)". */
    static bool WritingInto(pid_t pid, const std::string &folder) {
        std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code failed;
        for (const auto &entry : std::filesystem::directory_iterator(fds, failed)) {
            char target[4096];
            ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            std::string name(target, (size_t)length);
            struct stat info;
            if (name.rfind(folder + "/", 0) == 0 && name != folder + "/in.out" &&
                stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
                return true;
        }
        return false;
    }

    std::vector<std::string> Names(const std::string &folder) const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

const std::string Closing = "\n* * * ERRORS! - Sort Terminated * * *";

TEST_F(Reliability, TheLastLineWithoutALineEndIsSortedAndCounted) {
    for (int kind : {-1, 0, 2}) {
        if (kind >= 0) {
            std::string settings(302, '\0');
            memcpy(&settings[0], "tvp", 3);
            memcpy(&settings[4], "/tmp", 4);
            memcpy(&settings[258], "Srt", 3);
            PutInt32(settings, 294, kind);
            WriteFile("Tovel.ini", settings);
        }
        WriteFile("data/in.txt", "b\r\nc\r\na");
        MakeJob("data/in.txt", "data/out.txt", -1);
        Outcome r = Start("job_a");
        ASSERT_EQ(r.ExitCode, 0) << "kind " << kind << ": " << r.Err;
        EXPECT_EQ(ReadFile("data/out.txt"), "a\r\nb\r\nc\r\n") << "kind " << kind;
        EXPECT_NE(ReadFile("data/SortStat.txt").find(" Number of Records:          3"),
                  std::string::npos)
            << "kind " << kind;
    }
}

TEST_F(Reliability, AFixedLengthTailIsRefusedBeforeAnyOutput) {
    WriteFile("data/in.dat", "bbaaccd"); /* 7 bytes, records of 2 */
    MakeJob("data/in.dat", "data/out.dat", 2);
    Outcome r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 1);
    const std::string message = "\nFile Size NOT Equally Divisible by Record Length!\n" + Closing;
    EXPECT_NE(r.Err.find(message), std::string::npos) << r.Err;
    EXPECT_FALSE(Exists("data/out.dat"));
    EXPECT_NE(ReadFile("data/SortStat.txt").find(message), std::string::npos)
        << "the report holds the failed run's messages";
    EXPECT_EQ(ReadFile("data/in.dat"), "bbaaccd");
}

TEST_F(Reliability, AFailedRunLeavesTheEarlierOutputAsItWas) {
    WriteFile("data/in.dat", "only");
    WriteFile("data/out.dat", "the earlier result");
    MakeJob("data/in.dat", "data/out.dat", 4);
    Outcome r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Only ONE Record in File"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile("data/out.dat"), "the earlier result");
    EXPECT_EQ(Names("data"), (std::vector<std::string>{"SortStat.txt", "in.dat", "out.dat"}));
}

/* A run killed while it writes: the earlier output stays and no temporary
** file is left. The kill is sent as soon as the new output has bytes; a run
** that ends before that is tried again with a larger input. */
TEST_F(Reliability, ARunKilledInItsWritingPhaseLeavesTheEarlierOutput) {
    std::filesystem::create_directories(Path("out"));
    bool caught = false;
    for (int attempt = 0; attempt < 6 && !caught; attempt++) {
        std::string input;
        std::mt19937 random(7);
        size_t records = (size_t)200000 << attempt;
        input.reserve(records * 20);
        for (size_t i = 0; i < records; i++) {
            std::string record(20, '.');
            for (int j = 0; j < 8; j++)
                record[j] = (char)('a' + random() % 26);
            input += record;
        }
        WriteFile("data/in.dat", input);
        WriteFile("out/in.out", "earlier");
        MakeJob("data/in.dat", "out/in.out", 20, {{1, 8, 'c', 'a'}});

        int err[2];
        pid_t child = Launch("job_a", err);
        ASSERT_GT(child, 0);
        bool sent = false;
        for (;;) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                /* Ended before the kill: take it back as a plain run. */
                close(err[0]);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                child = -1;
                break;
            }
            /* The new output is being written: a file of the run's, open in
            ** the output's directory (unnamed or named) and no longer empty. */
            if (WritingInto(child, Path("out"))) {
                kill(child, SIGTERM);
                sent = true;
            }
            if (sent)
                break;
        }
        if (child < 0)
            continue;
        Outcome r = Finish(child, err[0]);
        if (r.ExitCode == 0 && ReadFile("out/in.out") != "earlier")
            continue; /* the rename came first */
        caught = true;
        EXPECT_EQ(r.Signal, SIGTERM) << "exit " << r.ExitCode << ": " << r.Err;
        EXPECT_EQ(ReadFile("out/in.out"), "earlier");
        EXPECT_EQ(Names("out"), (std::vector<std::string>{"in.out"})) << "no partial file";
    }
    EXPECT_TRUE(caught) << "every run ended before it could be killed";
}

/* Two runs that write the same output at once: it ends as the whole result
** of one of them, never a mixture. */
TEST_F(Reliability, TwoRunsOnOneOutputLeaveOneWholeResult) {
    std::mt19937 random(3);
    std::string first, second;
    for (int i = 0; i < 100000; i++) {
        first += std::string(1, (char)('a' + random() % 26)) + "1234567";
        second += std::string(1, (char)('A' + random() % 26)) + "7654321";
    }
    WriteFile("data/first.dat", first);
    WriteFile("data/second.dat", second);
    WriteFile(
        "job.spt",
        ParameterFile(
            {EntryBytes(Path("data/first.dat"), Path("out/both.dat"), 8, {{1, 1, 'a', 'a'}}),
             EntryBytes(Path("data/second.dat"), Path("out/both.dat"), 8, {{1, 1, 'a', 'd'}})}));
    std::filesystem::create_directories(Path("out"));
    ASSERT_EQ(Start("job_a").ExitCode, 0);
    const std::string firstSorted = ReadFile("out/both.dat");
    ASSERT_EQ(Start("job_b").ExitCode, 0);
    const std::string secondSorted = ReadFile("out/both.dat");
    ASSERT_NE(firstSorted, secondSorted);

    for (int round = 0; round < 5; round++) {
        std::filesystem::remove(Path("out/both.dat"));
        int errA[2], errB[2];
        pid_t a = Launch("job_a", errA);
        pid_t b = Launch("job_b", errB);
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        Outcome ra = Finish(a, errA[0]);
        Outcome rb = Finish(b, errB[0]);
        EXPECT_EQ(ra.ExitCode, 0) << ra.Err;
        EXPECT_EQ(rb.ExitCode, 0) << rb.Err;
        std::string result = ReadFile("out/both.dat");
        EXPECT_TRUE(result == firstSorted || result == secondSorted)
            << "round " << round << ": " << result.size() << " bytes of neither";
        EXPECT_EQ(Names("out"), (std::vector<std::string>{"both.dat"}));
    }
}

TEST_F(Reliability, AFullDiskLeavesNoPartialOutput) {
    WriteFile("data/in.dat", std::string(200000, 'x'));
    WriteFile("out/in.out", "earlier");
    MakeJob("data/in.dat", "out/in.out", 100);
    Outcome r = Start("job_a", 65536);
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("\n Could NOT Write Output File: " + Path("out/in.out") + "!\n"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(ReadFile("out/in.out"), "earlier");
    EXPECT_EQ(Names("out"), (std::vector<std::string>{"in.out"}));

    /* /dev/full is no file to replace: refused before anything is written. */
    WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), "/dev/full", 100,
                                                   {{1, 1, 'c', 'a'}})}));
    r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("\n Output File is NOT a Regular File: /dev/full!\n"), std::string::npos)
        << r.Err;
}

TEST_F(Reliability, FifosAreRefusedWithoutWaiting) {
    WriteFile("data/in.dat", "b1a2c3");
    ASSERT_EQ(mkfifo(Path("data/in.pipe").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("data/out.pipe").c_str(), 0600), 0);

    MakeJob("data/in.pipe", "data/out.dat", 2);
    Outcome r = Start("job_a");
    EXPECT_FALSE(r.Hung) << "a FIFO input";
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("\n Could NOT Open Input File: " + Path("data/in.pipe") + "!\n"),
              std::string::npos)
        << r.Err;

    MakeJob("data/in.dat", "data/out.pipe", 2);
    r = Start("job_a");
    EXPECT_FALSE(r.Hung) << "a FIFO output";
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("\n Output File is NOT a Regular File: " + Path("data/out.pipe") + "!\n"),
              std::string::npos)
        << r.Err;

    /* The report is not written, but the sort is done. */
    std::filesystem::remove(Path("data/SortStat.txt"));
    ASSERT_EQ(mkfifo(Path("data/SortStat.txt").c_str(), 0600), 0);
    MakeJob("data/in.dat", "data/out.dat", 2);
    r = Start("job_a");
    EXPECT_FALSE(r.Hung) << "a FIFO report";
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_NE(r.Err.find("Could NOT Open Sort Statistics File"), std::string::npos) << r.Err;
    EXPECT_EQ(ReadFile("data/out.dat"), "a2b1c3");
    EXPECT_TRUE(std::filesystem::is_fifo(Path("data/SortStat.txt")));
}

TEST_F(Reliability, TheProgramsOwnFilesAreNeverAnOutput) {
    WriteFile("data/in.dat", "b1a2c3");
    const std::string settings(302, '\0');
    WriteFile("spt.spt", "last used");
    WriteFile("Tovel.ini", settings);
    ASSERT_EQ(symlink(Path("Tovel.ini").c_str(), Path("data/settings.lnk").c_str()), 0);
    for (std::string output : {"job.spt", "spt.spt", "Tovel.ini", "data/settings.lnk"}) {
        MakeJob("data/in.dat", output, 2);
        const std::string job = ReadFile("job.spt");
        Outcome r = Start("job_a");
        EXPECT_EQ(r.ExitCode, 1) << output;
        EXPECT_NE(r.Err.find("\n Output File cannot be a Parameter or Settings File: " +
                             Path(output) + "!\n"),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(ReadFile("job.spt"), job) << output;
        EXPECT_EQ(ReadFile("spt.spt"), "last used") << output;
        EXPECT_EQ(ReadFile("Tovel.ini"), settings) << output;
    }
}

/* A Linux text file, default settings: the output is byte for byte what GNU
** sort gives on the same key, stable, in the C locale. */
TEST_F(Reliability, AnLfFileSortsLikeGnuSort) {
    std::mt19937 random(11);
    std::string input;
    for (int i = 0; i < 3000; i++) {
        int length = 1 + (int)(random() % 40);
        std::string line;
        for (int j = 0; j < length; j++)
            line += "ABCabc0123xyz-_.,;!"[random() % 19];
        input += line + "\n";
    }
    WriteFile("data/in.txt", input);
    MakeJob("data/in.txt", "data/out.txt", -1, {{1, 3, 'a', 'a'}});
    Outcome r = Start("job_a");
    ASSERT_EQ(r.ExitCode, 0) << r.Err;

    std::string command = "cd '" + Dir.string() +
                          "' && LC_ALL=C sort -s -t \"$(printf '\\001')\" -k1.1,1.3 data/in.txt "
                          "> data/gnu.txt";
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadFile("data/out.txt"), ReadFile("data/gnu.txt"));
    EXPECT_EQ(ReadFile("data/in.txt"), input);
}

} // namespace
