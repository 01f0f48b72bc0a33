/*
** Black-box runs of build/tovel as cron would start it: a report that cannot
** be written is a warning on standard error, not a failure; a parameter file
** its user may only read runs; an entry whose path has lost its end runs
** nothing; a first start without Tovel.ini reads Linux text files.
**
** Permission checks do not hold for root, so a run that needs them drops to
** the user "nobody" when the tests run as root, in a directory handed over
** to that user, with its own copy of the program.
*/
#include "app_fixture.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct RunResult {
    int ExitCode;
    std::string Out;
    std::string Err;
};

struct RunOptions {
    /* Run without the rights of root (as "nobody" when the tests are root). */
    bool Unprivileged = false;
    /* RLIMIT_FSIZE for the program, 0 for none: every file it writes stops
    ** growing there, as on a full disk. */
    rlim_t FileSizeLimit = 0;
};

class UnattendedRun : public TempDirTest {
  protected:
    uid_t NobodyUid = 0;
    gid_t NobodyGid = 0;

    /* Start the program in the test directory with this argument and no
    ** display; its standard output and error come back through pipes, which
    ** no file size limit applies to. */
    RunResult Start(const std::string &argument, const RunOptions &options = {}) {
        std::string program = TOVEL_BINARY;
        bool dropRoot = options.Unprivileged && geteuid() == 0;
        if (dropRoot)
            program = HandOverToNobody();
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            ADD_FAILURE() << "no pipe";
            return {-1, "", ""};
        }
        pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            close(out[0]);
            close(err[0]);
            close(out[1]);
            close(err[1]);
            if (chdir(Dir.c_str()) != 0)
                _exit(126);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("QT_QPA_PLATFORM");
            if (options.FileSizeLimit != 0) {
                /* A write past the limit fails with EFBIG instead of ending
                ** the program. */
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit limit = {options.FileSizeLimit, options.FileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            /* No supplementary group of root's stays with the user. */
            if (dropRoot &&
                (setgroups(0, nullptr) != 0 || setgid(NobodyGid) != 0 || setuid(NobodyUid) != 0))
                _exit(126);
            /* A run that hangs is ended by the alarm (kept across exec) and
            ** fails its test instead of holding the suite up. */
            alarm(20);
            char *argv[] = {program.data(), const_cast<char *>(argument.c_str()), nullptr};
            execv(program.c_str(), argv);
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        RunResult r{-1, "", ""};
        ReadBoth(out[0], err[0], r.Out, r.Err);
        close(out[0]);
        close(err[0]);
        int status = 0;
        waitpid(child, &status, 0);
        r.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    static void ReadBoth(int outFd, int errFd, std::string &out, std::string &err) {
        struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
        int pending = 2;
        while (pending > 0) {
            if (poll(fds, 2, -1) < 0)
                return;
            for (int i = 0; i < 2; i++) {
                if (fds[i].fd < 0 || fds[i].revents == 0)
                    continue;
                char buffer[4096];
                ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    fds[i].fd = -1;
                    pending--;
                } else {
                    (i == 0 ? out : err).append(buffer, (size_t)got);
                }
            }
        }
    }

    /* Give the test directory and everything in it to "nobody", with a copy
    ** of the program that user may run. Returns the copy's path. */
    std::string HandOverToNobody() {
        struct passwd *nobody = getpwnam("nobody");
        EXPECT_NE(nobody, nullptr);
        NobodyUid = nobody != nullptr ? nobody->pw_uid : 65534;
        NobodyGid = nobody != nullptr ? nobody->pw_gid : 65534;
        std::string copy = Path(".tovel");
        std::filesystem::copy_file(TOVEL_BINARY, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Dir))
            EXPECT_EQ(lchown(entry.path().c_str(), NobodyUid, NobodyGid), 0) << entry.path();
        EXPECT_EQ(chown(Dir.c_str(), NobodyUid, NobodyGid), 0);
        return copy;
    }

