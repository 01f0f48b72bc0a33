/*
** Black-box runs of build/tovel while the machine under it does ordinary
** things a program must survive: a display that is named but cannot be
** opened, a file-size limit, a process limit that stops threads from
** starting, an address-space limit that makes memory run out, a user locale
** with a decimal comma. Each run must end with a message and an exit code,
** leave no temporary file, and leave an earlier output as it was.
*/
#include "app_fixture.h"

#include "app/display_check.h"
#include "common/shared_state.h"
#include "params/settings_file.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Ending {
    int ExitCode = -1; /* when the program exited */
    int Signal = 0;    /* when a signal ended it */
    std::string Out, Err;
};

struct Launch {
    std::vector<std::string> Args;
    std::map<std::string, std::string> Environment; /* set after every display is forgotten */
    std::vector<std::string> Wrapper;               /* e.g. prlimit --as=N -- */
    rlim_t FileSizeLimit = 0;                       /* RLIMIT_FSIZE, 0 for none */
    bool AsNobody = false;                          /* drop root's rights first */
};

class MachineEvents : public TempDirTest {
  protected:
    std::string Program = TOVEL_BINARY;

    /* Run the program in the test directory. The signals keep their default
    ** actions (SIGXFSZ too), as a shell gives them; a run that hangs is ended
    ** by the alarm and fails its test instead of holding the suite up. */
    Ending Run(const Launch &launch) {
        std::string program = Program;
        bool dropRoot = launch.AsNobody && geteuid() == 0;
        uid_t uid = 65534;
        gid_t gid = 65534;
        if (dropRoot) {
            program = HandOverToNobody(&uid, &gid);
        }
        int out[2], err[2];
        if (pipe(out) != 0 || pipe(err) != 0) {
            ADD_FAILURE() << "no pipe";
            return {};
        }
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {out[0], out[1], err[0], err[1]})
                close(fd);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            if (chdir(Dir.c_str()) != 0)
                _exit(126);
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET",
                                     "QT_QPA_PLATFORM", "LC_ALL", "LC_NUMERIC", "LANG"})
                unsetenv(name);
            /* No server that asks for a key will take us. */
            setenv("XAUTHORITY", "/nonexistent/.Xauthority", 1);
            for (const auto &[name, value] : launch.Environment)
                setenv(name.c_str(), value.c_str(), 1);
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE})
                signal(sig, SIG_DFL);
            if (launch.FileSizeLimit != 0) {
                struct rlimit limit = {launch.FileSizeLimit, launch.FileSizeLimit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    _exit(126);
            }
            if (dropRoot && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(126);
            alarm(120);
            std::vector<std::string> words = launch.Wrapper;
            words.push_back(program);
            words.insert(words.end(), launch.Args.begin(), launch.Args.end());
            std::vector<char *> argv;
            for (std::string &w : words)
                argv.push_back(w.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        close(err[1]);
        Ending e;
        ReadBoth(out[0], err[0], e.Out, e.Err);
        close(out[0]);
        close(err[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (WIFEXITED(status))
            e.ExitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            e.Signal = WTERMSIG(status);
        return e;
    }

    Ending Run(const std::vector<std::string> &args,
               const std::map<std::string, std::string> &environment = {}) {
        Launch launch;
        launch.Args = args;
        launch.Environment = environment;
        return Run(launch);
    }

    /* Start every launch at once, then wait for them all; standard output
    ** and error pass through files of the test directory. */
    std::vector<Ending> RunTogether(const std::vector<std::vector<std::string>> &argLists) {
        std::vector<pid_t> children;
        fflush(nullptr);
        for (size_t i = 0; i < argLists.size(); i++) {
            pid_t child = fork();
            if (child == 0) {
                std::string out = Path(".out" + std::to_string(i));
                std::string err = Path(".err" + std::to_string(i));
                int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(Dir.c_str()) != 0)
                    _exit(126);
                for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                    unsetenv(name);
                alarm(120);
                std::vector<char *> argv = {Program.data()};
                for (const std::string &a : argLists[i])
                    argv.push_back(const_cast<char *>(a.c_str()));
                argv.push_back(nullptr);
                execv(Program.c_str(), argv.data());
                _exit(127);
            }
            children.push_back(child);
        }
        std::vector<Ending> endings(children.size());
        for (size_t i = 0; i < children.size(); i++) {
            int status = 0;
            waitpid(children[i], &status, 0);
            endings[i].ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            endings[i].Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            endings[i].Out = ReadFile(".out" + std::to_string(i));
            endings[i].Err = ReadFile(".err" + std::to_string(i));
            std::filesystem::remove(Path(".out" + std::to_string(i)));
            std::filesystem::remove(Path(".err" + std::to_string(i)));
        }
        return endings;
    }

    /* Start the program in the test directory and return at once; its
    ** standard output and error go to /dev/null. */
    pid_t StartInBackground(const std::vector<std::string> &args) {
        fflush(nullptr);
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(Dir.c_str()) != 0)
                _exit(126);
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                unsetenv(name);
            alarm(120);
            std::vector<char *> argv = {Program.data()};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(Program.c_str(), argv.data());
            _exit(127);
        }
        return child;
    }

    /* True when process pid has a file in folder other than keep open that
    ** holds bytes already: its new output. /proc/PID/fd shows an unnamed
    ** file as "FOLDER/#INODE (deleted)". */
    static bool WritingInto(pid_t pid, const std::string &folder, const std::string &keep) {
        std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code failed;
        for (const auto &entry : std::filesystem::directory_iterator(fds, failed)) {
            char target[4096];
            ssize_t length = readlink(entry.path().c_str(), target, sizeof target - 1);
            if (length <= 0)
                continue;
            std::string name(target, (size_t)length);
            struct stat info;
            if (name.rfind(folder + "/", 0) == 0 && name != keep &&
                stat(entry.path().c_str(), &info) == 0 && info.st_size > 0)
                return true;
        }
        return false;
    }

    /* True when process pid has path mapped into its memory. */
    static bool Maps(pid_t pid, const std::string &path) {
        std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
        std::string line;
        while (std::getline(maps, line))
            if (line.size() >= path.size() &&
                line.compare(line.size() - path.size(), path.size(), path) == 0)
                return true;
        return false;
    }

    /* Wait for child to end; its exit code, or 128 + the signal. */
    static int Reap(pid_t child) {
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::vector<std::string> Names(const std::string &folder) const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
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

    /* Give the test directory to "nobody", with a copy of the program that
    ** user may run. Returns the copy's path. */
    std::string HandOverToNobody(uid_t *uid, gid_t *gid) {
        struct passwd *nobody = getpwnam("nobody");
        EXPECT_NE(nobody, nullptr);
        *uid = nobody != nullptr ? nobody->pw_uid : 65534;
        *gid = nobody != nullptr ? nobody->pw_gid : 65534;
        std::string copy = Path(".tovel");
        std::filesystem::copy_file(TOVEL_BINARY, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        chmod(copy.c_str(), 0755);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(Dir))
            EXPECT_EQ(lchown(entry.path().c_str(), *uid, *gid), 0) << entry.path();
        EXPECT_EQ(chown(Dir.c_str(), *uid, *gid), 0);
        return copy;
    }

    /* The names in folder that a run may have left: hidden temporary files. */
    std::vector<std::string> Leftovers(const std::string &folder = "") const {
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Path(folder))) {
            std::string name = entry.path().filename().string();
            if (name.size() > 4 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
                names.push_back(name);
        }
        return names;
    }

    /* job.spt: entry job_a sorts data/in.dat into out/in.out by its first
    ** ten bytes; recordLength -1 for text lines. */
    void MakeJob(int recordLength) {
        std::filesystem::create_directories(Path("out"));
        WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"),
                                                       recordLength, {{1, 10, 'c', 'a'}})}));
    }

    /* count records of 32 bytes (text: 31 and a line feed) that do not come
    ** in order. */
    static std::string Records(size_t count) {
        std::string all;
        all.reserve(count * 32);
        uint64_t x = 88172645463325252ull;
        for (size_t i = 0; i < count; i++) {
            std::string line(31, ' ');
            for (char &c : line) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                c = (char)('a' + x % 26);
            }
            all += line;
            all += '\n';
        }
        return all;
    }
};

