/*
** Black-box runs of build/tovel on a machine whose file system has no unnamed
** files (a preload library refuses O_TMPFILE, as NFS does), so that every
** file the program replaces goes through a hidden named file: a run killed
** by SIGTERM or SIGKILL while that file is made or just before it takes the
** name leaves the earlier file as it was, and after the next run nothing
** else is left. And a replaced output, report or parameter file keeps its
** owner, group and mode, whichever way the new file was made.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* The program's commands of these runs, in the test directory. */
const std::vector<std::string> SortWithReport = {
    "--sort",          "--input", "data/in.dat", "--output", "out/in.out",
    "--record-length", "3",       "--key",       "1,1",      "--statistics"};
const std::vector<std::string> SaveFirst = {"--save",   "--input",    "data/in.dat",
                                            "--output", "out/in.out", "--record-length",
                                            "3",        "--key",      "2,2,a,d"};
const std::vector<std::string> SaveEntry = {"--save",   "--input",    "data/in.dat",
                                            "--output", "out/in.out", "--record-length",
                                            "3",        "--key",      "3,1"};

struct Ended {
    bool Stopped = false; /* reached the step it was to stop at */
    int ExitCode = -1;
    int Signal = 0;
    std::string Err;
};

class FileFallback : public TempDirTest {
  protected:
    /* Start the program with the preload library and, unless stopAt is
    ** empty, the step to stop at. */
    pid_t Start(const std::vector<std::string> &args, const std::string &stopAt, bool preload,
                const struct passwd *as = nullptr) {
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            int err = open(Path("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err < 0 || dup2(err, 2) < 0 || chdir(Dir.c_str()) != 0)
                _exit(126);
            if (as != nullptr &&
                (setgroups(0, nullptr) != 0 || setgid(as->pw_gid) != 0 || setuid(as->pw_uid) != 0))
                _exit(126);
            for (int sig : {SIGINT, SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            if (preload) {
                setenv("LD_PRELOAD", NO_UNNAMED_FILES, 1);
                /* A sanitizer build wants its runtime first; the library
                ** needs none of it. */
                const char *asan = getenv("ASAN_OPTIONS");
                setenv("ASAN_OPTIONS",
                       (std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0")
                           .c_str(),
                       1);
            }
            if (!stopAt.empty())
                setenv("TOVEL_TEST_STOP_AT", stopAt.c_str(), 1);
            ExecWithoutDisplay(TOVEL_BINARY, args);
        }
        return child;
    }

    /* Wait for the child to stop or end; a stopped one gets sig, then runs
    ** on to its end. A run that neither stops nor ends in a minute is killed
    ** (a hang, not a slow run). */
    Ended Finish(pid_t child, int sig) {
        Ended e;
        int status = 0;
        for (int waited = 0; waited < 60000; waited += 5) {
            pid_t got = waitpid(child, &status, WNOHANG | WUNTRACED);
            if (got == child && WIFSTOPPED(status)) {
                e.Stopped = true;
                kill(child, sig);
                kill(child, SIGCONT);
                waitpid(child, &status, 0);
                break;
            }
            if (got == child)
                break;
            usleep(5000);
            if (waited + 5 >= 60000) {
                ADD_FAILURE() << "the run neither stopped nor ended";
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
            }
        }
        if (WIFEXITED(status))
            e.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status))
            e.Signal = WTERMSIG(status);
        e.Err = ReadFile("err.log");
        std::filesystem::remove(Path("err.log"));
        return e;
    }

    Ended Run(const std::vector<std::string> &args, bool preload = true) {
        return Finish(Start(args, "", preload), 0);
    }

    /* Every name under the test directory, folders included ("data/in.dat"). */
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Dir))
            names.insert(std::filesystem::relative(entry.path(), Dir).string());
        return names;
    }

    /* data/in.dat, the earlier output, report and parameter file. */
    void MakeEarlierFiles() {
        WriteFile("data/in.dat", "b1Xa3Yc2Z");
        WriteFile("out/in.out", "earlier output");
        WriteFile("data/SortStat.txt", "earlier report");
        Ended saved = Run(SaveFirst, false);
        ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    }
};

