/*
** Starting build/tovel from a test: the child side of a fork that runs the
** program without a display, and the run of it with its standard output and
** standard error caught in files.
*/
#ifndef TOVEL_TESTS_SUPPORT_RUN_PROGRAM_H
#define TOVEL_TESTS_SUPPORT_RUN_PROGRAM_H

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct RunResult {
    int ExitCode; /* -1 when the program did not end by exit */
    std::string Out;
    std::string Err;
};

/* The whole content of a file, "" when it cannot be read. */
inline std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

/* In a forked child: forget every display, then become the program with these
** arguments. Never returns; 127 when the program cannot be started. */
[[noreturn]] inline void ExecWithoutDisplay(const char *program,
                                            const std::vector<std::string> &args) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    std::vector<char *> argv = {const_cast<char *>(program)};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
}

/* Run program in directory dir with these arguments and extra environment,
** without a display; standard output and standard error pass through the
** files outPath and errPath, which are removed again. */
inline RunResult RunWithoutDisplay(const char *program, const std::vector<std::string> &args,
                                   const std::string &dir, const std::string &outPath,
                                   const std::string &errPath,
                                   const std::map<std::string, std::string> &environment = {}) {
    pid_t child = fork();
    if (child == 0) {
        int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        ExecWithoutDisplay(program, args);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(outPath), Slurp(errPath)};
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return r;
}

#endif