/* An X or Wayland display that is named but has no server: nothing listens
** at a display number without a socket, nor at a Wayland name that is no
** socket. */
std::string SilentXDisplay() {
    for (int n = 63; n < 200; n++) {
        std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(socket.c_str(), F_OK) != 0)
            return ":" + std::to_string(n);
    }
    return ":199";
}

struct SilentDisplay {
    const char *Case;
    std::map<std::string, std::string> Environment;
    std::string Named; /* what the line must name */
};

std::vector<SilentDisplay> SilentDisplays(const std::string &runtimeDir) {
    std::string x = SilentXDisplay();
    return {
        {"X", {{"DISPLAY", x}}, x},
        {"Wayland",
         {{"WAYLAND_DISPLAY", "tovel-silent"}, {"XDG_RUNTIME_DIR", runtimeDir}},
         "tovel-silent"},
        {"both",
         {{"DISPLAY", x}, {"WAYLAND_DISPLAY", "tovel-silent"}, {"XDG_RUNTIME_DIR", runtimeDir}},
         x},
        {"X platform chosen", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x}}, x},
        {"Wayland platform chosen",
         {{"QT_QPA_PLATFORM", "wayland"},
          {"WAYLAND_DISPLAY", "tovel-silent"},
          {"XDG_RUNTIME_DIR", runtimeDir}},
         "tovel-silent"},
    };
}