    /* job.spt with one entry: data/in.dat (three 3-byte records) sorted by the
    ** first byte into out/in.out. The report goes next to the input. */
    void MakeJob() {
        WriteFile("data/in.dat", "b1Xa3Yc2Z");
        std::filesystem::create_directories(Path("out"));
        WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"), 3,
                                                       {{1, 1, 'c', 'a'}})}));
    }

    /* The line the warning begins with, for the report that the run would
    ** have written next to its input. */
    std::string WarningFor(const std::string &reportPath) const {
        return "tovel: warning: the sort is done, but its statistics report " + reportPath +
               " was not written:";
    }
};

TEST_F(UnattendedRun, ReportThatCannotBeWrittenIsAWarningOnStandardError) {
    MakeJob();
    const std::string report = Path("data/SortStat.txt");
    const std::string openFailed = "\n Could NOT Open Sort Statistics File: \\SortStat.txt!\n";
    const std::string writeFailed = "\n Could NOT Write Sort Statistics File: \\SortStat.txt!\n";

    /* The report's name is taken by a directory. */
    std::filesystem::create_directory(report);
    RunResult r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, WarningFor(report) + openFailed);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
    std::filesystem::remove(report);
    std::filesystem::remove(Path("out/in.out"));

    /* The disk fills up while the report is written: the output (9 bytes)
    ** fits, the report does not. */
    RunOptions full;
    full.FileSizeLimit = 64;
    r = Start("job_a", full);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, WarningFor(report) + writeFailed);
    EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
    /* The report is whole or absent: no half of it takes the name, and no
    ** temporary file stays behind. */
    EXPECT_FALSE(std::filesystem::exists(report));
    for (const auto &entry : std::filesystem::directory_iterator(Path("data")))
        EXPECT_EQ(entry.path().extension(), ".dat") << entry.path();
    std::filesystem::remove(Path("out/in.out"));

    /* Nothing goes wrong: nothing is said. */
    r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_NE(ReadFile("data/SortStat.txt").find(" Total Run Time:"), std::string::npos);
}

TEST_F(UnattendedRun, ReportInADirectoryTheUserMayNotWriteIsAWarning) {
    MakeJob();
    RunOptions user;
    user.Unprivileged = true;
    chmod(Path("data").c_str(), 0555);
    RunResult r = Start("job_a", user);
    chmod(Path("data").c_str(), 0755);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, WarningFor(Path("data/SortStat.txt")) +
                         "\n Could NOT Open Sort Statistics File: \\SortStat.txt!\n");
    EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
    EXPECT_FALSE(Exists("data/SortStat.txt"));
}

