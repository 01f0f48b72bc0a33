/*
** cmake --install into a temporary prefix: the program, the manual page, the
** desktop entry and its icon land where a desktop and man(1) look for them,
** the page renders, and desktop-file-validate accepts the entry.
*/
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
    int ExitCode;
    std::string Out; /* standard output and standard error together */
};

/* Run a program found on PATH (or by its full name) and collect its output. */
Outcome RunTool(const std::vector<std::string> &args, const std::string &outputFile,
                const std::vector<std::pair<std::string, std::string>> &environment = {}) {
    pid_t child = fork();
    if (child == 0) {
        int o = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0)
            _exit(126);
        for (const auto &[name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    std::ifstream in(outputFile, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, all.str()};
}

class Install : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-install"); }
    void TearDown() override { Remove(); }
};

TEST_F(Install, InstallsProgramPageEntryAndIconThatTheirToolsAccept) {
    std::string prefix = Path("prefix");
    Outcome installed = RunTool({TOVEL_CMAKE, "--install", TOVEL_BUILD_DIR, "--prefix", prefix},
                                Path("install.log"));
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out;

    const std::string program = prefix + "/bin/tovel";
    const std::string page = prefix + "/share/man/man1/tovel.1";
    const std::string entry = prefix + "/share/applications/tovel.desktop";
    const std::string icon = prefix + "/share/pixmaps/tovel.xpm";
    struct stat info;
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_TRUE(info.st_mode & S_IXUSR) << "the program is executable";
    for (const std::string &file : {page, entry, icon})
        EXPECT_TRUE(std::filesystem::is_regular_file(file)) << file;

    /* The installed program is the one that was built. */
    Outcome version = RunTool({program, "--version"}, Path("version.log"));
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, "Tovel 1.5b\n");

    /* man renders the page, with every section a user looks for. */
    Outcome rendered =
        RunTool({"man", "-l", page}, Path("man.log"),
                {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
    EXPECT_EQ(rendered.ExitCode, 0) << rendered.Out;
    for (const char *section :
         {"NAME", "SYNOPSIS", "BATCH RUN", "OPTIONS", "FIELDS", "FILES", "REPORT", "EXIT STATUS",
          "SortStat.txt", "Tovel.ini", "--save", "--sort", "--list", "--remove", "--record-length"})
        EXPECT_NE(rendered.Out.find(section), std::string::npos) << section;
    /* The page's header and its --version item name the version the program
    ** says it is, and no placeholder is left of the page's making. */
    EXPECT_NE(rendered.Out.find("Tovel 1.5b"), std::string::npos);
    EXPECT_EQ(rendered.Out.find("TOVEL_VERSION"), std::string::npos);
    std::ifstream pageFile(page);
    std::string header;
    std::getline(pageFile, header);
    EXPECT_NE(header.find("\"" + version.Out.substr(0, version.Out.size() - 1) + "\""),
              std::string::npos)
        << header;
    /* The page's own text is indented; a diagnostic of man or troff stands at
    ** the start of a line (the page itself may speak of the program's warnings). */
    std::istringstream lines(rendered.Out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            EXPECT_EQ(line.find("warning"), std::string::npos) << line;
        }
    }

    /* The desktop entry is valid and names the program and the icon. */
    Outcome validated = RunTool({"desktop-file-validate", entry}, Path("validate.log"));
    EXPECT_EQ(validated.ExitCode, 0) << validated.Out;
    EXPECT_EQ(validated.Out, "") << "no warnings either";
    std::string desktop = ReadFile("prefix/share/applications/tovel.desktop");
    EXPECT_NE(desktop.find("\nExec=tovel\n"), std::string::npos);
    EXPECT_NE(desktop.find("\nIcon=tovel\n"), std::string::npos);
    EXPECT_EQ(ReadFile("prefix/share/pixmaps/tovel.xpm").rfind("/* XPM */", 0), 0u);
}

} // namespace