/* A batch run and every option need no window, so a display that cannot be
** opened changes nothing for them; a start without an argument says in one
** line which display did not answer and how to run a saved sort. */
TEST_F(MachineEvents, ADisplayThatCannotBeOpenedIsNoDisplay) {
    WriteFile("data/in.dat", "b1Xa3Yc2Z");
    std::filesystem::create_directories(Path("out"));
    std::filesystem::create_directories(Path("run"));
    WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"), 3,
                                                   {{1, 1, 'c', 'a'}})}));
    for (const SilentDisplay &d : SilentDisplays(Path("run"))) {
        SCOPED_TRACE(d.Case);
        std::filesystem::remove(Path("out/in.out"));
        Ending batch = Run({"job_a"}, d.Environment);
        EXPECT_EQ(batch.ExitCode, 0) << batch.Err;
        EXPECT_EQ(batch.Err, "");
        EXPECT_EQ(ReadFile("out/in.out"), "a3Yb1Xc2Z");

        Ending failed = Run({"nosuch_a"}, d.Environment);
        EXPECT_EQ(failed.ExitCode, 1) << failed.Err;
        EXPECT_NE(failed.Err.find("Could Not Open SPT File!"), std::string::npos) << failed.Err;

        Ending list = Run({"--list"}, d.Environment);
        EXPECT_EQ(list.ExitCode, 0) << list.Err;
        EXPECT_NE(list.Out.find("job_a"), std::string::npos) << list.Out;

        Ending sort = Run({"--sort", "--input", Path("data/in.dat"), "--output",
                           Path("out/now.out"), "--record-length", "3", "--key", "2,1"},
                          d.Environment);
        EXPECT_EQ(sort.ExitCode, 0) << sort.Err;
        EXPECT_EQ(ReadFile("out/now.out"), "b1Xc2Za3Y");

        Ending bare = Run({}, d.Environment);
        EXPECT_EQ(bare.Signal, 0);
        EXPECT_EQ(bare.ExitCode, 1) << bare.Err;
        EXPECT_EQ(std::count(bare.Err.begin(), bare.Err.end(), '\n'), 1) << bare.Err;
#ifdef TOVEL_GUI
        EXPECT_NE(bare.Err.find(d.Named), std::string::npos) << bare.Err;
#endif
        EXPECT_NE(bare.Err.find("cd DIR && tovel ENTRY"), std::string::npos) << bare.Err;
        EXPECT_FALSE(Exists("Tovel.ini"));
    }
}

