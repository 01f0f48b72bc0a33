/*
** Running a program with Qt's offscreen platform as its display. One that
** opens its window would wait for its user to the end: the run waits until
** the process has mapped the window view's module and Qt's platform plugin
** (which only a started QApplication loads), notes where the module came
** from, and ends the program by SIGTERM. One that ends by itself first (a
** batch run, or no window after all) is reported with its exit code and
** output.
*/
#ifndef TOVEL_TESTS_SUPPORT_OFFSCREEN_RUN_H
#define TOVEL_TESTS_SUPPORT_OFFSCREEN_RUN_H

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct OffscreenRun {
    bool Opened = false;    /* the module and the platform plugin were both mapped */
    std::string ViewModule; /* the path of the tovel-qt-view.so it mapped, "" for none */
    int ExitCode = -1;      /* when the program ended by itself */
    int Signal = 0;         /* when a signal ended it (SIGTERM: ended by the test) */
    std::string Out;        /* standard output and standard error together */
};

/* The file of process pid's memory map whose path ends with name, "". */
inline std::string MappedFile(pid_t pid, const std::string &name) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string path = line.substr(slash);
        if (path.size() >= name.size() &&
            path.compare(path.size() - name.size(), name.size(), name) == 0)
            return path;
    }
    return "";
}

/* Run program in dir with these arguments, no display but
** QT_QPA_PLATFORM=offscreen, and this extra environment; its output passes
** through the file outPath, which is removed again. */
inline OffscreenRun RunOnOffscreen(const std::string &program, const std::vector<std::string> &args,
                                   const std::string &dir, const std::string &outPath,
                                   const std::map<std::string, std::string> &environment = {}) {
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDONLY);
        if (o < 0 || null < 0 || dup2(null, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
            unsetenv(name);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        signal(SIGTERM, SIG_DFL);
        /* A program that neither opens its window nor ends is ended. */
        alarm(120);
        std::vector<char *> argv = {const_cast<char *>(program.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    OffscreenRun run;
    int status = 0;
    for (;;) {
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        std::string module = MappedFile(child, "/tovel-qt-view.so");
        if (!module.empty() && !MappedFile(child, "/libqoffscreen.so").empty()) {
            run.Opened = true;
            run.ViewModule = module;
            kill(child, SIGTERM);
            waitpid(child, &status, 0);
            break;
        }
        usleep(10000);
    }
    if (WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        run.Signal = WTERMSIG(status);
    std::ifstream in(outPath, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    run.Out = all.str();
    unlink(outPath.c_str());
    return run;
}

#endif