TEST_F(UnattendedRun, FailedSortWithoutReportStillFails) {
    /* The warning is for runs that sorted; a failed one shows its box. */
    WriteFile("data/one.dat", "abc");
    std::filesystem::create_directory(Path("data/SortStat.txt"));
    WriteFile("one.spt", ParameterFile({EntryBytes(Path("data/one.dat"), Path("data/one.out"), 3,
                                                   {{1, 1, 'c', 'a'}})}));
    RunResult r = Start("one_a");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err.find("tovel: warning"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Only ONE Record in File"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("Could NOT Open Sort Statistics File"), std::string::npos) << r.Err;
}

TEST_F(UnattendedRun, ParameterFileTheUserMayOnlyReadRuns) {
    MakeJob();
    const std::string job = ReadFile("job.spt");
    RunOptions user;
    user.Unprivileged = true;
    chmod(Path("job.spt").c_str(), 0444);
    RunResult r = Start("job_a", user);
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
    EXPECT_EQ(ReadFile("job.spt"), job);
    struct stat info;
    ASSERT_EQ(stat(Path("job.spt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0444u);
}

TEST_F(UnattendedRun, PathWithoutItsEndWithinTheFieldRunsNothing) {
    /* 255 bytes of path and no zero: cut by one byte, the output would be
    ** data/ooo...o (254 characters), a file nobody named. */
    WriteFile("data/in.dat", "b1Xa3Yc2Z");
    const std::string in = Path("data/in.dat");
    const std::string full = Path("data/") + std::string(255 - Path("data/").size(), 'o');
    ASSERT_EQ(full.size(), 255u);
    struct Case {
        const char *Name;
        size_t Field;
        std::string Text;
    } cases[] = {{"output path", 259, full}, {"input path", 4, full}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string entry = EntryBytes(in, Path("data/in.out"), 3, {{1, 1, 'c', 'a'}});
        memcpy(&entry[c.Field], c.Text.data(), 255);
        WriteFile("cut.spt", ParameterFile({entry}));
        RunResult r = Start("cut_a");
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_EQ(r.Err,
                  "* * Tovel15 - Batch Command Line Error * *\ncut.spt\n\n Corrupted SPT File!\n");
        std::vector<std::string> names;
        for (const auto &file : std::filesystem::directory_iterator(Path("data")))
            names.push_back(file.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"in.dat"}) << "nothing sorted, no report";
        EXPECT_EQ(ReadFile("data/in.dat"), "b1Xa3Yc2Z");
    }
}

/* The lines of text, each without its line end (LF, and a CR just before it). */
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST_F(UnattendedRun, FirstStartWithoutSettingsSortsAnLfFile) {
    /* Lines of a Linux text file, equal keys among them: the order must be
    ** that of a stable sort on bytes 1 to 3. */
    const std::string text = "pear-1\napple\nfig\npea-2\napp_9\nkiwi\nfigs\nbanana\n";
    WriteFile("data/lines.txt", text);
    WriteFile("lines.spt", ParameterFile({EntryBytes(Path("data/lines.txt"), Path("data/lines.out"),
                                                     -1, {{1, 3, 'c', 'a'}})}));
    ASSERT_FALSE(Exists("Tovel.ini"));
    RunResult r = Start("lines_a");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_FALSE(Exists("Tovel.ini")) << "a batch run writes no settings";

    /* What GNU sort makes of it, with the same key and stability. */
    std::string sortCommand = "LC_ALL=C sort -s -k1.1,1.3 '" + Path("data/lines.txt") + "' > '" +
                              Path("data/lines.gnu") + "'";
    ASSERT_EQ(system(sortCommand.c_str()), 0);
    std::vector<std::string> expected = LinesOf(ReadFile("data/lines.gnu"));
    ASSERT_EQ(expected.size(), 8u);
    EXPECT_EQ(LinesOf(ReadFile("data/lines.out")), expected);
    /* Every line keeps its own line end: the output is GNU sort's, byte for byte. */
    EXPECT_EQ(ReadFile("data/lines.out"), ReadFile("data/lines.gnu"));
    EXPECT_EQ(ReadFile("data/lines.txt"), text);
    EXPECT_NE(ReadFile("data/SortStat.txt").find("Number of Records:          8"),
              std::string::npos);

    /* The same lines with CR LF ends read as the same lines under the same
    ** default kind, and keep their CR LF. */
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFile("data/lines.txt", crlf);
    r = Start("lines_a");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    ASSERT_EQ(system(sortCommand.c_str()), 0);
    EXPECT_EQ(LinesOf(ReadFile("data/lines.out")), expected);
    EXPECT_EQ(ReadFile("data/lines.out"), ReadFile("data/lines.gnu"));
}

TEST_F(UnattendedRun, ParameterOrSettingsFileThatIsAFifoHoldsNothingUp) {
    /* No writer will ever come: an open that waited would hang the run. */
    MakeJob();
    ASSERT_EQ(mkfifo(Path("pipe.spt").c_str(), 0600), 0);
    RunResult r = Start("pipe_a");
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err,
              "* * Tovel15 - Batch Command Line Error * *\npipe.spt\n\n Could Not Open SPT File!\n"
              "tovel: pipe.spt: a FIFO (named pipe), not a file; saved entries: tovel --list\n");

    /* Settings and last-used parameters that are FIFOs count as missing. */
    ASSERT_EQ(mkfifo(Path("Tovel.ini").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Path("spt.spt").c_str(), 0600), 0);
    r = Start("job_a");
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");
}

} // namespace