/* Past a file-size limit a write fails as on a full disk: the write-failure
** message, exit code 1, the earlier output as it was, no temporary file. */
TEST_F(MachineEvents, AFileSizeLimitIsAFailedWrite) {
    const std::string input = Records(8000); /* 256,000 bytes */
    WriteFile("data/in.dat", input);
    struct Case {
        const char *Name;
        int RecordLength;
        bool Batch;
    } cases[] = {
        {"fixed, batch run", 32, true},
        {"text, batch run", -1, true},
        {"fixed, --sort", 32, false},
        {"text, --sort", -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        MakeJob(c.RecordLength);
        WriteFile("out/in.out", "earlier");
        Launch launch;
        if (c.Batch)
            launch.Args = {"job_a"};
        else
            launch.Args = {"--sort",
                           "--input",
                           Path("data/in.dat"),
                           "--output",
                           Path("out/in.out"),
                           "--record-length",
                           c.RecordLength < 0 ? "variable" : std::to_string(c.RecordLength),
                           "--key",
                           "1,10"};
        launch.FileSizeLimit = 65536;
        Ending e = Run(launch);
        EXPECT_EQ(e.Signal, 0) << "ended by a signal";
        EXPECT_EQ(e.ExitCode, 1) << e.Err;
        EXPECT_NE(e.Err.find("Could NOT Write Output File: " + Path("out/in.out") + "!"),
                  std::string::npos)
            << e.Err;
        EXPECT_EQ(ReadFile("out/in.out"), "earlier");
        EXPECT_EQ(Leftovers("out"), std::vector<std::string>{});
    }
}

/* When no thread but the first can start, the run uses fewer threads and
** sorts exactly as without the limit. A process limit binds only users
** other than root, so as root the run drops to "nobody". */
TEST_F(MachineEvents, ThreadsThatCannotStartMeanFewerThreads) {
    WriteFile("data/in.dat", Records(200000));
    for (int recordLength : {32, -1}) {
        SCOPED_TRACE(recordLength);
        MakeJob(recordLength);
        std::filesystem::remove(Path("out/in.out"));
        Ending free = Run({"job_a"});
        ASSERT_EQ(free.ExitCode, 0) << free.Err;
        const std::string expected = ReadFile("out/in.out");
        ASSERT_EQ(expected.size(), (size_t)200000 * 32);
        for (const char *processes : {"1", "2", "3"}) {
            SCOPED_TRACE(processes);
            std::filesystem::remove(Path("out/in.out"));
            Launch launch;
            launch.Args = {"job_a"};
            launch.Wrapper = {"prlimit", std::string("--nproc=") + processes, "--"};
            launch.AsNobody = true;
#ifdef __SANITIZE_ADDRESS__
            /* The leak check at exit needs a thread of its own. */
            launch.Environment["ASAN_OPTIONS"] = "detect_leaks=0";
#endif
            Ending e = Run(launch);
            EXPECT_EQ(e.Signal, 0) << e.Err;
            EXPECT_EQ(e.ExitCode, 0) << e.Err;
            EXPECT_TRUE(ReadFile("out/in.out") == expected) << "a different order";
            EXPECT_EQ(Leftovers("out"), std::vector<std::string>{});
        }
    }
}

/* Under an address-space limit every run either sorts or fails with the
** memory message: never an abort, never a temporary file left, the
** earlier output kept on failure. */
TEST_F(MachineEvents, MemoryThatRunsOutIsTheMemoryMessage) {
#ifdef __SANITIZE_ADDRESS__
    /* AddressSanitizer reserves its shadow memory at start: under any
    ** address-space limit the program cannot even begin. */
    GTEST_SKIP() << "an address-space limit leaves no room for AddressSanitizer";
#endif
    WriteFile("data/in.dat", Records(300000)); /* 9.6 MB */
    int memoryFailures = 0, sorted = 0;
    for (int recordLength : {32, -1}) {
        MakeJob(recordLength);
        std::filesystem::remove(Path("out/in.out"));
        Ending free = Run({"job_a"});
        ASSERT_EQ(free.ExitCode, 0) << free.Err;
        const std::string expected = ReadFile("out/in.out");
        /* A program without the window needs far less room than one with Qt:
        ** start low enough for both. */
        for (int mebibytes = 16; mebibytes <= 480; mebibytes += 16) {
            SCOPED_TRACE(std::to_string(recordLength) + " at " + std::to_string(mebibytes));
            WriteFile("out/in.out", "earlier");
            Launch launch;
            launch.Args = {"job_a"};
            launch.Wrapper = {"prlimit", "--as=" + std::to_string(mebibytes << 20), "--"};
            Ending e = Run(launch);
            EXPECT_EQ(e.Signal, 0) << e.Err;
            if (e.ExitCode == 0) {
                sorted++;
                EXPECT_TRUE(ReadFile("out/in.out") == expected) << "a different order";
            } else if (e.ExitCode == 127 &&
                       e.Err.find("error while loading shared libraries") != std::string::npos) {
                continue; /* too little even to load the program */
            } else {
                memoryFailures++;
                EXPECT_EQ(e.ExitCode, 1) << e.Err;
                EXPECT_NE(e.Err.find("Memory Allocation Error! Not Enough Memory"),
                          std::string::npos)
                    << e.Err;
                EXPECT_EQ(ReadFile("out/in.out"), "earlier");
            }
            EXPECT_EQ(Leftovers("out"), std::vector<std::string>{});
        }
    }
    EXPECT_GT(memoryFailures, 0) << "no limit was tight enough to be felt";
    EXPECT_GT(sorted, 0) << "no limit was loose enough to sort";
}

/* A locale with a decimal comma, made for the test where the system has
** none. Empty when it cannot be made. */
std::string MakeCommaLocale(const std::string &folder) {
    std::filesystem::create_directories(folder);
    std::string command =
        "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    if (status != 0 && !std::filesystem::exists(folder + "/de_DE.UTF-8/LC_NUMERIC"))
        return "";
    return folder;
}

/* The report prints its figures the same way whatever the user's locale,
** with a display and without. */
TEST_F(MachineEvents, TheReportIsInTheCLocaleWhateverTheLocale) {
    std::string locales = MakeCommaLocale(Path("locales"));
    if (locales.empty())
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
    WriteFile("data/in.dat", "b1Xa3Yc2Z");
    MakeJob(3);
    WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"), 3,
                                                   {{1, 1, 'c', 'a'}})}));
    std::map<std::string, std::string> comma = {{"LOCPATH", locales}, {"LC_ALL", "de_DE.UTF-8"}};
    std::map<std::string, std::string> withDisplay = comma;
    withDisplay["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto &environment : {comma, withDisplay}) {
        SCOPED_TRACE(environment.size() > 2 ? "with a display" : "without a display");
        std::filesystem::remove(Path("data/SortStat.txt"));
        Ending e = Run({"job_a"}, environment);
        EXPECT_EQ(e.ExitCode, 0) << e.Err;
        std::string report = ReadFile("data/SortStat.txt");
        EXPECT_NE(report.find(" at 1000.00 Clicks/Second"), std::string::npos) << report;
        EXPECT_EQ(report.find("1000,00"), std::string::npos) << report;
    }
}

