/*
** Black-box runs of build/tovel while the machine under it does ordinary
** things a program must survive: a display that is named but cannot be
** opened, a file-size limit, a process limit that stops threads from
** starting, an address-space limit that makes memory run out, a user locale
** with a decimal comma. Each run must end with a message and an exit code,
** leave no temporary file, and leave an earlier output as it was.
*/
#include "app_fixture.h"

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
    std::vector<std::string> Wrapper;                /* e.g. prlimit --as=N -- */
    rlim_t FileSizeLimit = 0;                        /* RLIMIT_FSIZE, 0 for none */
    bool AsNobody = false;                           /* drop root's rights first */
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
        WriteFile("job.spt",
                  ParameterFile({EntryBytes(Path("data/in.dat"), Path("out/in.out"), recordLength,
                                            {{1, 10, 'c', 'a'}})}));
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
        {"Wayland", {{"WAYLAND_DISPLAY", "tovel-silent"}, {"XDG_RUNTIME_DIR", runtimeDir}},
         "tovel-silent"},
        {"both", {{"DISPLAY", x}, {"WAYLAND_DISPLAY", "tovel-silent"},
                  {"XDG_RUNTIME_DIR", runtimeDir}}, x},
        {"X platform chosen", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", x}}, x},
        {"Wayland platform chosen",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "tovel-silent"},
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
            launch.Args = {"--sort", "--input", Path("data/in.dat"), "--output",
                           Path("out/in.out"), "--record-length",
                           c.RecordLength < 0 ? "variable" : std::to_string(c.RecordLength),
                           "--key", "1,10"};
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
            } else if (e.ExitCode == 127 && e.Err.find("error while loading shared libraries") !=
                                                std::string::npos) {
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
    std::string command = "localedef -i de_DE -f UTF-8 '" + folder +
                          "/de_DE.UTF-8' >/dev/null 2>&1";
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
    std::map<std::string, std::string> comma = {{"LOCPATH", locales},
                                                {"LC_ALL", "de_DE.UTF-8"}};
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

} // namespace