/* True when name (relative) is a hidden file of target's: ".NAME.XXXXXXXX.tmp"
** in target's folder. */
bool IsHiddenFileOf(const std::string &name, const std::string &target) {
    std::filesystem::path t(target), n(name);
    /* Appended, not added up: g++ 12 at -O2 takes "." + name for an overlapping copy. */
    std::string base = n.filename().string(), wanted = ".";
    wanted.append(t.filename().string()).append(".");
    return n.parent_path() == t.parent_path() && base.rfind(wanted, 0) == 0 &&
           base.size() == wanted.size() + 12 && base.substr(base.size() - 4) == ".tmp";
}

/* Killed while the hidden file is made, or just before it takes the name,
** by SIGTERM or SIGKILL: the earlier file stays as it was and nothing but
** hidden files of the run's files is new (the output's own is removed at
** SIGTERM, SIGINT or SIGHUP, which wait while its name moves: the output is
** then the whole new one); the next run replaces the file and leaves
** nothing else. An empty hidden file counts as
** abandoned only once it is a minute old (a live one is locked a moment
** after it is made), so the test ages what the kill left. */
TEST_F(FileFallback, AKilledReplacementLeavesTheEarlierFileAndNothingAfterTheNextRun) {
    struct Case {
        const char *Target; /* relative to the test directory */
        const std::vector<std::string> *Command;
        const char *Step; /* "made" or "filled" */
        int Signal;
        bool CleanAtOnce; /* a handler removes the hidden file at the signal */
        bool Committed;   /* the signal is held until the name has moved */
    };
    const Case cases[] = {
        {"data/SortStat.txt", &SortWithReport, "made", SIGKILL, false, false},
        {"data/SortStat.txt", &SortWithReport, "made", SIGTERM, false, false},
        {"data/SortStat.txt", &SortWithReport, "filled", SIGKILL, false, false},
        {"data/SortStat.txt", &SortWithReport, "filled", SIGTERM, false, false},
        {"in.spt", &SaveEntry, "made", SIGKILL, false, false},
        {"in.spt", &SaveEntry, "filled", SIGKILL, false, false},
        {"in.spt", &SaveEntry, "filled", SIGTERM, false, false},
        {"spt.spt", &SaveEntry, "filled", SIGKILL, false, false},
        {"out/in.out", &SortWithReport, "made", SIGTERM, true, false},
        {"out/in.out", &SortWithReport, "made", SIGINT, true, false},
        {"out/in.out", &SortWithReport, "made", SIGHUP, true, false},
        {"out/in.out", &SortWithReport, "filled", SIGTERM, true, true},
        {"out/in.out", &SortWithReport, "filled", SIGHUP, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Target) + " " + c.Step + " " + strsignal(c.Signal));
        Remove();
        Make("tovel-fallback");
        MakeEarlierFiles();
        const std::set<std::string> before = Names();
        const std::string earlier = ReadFile(c.Target);
        /* The files a run of this command replaces: a kill may leave a
        ** hidden file of any of them. */
        const std::vector<std::string> replaced =
            c.Command == &SaveEntry ? std::vector<std::string>{"in.spt", "spt.spt"}
                                    : std::vector<std::string>{"out/in.out", "data/SortStat.txt"};

        std::string name = std::filesystem::path(c.Target).filename().string();
        Ended killed = Finish(Start(*c.Command, name + ":" + c.Step, true), c.Signal);
        ASSERT_TRUE(killed.Stopped)
            << "never reached the step: exit " << killed.ExitCode << " " << killed.Err;
        EXPECT_EQ(killed.Signal, c.Signal) << "exit " << killed.ExitCode << ": " << killed.Err;
        if (c.Committed)
            EXPECT_EQ(ReadFile(c.Target), "a3Yb1Xc2Z") << "not the whole new output";
        else
            EXPECT_EQ(ReadFile(c.Target), earlier);
        for (const std::string &n : Names()) {
            if (before.count(n) != 0)
                continue;
            bool ofTarget = IsHiddenFileOf(n, c.Target);
            EXPECT_FALSE(c.CleanAtOnce && ofTarget) << n << " left at the signal";
            EXPECT_TRUE(std::any_of(replaced.begin(), replaced.end(),
                                    [&](const std::string &r) { return IsHiddenFileOf(n, r); }))
                << n << " is no hidden file of a file the run replaces";
            if (std::filesystem::file_size(Path(n)) == 0) {
                struct timespec times[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
                EXPECT_EQ(utimensat(AT_FDCWD, Path(n).c_str(), times, 0), 0);
            }
        }

        Ended next = Run(*c.Command);
        EXPECT_EQ(next.ExitCode, 0) << next.Err;
        EXPECT_EQ(Names(), before) << "something is left besides the files";
        EXPECT_NE(ReadFile(c.Target), std::string()) << "the next run left it empty";
    }
}