/* With the window, too: once the window system is open (Qt takes the user's
** locale), numbers are printed in the C locale's format again. Run in a
** child, since the window system is opened once per process. */
TEST_F(MachineEvents, NumbersStayInTheCLocaleOnceTheWindowSystemIsOpen) {
    std::string locales = MakeCommaLocale(Path("locales"));
    if (locales.empty())
        GTEST_SKIP() << "localedef cannot make de_DE.UTF-8 here";
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("LOCPATH", locales.c_str(), 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        OpenWindowView();
        char figure[32];
        snprintf(figure, sizeof figure, "%.2f", 1000.0);
        _exit(strcmp(figure, "1000.00") == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a number was printed with a decimal comma";
}

/* The program's own files are replaced, never written through: a link at
** the report's name, at "spt.spt" or at a user parameter file is replaced by
** the new file, and the file it led to stays as it was. */
TEST_F(MachineEvents, ALinkAtTheNameOfAFileOfOursIsReplaced) {
    WriteFile("data/in.dat", "b1Xa3Yc2Z");
    std::filesystem::create_directories(Path("out"));
    WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"), 3,
                                                   {{1, 1, 'c', 'a'}})}));
    const std::string job = ReadFile("job.spt");
    const std::string precious = "precious\n";

    /* A symbolic link at the report's name, to another file. */
    WriteFile("data/other.spt", precious);
    std::filesystem::create_symlink(Path("data/other.spt"), Path("data/SortStat.txt"));
    Ending e = Run({"job_a"});
    EXPECT_EQ(e.ExitCode, 0) << e.Err;
    EXPECT_EQ(ReadFile("data/other.spt"), precious);
    EXPECT_FALSE(std::filesystem::is_symlink(Path("data/SortStat.txt")));
    EXPECT_NE(ReadFile("data/SortStat.txt").find(" Total Run Time:"), std::string::npos);

    /* A hard link at the report's name to the job's own parameter file: the
    ** job survives, and runs again. */
    WriteFile("in.dat", "b1Xa3Yc2Z");
    WriteFile("here.spt", ParameterFile({EntryBytes(Path("in.dat"), Path("out/here.out"), 3,
                                                    {{1, 1, 'c', 'd'}})}));
    const std::string here = ReadFile("here.spt");
    std::filesystem::create_hard_link(Path("here.spt"), Path("SortStat.txt"));
    for (int round = 0; round < 2; round++) {
        e = Run({"here_a"});
        EXPECT_EQ(e.ExitCode, 0) << round << ": " << e.Err;
        EXPECT_EQ(ReadFile("here.spt"), here) << round;
        EXPECT_EQ(ReadFile("out/here.out"), "c2Zb1Xa3Y") << round;
    }

    /* spt.spt and a user parameter file, both links to files of the user's. */
    WriteFile("precious.txt", precious);
    WriteFile("data/sales.dat", "b1Xa3Yc2Z");
    WriteFile("kept.spt", job);
    std::filesystem::create_symlink(Path("precious.txt"), Path("spt.spt"));
    std::filesystem::create_symlink(Path("kept.spt"), Path("sales.spt"));
    e = Run({"--save", "--input", Path("data/sales.dat"), "--output", Path("out/sales.out"),
             "--record-length", "3", "--key", "2,1"});
    EXPECT_EQ(e.ExitCode, 0) << e.Err;
    EXPECT_EQ(e.Out, "sales_b\n");
    EXPECT_EQ(ReadFile("precious.txt"), precious);
    EXPECT_EQ(ReadFile("kept.spt"), job);
    EXPECT_FALSE(std::filesystem::is_symlink(Path("spt.spt")));
    EXPECT_FALSE(std::filesystem::is_symlink(Path("sales.spt")));
    Ending list = Run({"--list", "sales.spt"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_EQ(list.Out.rfind("sales_a  input=" + Path("data/in.dat") + " ", 0), 0u) << list.Out;
    EXPECT_NE(list.Out.find("\nsales_b  input=" + Path("data/sales.dat") + " "), std::string::npos)
        << list.Out;

    /* --remove replaces the link too. */
    std::filesystem::remove(Path("sales.spt"));
    std::filesystem::create_symlink(Path("kept.spt"), Path("sales.spt"));
    WriteFile(
        "kept.spt",
        ParameterFile({EntryBytes(Path("in.dat"), Path("out/a.out"), 3, {{1, 1, 'c', 'a'}}),
                       EntryBytes(Path("in.dat"), Path("out/b.out"), 3, {{2, 1, 'c', 'a'}})}));
    const std::string kept = ReadFile("kept.spt");
    e = Run({"--remove", "sales_a"});
    EXPECT_EQ(e.ExitCode, 0) << e.Err;
    EXPECT_EQ(ReadFile("kept.spt"), kept);
    EXPECT_FALSE(std::filesystem::is_symlink(Path("sales.spt")));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(Leftovers("data"), std::vector<std::string>{});
}

/* The settings file too: written beside its name and renamed over it, so
** that a link at "Tovel.ini" is replaced and its target stays; a settings
** file the user may not write stays as it is (root may write any file). */
TEST_F(MachineEvents, TheSettingsFileReplacesALinkAtItsName) {
    WriteFile("precious.txt", "precious\n");
    std::filesystem::create_symlink(Path("precious.txt"), Path("Tovel.ini"));
    AppState state;
    ResetAppState(state);
    snprintf(state.StartDirectory, sizeof state.StartDirectory, "%s", Dir.c_str());
    LoadSettings(state);
    ASSERT_EQ(SaveSettings(state, nullptr), SettingsWrite::Written);
    EXPECT_EQ(ReadFile("precious.txt"), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(Path("Tovel.ini")));
    EXPECT_EQ(ReadFile("Tovel.ini").size(), 302u);
    EXPECT_EQ(LoadSettings(state), SettingsRead::Read);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

/* Saves at the same time into one parameter file each get an entry of their
** own, the first one into a file that does not exist yet included. */
TEST_F(MachineEvents, ConcurrentSavesEachGetTheirOwnEntry) {
    WriteFile("data/sales.dat", std::string(300, 'x'));
    const int saves = 24;
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::filesystem::remove(Path("sales.spt"));
        std::vector<std::vector<std::string>> argLists;
        for (int i = 0; i < saves; i++)
            argLists.push_back({"--save", "--input", Path("data/sales.dat"), "--output",
                                Path("out" + std::to_string(i) + ".dat"), "--record-length", "3",
                                "--key", "1,1"});
        std::vector<Ending> endings = RunTogether(argLists);
        std::vector<std::string> identifiers;
        for (const Ending &e : endings) {
            EXPECT_EQ(e.ExitCode, 0) << e.Err;
            identifiers.push_back(e.Out);
        }
        std::sort(identifiers.begin(), identifiers.end());
        EXPECT_EQ(std::unique(identifiers.begin(), identifiers.end()), identifiers.end())
            << "two saves were given one identifier";
        Ending list = Run({"--list", "sales.spt"});
        EXPECT_EQ(list.ExitCode, 0) << list.Err;
        for (int i = 0; i < saves; i++)
            EXPECT_NE(list.Out.find("output=" + Path("out" + std::to_string(i) + ".dat") + " "),
                      std::string::npos)
                << "the save of out" << i << ".dat is lost";
    }
}

/* SIGKILL in the middle of a run leaves nothing behind: the new output has
** no name until it is complete. The run is killed once it is seen writing;
** a run that ends first is tried again with a larger input. */
TEST_F(MachineEvents, SigkillLeavesNoTemporaryFile) {
    std::filesystem::create_directories(Path("out"));
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; attempt++) {
        WriteFile("data/in.dat", Records((size_t)200000 << attempt));
        WriteFile("out/in.out", "earlier");
        MakeJob(32);
        pid_t child = StartInBackground({"job_a"});
        ASSERT_GT(child, 0);
        bool killed = false;
        for (;;) {
            int status;
            if (waitpid(child, &status, WNOHANG) == child)
                break; /* ended before it was seen writing */
            if (WritingInto(child, Path("out"), Path("out/in.out"))) {
                kill(child, SIGKILL);
                killed = true;
                break;
            }
            usleep(500);
        }
        if (!killed)
            continue;
        EXPECT_EQ(Reap(child), 128 + SIGKILL);
        caught = true;
        EXPECT_EQ(ReadFile("out/in.out"), "earlier");
        EXPECT_EQ(Names("out"), std::vector<std::string>{"in.out"}) << "a file was left";
    }
    EXPECT_TRUE(caught) << "every run ended before it could be killed";
}

