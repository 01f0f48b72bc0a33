/*
** cmake --install into a temporary prefix: the program, its window module,
** the manual page, the desktop entry, its icons and metainfo, and the bash
** completion land where the program, a desktop, a software centre, man(1)
** and bash look for them; the installed program opens its window from the
** installed module, the page renders, desktop-file-validate accepts the
** entry, appstreamcli the metainfo, and each hicolor icon has the size of
** its directory.
*/
#include "tests/support/offscreen_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/written_version.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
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

/* The width and height in a PNG's header, {0, 0} when it is no PNG. */
std::pair<uint32_t, uint32_t> PngSize(const std::string &bytes) {
    static const char Signature[] = "\x89PNG\r\n\x1a\n";
    if (bytes.size() < 24 || bytes.compare(0, 8, Signature, 8) != 0 ||
        bytes.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto big = [&](size_t at) {
        return (uint32_t)(unsigned char)bytes[at] << 24 |
               (uint32_t)(unsigned char)bytes[at + 1] << 16 |
               (uint32_t)(unsigned char)bytes[at + 2] << 8 | (uint32_t)(unsigned char)bytes[at + 3];
    };
    return {big(16), big(20)};
}

/* The names in getenv("NAME") and EnvironmentSet("NAME") across the sources. */
std::vector<std::string> VariablesReadBySources() {
    std::vector<std::string> names;
    for (const char *dir : {"app", "common", "engine", "params", "platform"}) {
        for (const auto &item : std::filesystem::recursive_directory_iterator(
                 std::string(TOVEL_SOURCE_DIR) + "/" + dir)) {
            if (item.path().extension() != ".cpp" && item.path().extension() != ".h")
                continue;
            std::ifstream in(item.path());
            std::ostringstream all;
            all << in.rdbuf();
            std::string text = all.str();
            for (const char *call : {"getenv(\"", "EnvironmentSet(\""}) {
                for (size_t at = text.find(call); at != std::string::npos;
                     at = text.find(call, at + 1)) {
                    size_t start = at + strlen(call), end = text.find('"', start);
                    names.push_back(text.substr(start, end - start));
                }
            }
        }
    }
    return names;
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
    EXPECT_EQ(version.Out, "Tovel " + WrittenVersion(TOVEL_SOURCE_DIR) + "\n");

    /* man renders the page, with every section a user looks for. */
    Outcome rendered =
        RunTool({"man", "-l", page}, Path("man.log"),
                {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
    EXPECT_EQ(rendered.ExitCode, 0) << rendered.Out;
    for (const char *section :
         {"NAME", "SYNOPSIS", "BATCH RUN", "OPTIONS", "FIELDS", "FILES", "REPORT", "EXIT STATUS",
          "SortStat.txt", "Tovel.ini", "--save", "--sort", "--list", "--remove", "--record-length",
          "ENVIRONMENT", "EXAMPLES"})
        EXPECT_NE(rendered.Out.find(section), std::string::npos) << section;
    /* The page's header and its --version item name the version the program
    ** says it is, and no placeholder is left of the page's making. */
    EXPECT_NE(rendered.Out.find("Tovel " + WrittenVersion(TOVEL_SOURCE_DIR)), std::string::npos);
    EXPECT_EQ(rendered.Out.find("TOVEL_VERSION"), std::string::npos);
    std::ifstream pageFile(page);
    std::string header;
    std::getline(pageFile, header);
    /* Built piece by piece: GCC 12 at -O2 warns falsely on a chain of +. */
    std::string quoted = "\"";
    quoted.append(version.Out, 0, version.Out.size() - 1);
    quoted += '"';
    EXPECT_NE(header.find(quoted), std::string::npos) << header;
    /* What a user or an administrator looks up: every variable the program
    ** reads, the exit status of a signal, the end of the options. */
    for (const char *detail :
         {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME", "TMPDIR", "TOVEL_MEMORY",
          "TOVEL_PROGRESS_DELAY", "128 + N", "tovel -- -dash_a", "tovel --remove -- -dash_a",
          "share/bash-completion/completions/tovel"})
        EXPECT_NE(rendered.Out.find(detail), std::string::npos) << detail;
    /* Every variable that the program's own code reads by name is on the page. */
    for (const std::string &name : VariablesReadBySources())
        EXPECT_NE(rendered.Out.find(name), std::string::npos) << name << " is not documented";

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

TEST_F(Install, IconsMetainfoAndCompletionLandWhereTheDesktopLooks) {
    std::string prefix = Path("prefix");
    Outcome installed = RunTool({TOVEL_CMAKE, "--install", TOVEL_BUILD_DIR, "--prefix", prefix},
                                Path("install.log"));
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out;

    /* The hicolor theme: each size in its own directory, drawn at that size. */
    for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
        std::string dir = std::to_string(size) + "x" + std::to_string(size);
        std::string png = ReadFile("prefix/share/icons/hicolor/" + dir + "/apps/tovel.png");
        EXPECT_EQ(PngSize(png), std::make_pair(size, size)) << dir;
    }
    std::string svg = ReadFile("prefix/share/icons/hicolor/scalable/apps/tovel.svg");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("viewBox=\"0 0 32 32\""), std::string::npos) << "the XPM's 32 x 32 grid";
    EXPECT_NE(svg.rfind("</svg>"), std::string::npos);

    /* The metainfo passes appstreamcli, names the desktop entry and the release. */
    const std::string metainfo = prefix + "/share/metainfo/org.example.tovel.metainfo.xml";
    Outcome validated = RunTool({"appstreamcli", "validate", "--no-net", metainfo},
                                Path("appstream.log"), {{"LC_ALL", "C"}});
    EXPECT_EQ(validated.ExitCode, 0) << validated.Out;
    std::string text = ReadFile("prefix/share/metainfo/org.example.tovel.metainfo.xml");
    /* The release is the version that the program says it is ("Tovel " TOVEL_VERSION). */
    Outcome version = RunTool({prefix + "/bin/tovel", "--version"}, Path("version.log"));
    ASSERT_EQ(version.Out.rfind("Tovel ", 0), 0u) << version.Out;
    std::string release = version.Out.substr(6, version.Out.size() - 7);
    EXPECT_NE(text.find("<release version=\"" + release + "\" date=\""), std::string::npos)
        << release;
    for (const char *part : {"<id>org.example.tovel</id>",
                             "<launchable type=\"desktop-id\">tovel.desktop</launchable>",
                             "<caption>", "<description>"})
        EXPECT_NE(text.find(part), std::string::npos) << part;

    /* bash-completion loads completions/NAME for the command NAME. */
    std::string completion = ReadFile("prefix/share/bash-completion/completions/tovel");
    EXPECT_NE(completion.find("complete -F _tovel tovel"), std::string::npos);
}

/* tovel-mpi, where it is built, is installed with its own manual page: the
** installed program is the built one (tovel's version, its own help, which
** tells how mpirun runs it), and the page renders with what a cluster's
** operator looks up. A build without MPI installs neither. */
TEST_F(Install, TovelMpiAndItsPageAreInstalledWhereBuilt) {
    std::string prefix = Path("prefix");
    Outcome installed = RunTool({TOVEL_CMAKE, "--install", TOVEL_BUILD_DIR, "--prefix", prefix},
                                Path("install.log"));
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out;
    const std::string program = prefix + "/bin/tovel-mpi";
    const std::string page = prefix + "/share/man/man1/tovel-mpi.1";
#ifdef TOVEL_MPI
    struct stat info;
    ASSERT_EQ(stat(program.c_str(), &info), 0) << program;
    EXPECT_TRUE(info.st_mode & S_IXUSR) << "the program is executable";
    /* Under the sanitizers the leak check can leave what Open MPI keeps from
    ** its start-up to the suppressions only with full stacks and its
    ** components kept loaded, and keeps its list out of the output. */
    const char *asan = getenv("ASAN_OPTIONS");
    const char *lsan = getenv("LSAN_OPTIONS");
    const std::vector<std::pair<std::string, std::string>> mpi = {
        {"OMPI_MCA_mca_base_component_disable_dlclose", "1"},
        {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":fast_unwind_on_malloc=0"},
        {"LSAN_OPTIONS", std::string(lsan != nullptr ? lsan : "") + ":print_suppressions=0"}};
    Outcome version = RunTool({program, "--version"}, Path("version.log"), mpi);
    EXPECT_EQ(version.ExitCode, 0) << version.Out;
    EXPECT_EQ(version.Out, "Tovel " + WrittenVersion(TOVEL_SOURCE_DIR) + "\n");
    Outcome help = RunTool({program, "--help"}, Path("help.log"), mpi);
    EXPECT_EQ(help.ExitCode, 0) << help.Out;
    EXPECT_EQ(help.Out.rfind("Usage: mpirun ", 0), 0u) << help.Out;

    Outcome rendered =
        RunTool({"man", "-l", page}, Path("man.log"),
                {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
    EXPECT_EQ(rendered.ExitCode, 0) << rendered.Out;
    for (const char *detail : {"NAME",
                               "SYNOPSIS",
                               "DESCRIPTION",
                               "RANKS AND HOSTS",
                               "WHAT THE HOSTS SHARE",
                               "LAUNCH TIMEOUT",
                               "ConnectTimeout",
                               "A HOST LOST MID-RUN",
                               "oob_tcp_keepalive_time",
                               "TOVEL_MPI_WATCH_SECONDS",
                               "205",
                               "WHY NOT -q",
                               "EXIT STATUS",
                               "128 + N",
                               "--hostfile",
                               "--bind-to none",
                               "Tovel.ini",
                               "SortStat.txt",
                               "EXAMPLES",
                               "tovel(1)"})
        EXPECT_NE(rendered.Out.find(detail), std::string::npos) << detail;
    EXPECT_NE(rendered.Out.find("Tovel " + WrittenVersion(TOVEL_SOURCE_DIR)), std::string::npos);
    EXPECT_EQ(rendered.Out.find("TOVEL_VERSION"), std::string::npos);
    std::istringstream lines(rendered.Out);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] != ' ') {
            EXPECT_EQ(line.find("warning"), std::string::npos) << line;
        }
    }
#else
    EXPECT_FALSE(std::filesystem::exists(program));
    EXPECT_FALSE(std::filesystem::exists(page));
#endif
}

/* The window's module goes to the program's own directory below the
** library directory, not executable, and the installed program, which links
** no Qt, loads it from there when it opens the window. A build without the
** window installs no module. */
TEST_F(Install, TheInstalledProgramOpensItsWindowFromTheInstalledModule) {
    std::string prefix = Path("prefix");
    Outcome installed = RunTool({TOVEL_CMAKE, "--install", TOVEL_BUILD_DIR, "--prefix", prefix},
                                Path("install.log"));
    ASSERT_EQ(installed.ExitCode, 0) << installed.Out;
    const std::string folder = prefix + "/" + TOVEL_INSTALL_LIBDIR + "/tovel";
    const std::string module = folder + "/tovel-qt-view.so";
#ifdef TOVEL_GUI
    struct stat info;
    ASSERT_EQ(stat(module.c_str(), &info), 0) << module;
    EXPECT_EQ(info.st_mode & 07777, 0644u) << "a shared object, not a program";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing else there";
    EXPECT_FALSE(std::filesystem::exists(prefix + "/bin/tovel-qt-view.so"));

    OffscreenRun run = RunOnOffscreen(prefix + "/bin/tovel", {}, Dir.string(), Path("run.log"));
    EXPECT_TRUE(run.Opened) << "exit " << run.ExitCode << ": " << run.Out;
    EXPECT_EQ(run.ViewModule, module);
    EXPECT_EQ(run.Out.find("could not be loaded"), std::string::npos) << run.Out;
#else
    EXPECT_FALSE(std::filesystem::exists(module));
    EXPECT_FALSE(std::filesystem::exists(folder));
#endif
}

/* The version is written once, in the top CMakeLists.txt; every file the
** build makes that names it names that one: the header the program's texts
** come from, the manual page, the metainfo's release and the package's
** changelog. */
TEST_F(Install, EveryMadeFileNamesTheVersionWrittenOnce) {
    const std::string version = WrittenVersion(TOVEL_SOURCE_DIR);
    ASSERT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+[a-z]?"))) << version;
    const std::string build = TOVEL_BUILD_DIR;
    auto read = [](const std::string &path) {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    };
    struct Made {
        std::string Path, Holds;
    } made[] = {
        {build + "/generated/common/version.h", "#define TOVEL_VERSION \"" + version + "\"\n"},
        {build + "/doc/tovel.1", "\"Tovel " + version + "\" \"User Commands\""},
        {build + "/resources/org.example.tovel.metainfo.xml",
         "<release version=\"" + version + "\""},
        {build + "/packaging/changelog", "tovel (" + version + ") unstable;"},
    };
    for (const Made &m : made) {
        std::string text = read(m.Path);
        EXPECT_NE(text.find(m.Holds), std::string::npos) << m.Path;
        EXPECT_EQ(text.find("@TOVEL_VERSION"), std::string::npos)
            << m.Path << ": a placeholder left";
    }
    EXPECT_EQ(read(build + "/packaging/changelog").rfind("tovel (" + version + ")", 0), 0u)
        << "the newest entry comes first";
}

} // namespace