/* The runs files of a sort past its memory budget go to the temporary
** directory under hidden names there; a finished run leaves none. */
TEST_F(FileFallback, ASortPastTheBudgetLeavesNoRunFiles) {
    std::string records;
    for (int i = 0; i < 60000; i++) {
        char record[32];
        snprintf(record, sizeof record, "%08d%023d", (i * 7919) % 60000, i);
        records.append(record, 31);
        records += '\n';
    }
    WriteFile("data/big.txt", records);
    std::filesystem::create_directories(Path("out"));
    std::filesystem::create_directories(Path("runs"));
    Ended e =
        Run({"--sort", "--input", "data/big.txt", "--output", "out/big.txt", "--record-length",
             "variable", "--key", "1,8", "--memory", "256K", "-T", Path("runs")});
    ASSERT_EQ(e.ExitCode, 0) << e.Err;
    EXPECT_TRUE(std::filesystem::is_empty(Path("runs"))) << "run files were left";
    std::string sorted = ReadFile("out/big.txt");
    ASSERT_EQ(sorted.size(), records.size());
    for (size_t at = 32; at < sorted.size(); at += 32)
        EXPECT_LE(sorted.compare(at - 32, 8, sorted, at, 8), 0) << "out of order at " << at;
}

/* ---- Owners ------------------------------------------------------------------ */

/* Root replacing another user's output, report and parameter file keeps
** their owner, group and mode, with unnamed files and without them. */
TEST_F(FileFallback, RootKeepsTheOwnersOfWhatItReplaces) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give files away";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char *Target;
        mode_t Mode;
        const std::vector<std::string> *Command;
    };
    const Case cases[] = {
        {"out/in.out", 0640, &SortWithReport},
        {"out/in.out", 0604, &SortWithReport},
        {"data/SortStat.txt", 0640, &SortWithReport},
        {"in.spt", 0660, &SaveEntry},
    };
    for (bool preload : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.Target) + (preload ? " named" : " unnamed"));
            Remove();
            Make("tovel-owners");
            MakeEarlierFiles();
            const std::string earlier = ReadFile(c.Target);
            ASSERT_EQ(chown(Path(c.Target).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(chmod(Path(c.Target).c_str(), c.Mode), 0);
            Ended e = Run(*c.Command, preload);
            ASSERT_EQ(e.ExitCode, 0) << e.Err;
            EXPECT_NE(ReadFile(c.Target), earlier) << "not replaced";
            struct stat info;
            ASSERT_EQ(stat(Path(c.Target).c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, nobody->pw_uid);
            EXPECT_EQ(info.st_gid, nobody->pw_gid);
            EXPECT_EQ(info.st_mode & 07777, c.Mode);
        }
    }
}

/* A user who may write root's output but not give files away: the new
** output is theirs, keeps the mode, and standard error says whose it was,
** with unnamed files and without them. */
TEST_F(FileFallback, AnotherUserKeepsTheModeAndIsToldWhoseTheOutputWas) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the program as another user";
    struct passwd *nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (bool preload : {false, true}) {
        SCOPED_TRACE(preload ? "named" : "unnamed");
        Remove();
        Make("tovel-owners");
        MakeEarlierFiles();
        ASSERT_EQ(chmod(Dir.c_str(), 0755), 0);
        ASSERT_EQ(chmod(Path("out").c_str(), 0777), 0);
        ASSERT_EQ(chown(Path("out/in.out").c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(Path("out/in.out").c_str(), 0666), 0);
        const std::vector<std::string> sort = {"--sort",   "--input",    "data/in.dat",
                                               "--output", "out/in.out", "--record-length",
                                               "3",        "--key",      "1,1"};
        Ended e = Finish(Start(sort, "", preload, nobody), 0);
        ASSERT_EQ(e.ExitCode, 0) << e.Err;
        EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
        struct stat info;
        ASSERT_EQ(stat(Path("out/in.out").c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, nobody->pw_uid);
        EXPECT_EQ(info.st_mode & 07777, 0666u);
        EXPECT_NE(e.Err.find("out/in.out now belongs to nobody:"), std::string::npos) << e.Err;
        EXPECT_NE(e.Err.find("not to root:root as before"), std::string::npos) << e.Err;
    }
}

} // namespace