/* An input cut short while it is being sorted (mapped into memory) ends the
** run with the changed-input message (it once said only that the input could
** not be read), exit code 1, the earlier output as it
** was and nothing left; fixed-length records and text lines alike. The cut
** comes once the program has the input mapped; a run that has read all it
** needs before the cut takes effect is tried again with a larger input. */
TEST_F(MachineEvents, AnInputCutShortWhileSortedIsAFailedRead) {
    std::filesystem::create_directories(Path("out"));
    for (int recordLength : {32, -1}) {
        SCOPED_TRACE(recordLength);
        bool caught = false;
        for (int attempt = 0; attempt < 8 && !caught; attempt++) {
            const size_t records = (size_t)200000 << (attempt / 2);
            WriteFile("data/in.dat", Records(records));
            WriteFile("out/in.out", "earlier");
            MakeJob(recordLength);
            pid_t child = StartInBackground({"job_a"});
            ASSERT_GT(child, 0);
            bool cut = false;
            for (;;) {
                int status;
                if (waitpid(child, &status, WNOHANG) == child) {
                    child = -1;
                    break;
                }
                if (Maps(child, Path("data/in.dat"))) {
                    ASSERT_EQ(truncate(Path("data/in.dat").c_str(), (off_t)(records * 32 / 3)), 0);
                    cut = true;
                    break;
                }
                usleep(200);
            }
            if (!cut)
                continue;
            int ended = Reap(child);
            if (ended == 0)
                continue; /* everything was read before the cut */
            caught = true;
            EXPECT_EQ(ended, 1) << "ended by signal " << ended - 128;
            EXPECT_EQ(ReadFile("out/in.out"), "earlier");
            EXPECT_EQ(Names("out"), std::vector<std::string>{"in.out"});
            std::string report = ReadFile("data/SortStat.txt");
            EXPECT_NE(report.find("Input File Changed While Sorting: " + Path("data/in.dat") + "!"),
                      std::string::npos)
                << report;
        }
        EXPECT_TRUE(caught) << "no run was caught reading its input";
    }
}

/* An input whose name begins with "-" gives an identifier that begins with
** "-"; after "--" every command takes it, and --help says how. */
TEST_F(MachineEvents, AnIdentifierThatBeginsWithADashIsTakenAfterDoubleDash) {
    WriteFile("-dash.dat", "b1Xa3Yc2Z");
    Ending saved = Run({"--save", "--input", "-dash.dat", "--output", "-dash.out",
                        "--record-length", "3", "--key", "1,1"});
    ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
    EXPECT_EQ(saved.Out, "-dash_a\n");
    Ending run = Run({"--", "-dash_a"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(ReadFile("-dash.out"), "a3Yb1Xc2Z");
    Ending removed = Run({"--remove", "--", "-dash_a"});
    EXPECT_EQ(removed.ExitCode, 0) << removed.Err;
    EXPECT_FALSE(Exists("-dash.spt"));
    Ending help = Run({"--help"});
    EXPECT_NE(help.Out.find("tovel -- -dash_a"), std::string::npos) << help.Out;
    EXPECT_NE(help.Out.find("tovel --remove -- -dash_a"), std::string::npos) << help.Out;
}

/* The control bytes of text, other than the line feed; "" when there are
** none. */
std::string ControlBytes(const std::string &text) {
    std::string found;
    for (char c : text)
        if (((unsigned char)c < 0x20 && c != '\n') || (unsigned char)c == 0x7f)
            found += (char)c;
    return found;
}

/* Whatever the program writes to standard output and standard error, file
** names, titles, identifiers and arguments holding ESC or BEL arrive escaped
** as --list escapes them, never raw. */
TEST_F(MachineEvents, ControlBytesReachTheTerminalEscaped) {
    const std::string hostile = "in\x1b]0;owned\x07";
    WriteFile(hostile + ".dat", "b1Xa3Yc2Z");
    struct Case {
        const char *Name;
        std::vector<std::string> Args;
        std::map<std::string, std::string> Environment;
        const char *Shows; /* what must be in the output, escaped */
    };
    std::vector<Case> cases = {
        {"--save prints the identifier",
         {"--save", "--input", hostile + ".dat", "--output", "out.dat", "--record-length", "3",
          "--key", "1,1", "--title", "1=bell\x07"},
         {},
         "in\\x1b]0;owned\\x07_a"},
        {"the batch run's error box", {"job_a"}, {}, "gone\\x1b[2J.dat!"},
        {"a bad argument", {"--key", "\x1b[2J"}, {}, "\\x1b[2J"},
        {"--remove of an entry with a hostile name", {"--remove", hostile + "_a"}, {}, "owned"},
    };
#ifdef TOVEL_GUI
    /* Only a program with the window names the display it could not open. */
    cases.push_back(
        {"a display that cannot be opened", {}, {{"DISPLAY", "\x1b[31m:77"}}, "\\x1b[31m:77"});
#endif
    /* An entry whose input is missing and whose title rings the bell. */
    std::string entry = EntryBytes(Path("gone\x1b[2J.dat"), Path("out.dat"), 3, {{1, 1, 'c', 'a'}});
    memcpy(&entry[586], "Key\x07\x1b[5m", 9);
    WriteFile("job.spt", ParameterFile({entry}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        Ending e = Run(c.Args, c.Environment);
        EXPECT_EQ(ControlBytes(e.Out), "") << e.Out;
        EXPECT_EQ(ControlBytes(e.Err), "") << e.Err;
        EXPECT_NE((e.Out + e.Err).find(c.Shows), std::string::npos) << e.Out << e.Err;
    }
    Ending listed = Run({"--list"});
    EXPECT_EQ(ControlBytes(listed.Out), "") << listed.Out;
}

/* A listing beside saves sees the old file or the new one, never one that is
** being written. */
TEST_F(MachineEvents, AListingBesideSavesSeesWholeFiles) {
    WriteFile("data/spt.dat", std::string(300, 'x'));
    std::vector<std::vector<std::string>> argLists;
    const std::string outputs[2] = {Path("o0.dat"), Path("o1.dat")};
    for (int i = 0; i < 40; i++) {
        argLists.push_back({"--save", "--input", Path("data/spt.dat"), "--output", outputs[i % 2],
                            "--record-length", "3", "--key", "1,1"});
        argLists.push_back({"--list", "spt.spt"});
    }
    /* One save before, so that the file is there for every listing. */
    ASSERT_EQ(Run(argLists[0]).ExitCode, 0);
    std::vector<Ending> endings = RunTogether(argLists);
    for (size_t i = 0; i < endings.size(); i++) {
        EXPECT_EQ(endings[i].ExitCode, 0) << i << ": " << endings[i].Err;
        if (i % 2 == 1) {
            EXPECT_EQ(endings[i].Out.rfind("spt_a ", 0), 0u) << i << ": " << endings[i].Out;
        }
    }
}

/* Batch runs that write their reports into one directory at once each leave
** a whole report: one run's, never one's beginning and another's end. A
** large run is under way while small ones come and go. */
TEST_F(MachineEvents, ReportsOfRunsAtTheSameTimeDoNotMix) {
    WriteFile("data/small.dat", "b1Xa3Yc2Z");
    WriteFile("data/large.dat", Records(100000));
    std::filesystem::create_directories(Path("out"));
    WriteFile(
        "job.spt",
        ParameterFile(
            {EntryBytes(Path("data/small.dat"), Path("out/small.out"), 3, {{1, 1, 'c', 'a'}}),
             EntryBytes(Path("data/large.dat"), Path("out/large.out"), -1, {{1, 10, 'c', 'a'}})}));
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE(round);
        std::vector<std::vector<std::string>> argLists = {{"job_b"}};
        for (int i = 0; i < 8; i++)
            argLists.push_back({"job_a"});
        std::vector<Ending> endings = RunTogether(argLists);
        for (const Ending &e : endings)
            EXPECT_EQ(e.ExitCode, 0) << e.Err;
        std::string report = ReadFile("data/SortStat.txt");
        bool small = report.find("Input File: " + Path("data/small.dat")) != std::string::npos;
        bool large = report.find("Input File: " + Path("data/large.dat")) != std::string::npos;
        EXPECT_NE(small, large) << report;
        EXPECT_EQ(report.find('\0'), std::string::npos) << "a gap in the report";
        size_t runs = 0;
        for (size_t at = report.find(" Total Run Time:"); at != std::string::npos;
             at = report.find(" Total Run Time:", at + 1))
            runs++;
        EXPECT_EQ(runs, 1u) << report;
        EXPECT_NE(
            report.find(small ? "Number of Records:          3" : "Number of Records:    100,000"),
            std::string::npos)
            << report;
    }
    EXPECT_EQ(Leftovers("data"), std::vector<std::string>{});
}

} // namespace

#ifdef TOVEL_GUI
namespace {

/* Whether process pid has a handler of its own for signal number. */
bool Catches(pid_t pid, int number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (number - 1)) & 1;
    }
    return false;
}

/* A logout ends the window program by SIGTERM or SIGHUP: the window's
** place is saved first (here the place the view moved it to from a stored
** one off every screen), and the program still ends by the signal. */
TEST_F(MachineEvents, TheEndOfTheSessionSavesTheWindowsPlace) {
    for (int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        SettingsRecord settings{};
        memcpy(settings.Magic, "tvp", 4);
        memcpy(settings.NameIdentifier, "Srt", 3);
        settings.DelimiterKind = 2;
        settings.WindowLeft = settings.WindowTop = 30000;
        settings.WindowRight = settings.WindowBottom = 30400;
        WriteFile("Tovel.ini", std::string((const char *)&settings, sizeof settings));
        fflush(nullptr);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int null = open("/dev/null", O_RDWR);
            if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 ||
                chdir(Dir.c_str()) != 0)
                _exit(126);
            for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
                unsetenv(name);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            for (int sig : {SIGTERM, SIGHUP})
                signal(sig, SIG_DFL);
            alarm(60);
            execl(Program.c_str(), Program.c_str(), (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        bool ended = false;
        while (!Catches(child, number)) {
            if (waitpid(child, &status, WNOHANG) == child) {
                ended = true;
                break;
            }
            usleep(10000);
        }
        ASSERT_FALSE(ended) << "the program ended before it opened its window";
        kill(child, number);
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), number);
        std::string bytes = ReadFile("Tovel.ini");
        ASSERT_EQ(bytes.size(), sizeof settings);
        SettingsRecord stored;
        memcpy(&stored, bytes.data(), sizeof stored);
        EXPECT_GE(+stored.WindowLeft, 0);
        EXPECT_LT(+stored.WindowLeft, 30000) << "the place on the screen was not saved";
        EXPECT_GE(+stored.WindowTop, 0);
        EXPECT_LT(+stored.WindowTop, 30000);
        EXPECT_EQ(stored.WindowRight - stored.WindowLeft, 564);
    }
}

} // namespace
#endif
