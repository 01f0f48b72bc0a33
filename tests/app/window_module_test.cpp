/*
** The window view's module as the real program meets it: a batch run and
** the options load neither the module nor Qt, even with a display; a start
** that opens the window loads the module from beside the program or from
** the installed module directory; and a module that is missing or does not
** load leaves the console view and one line that says why and how to run a
** saved sort without the window. The program is copied into a prefix of the
** test's own, so that no module elsewhere on the machine can be found.
*/
#include "app_fixture.h"
#include "tests/support/offscreen_run.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class WindowModule : public TempDirTest {
  protected:
    std::filesystem::path Bin, ModuleDir;

    void SetUp() override {
        TempDirTest::SetUp();
        if (std::filesystem::path(TOVEL_INSTALL_BINDIR).is_absolute() ||
            std::filesystem::path(TOVEL_INSTALL_LIBDIR).is_absolute())
            GTEST_SKIP() << "the install directories are not below the prefix";
        Bin = Dir / "prefix" / TOVEL_INSTALL_BINDIR;
        ModuleDir = Dir / "prefix" / TOVEL_INSTALL_LIBDIR / "tovel";
        std::filesystem::create_directories(Bin);
        std::filesystem::create_directories(ModuleDir);
        std::filesystem::copy_file(TOVEL_BINARY, Bin / "tovel");
    }

    OffscreenRun Run(const std::string &program, const std::vector<std::string> &args,
                     const std::map<std::string, std::string> &environment = {}) {
        return RunOnOffscreen(program, args, Dir.string(), Path(".out"), environment);
    }

    static std::string LoadFailureLine(const std::string &why) {
        return "tovel: the window view could not be loaded (" + why +
               "); to run a saved sort without it: cd DIR && tovel ENTRY, for example tovel "
               "sales_b\n";
    }
};

/* A module beside the program is taken first (the build tree), one in the
** installed module directory otherwise; the window opens from it. */
TEST_F(WindowModule, TheWindowOpensWithTheModuleBesideTheProgramOrInstalled) {
    const std::string beside = (Bin / "tovel-qt-view.so").string();
    const std::string installed = (ModuleDir / "tovel-qt-view.so").string();
    struct Case {
        const char *Name;
        std::vector<std::string> Places;
        std::string Loaded;
    } cases[] = {
        {"beside the program", {beside}, beside},
        {"in the installed module directory", {installed}, installed},
        {"in both", {beside, installed}, beside},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (const std::string &place : {beside, installed})
            std::filesystem::remove(place);
        for (const std::string &place : c.Places)
            std::filesystem::copy_file(TOVEL_QT_VIEW_MODULE_FILE, place);
        OffscreenRun r = Run((Bin / "tovel").string(), {});
        EXPECT_TRUE(r.Opened) << "exit " << r.ExitCode << ": " << r.Out;
        EXPECT_EQ(r.ViewModule, c.Loaded);
        EXPECT_EQ(r.Signal, SIGTERM) << "still running when the test ended it";
        EXPECT_EQ(r.Out.find("could not be loaded"), std::string::npos) << r.Out;
    }
}

/* Missing, not a shared object, of another version, without the entry
** point: no crash, no window, the console view, and one line that names
** the file and the loader's reason. A failed batch run still shows its box. */
TEST_F(WindowModule, AModuleThatDoesNotLoadLeavesTheConsoleAndSaysWhy) {
    const std::string beside = (Bin / "tovel-qt-view.so").string();
    const std::string installed = (ModuleDir / "tovel-qt-view.so").string();
    struct Case {
        const char *Name;
        std::string Source; /* a file to put beside the program, "" for none, "text" */
        std::string Why;
    } cases[] = {
        {"no module anywhere", "",
         installed + ": cannot open shared object file: No such file or directory"},
        {"a file that is no shared object", "text", beside + ": invalid ELF header"},
        {"a module that calls what the program lacks", TOVEL_STAND_IN_UNBOUND,
         beside + ": undefined symbol: _ZN4core20CallThatNoProgramHasEv"},
        {"a module without the entry point", TOVEL_STAND_IN_WITHOUT_ENTRY,
         beside + ": undefined symbol: TovelQtViewEntry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove(beside);
        if (c.Source == "text")
            WriteFile(std::filesystem::relative(beside, Dir).string(), std::string(300, 'x'));
        else if (!c.Source.empty())
            std::filesystem::copy_file(c.Source, beside);
        OffscreenRun bare = Run((Bin / "tovel").string(), {});
        EXPECT_FALSE(bare.Opened);
        EXPECT_EQ(bare.Signal, 0);
        EXPECT_EQ(bare.ExitCode, 1);
        EXPECT_EQ(bare.Out, LoadFailureLine(c.Why));

        OffscreenRun failed = Run((Bin / "tovel").string(), {"nosuch_a"});
        EXPECT_EQ(failed.Signal, 0);
        EXPECT_EQ(failed.ExitCode, 1);
        EXPECT_NE(failed.Out.find("Could Not Open SPT File!"), std::string::npos) << failed.Out;
    }
}

/* The libraries a run loaded, as the dynamic loader lists them
** (LD_DEBUG=files): every file it wrote for the run. */
std::string LoadedFiles(const std::filesystem::path &dir, const std::string &prefix) {
    std::string all;
    for (const auto &item : std::filesystem::directory_iterator(dir)) {
        std::string name = item.path().filename().string();
        if (name.rfind(prefix + ".", 0) != 0)
            continue;
        std::ifstream in(item.path());
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
        std::filesystem::remove(item.path());
    }
    return all;
}

/* With a display and the module beside the program, a run that needs no
** window maps neither the module nor any Qt library; a run that opens the
** window maps both, which shows the loader's list names them. */
TEST_F(WindowModule, ARunWithoutAWindowLoadsNeitherTheModuleNorQt) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    WriteFile("sales.spt", ParameterFile({EntryBytes(Path("sales.dat"), Path("sorted.dat"), 3,
                                                     {{1, 1, 'c', 'a'}})}));
    struct Case {
        const char *Name;
        std::vector<std::string> Args;
    } cases[] = {
        {"a batch run", {"sales_a"}},
        {"--sort", {"--sort", "--input", "sales.dat", "--record-length", "3", "--key", "2,1"}},
        {"--list", {"--list"}},
        {"--version", {"--version"}},
        {"--help", {"--help"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string log = "ld" + std::to_string(n++);
        OffscreenRun r =
            Run(TOVEL_BINARY, c.Args, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", Path(log)}});
        EXPECT_EQ(r.ExitCode, 0) << r.Out;
        std::string files = LoadedFiles(Dir, log);
        EXPECT_NE(files.find("libc.so.6"), std::string::npos) << "the loader's list was written";
        EXPECT_EQ(files.find("tovel-qt-view"), std::string::npos) << files;
        EXPECT_EQ(files.find("libQt6"), std::string::npos) << files;
    }
    EXPECT_EQ(ReadFile("sorted.dat"), "a3Yb1Xc2Z");

    OffscreenRun window =
        Run(TOVEL_BINARY, {}, {{"LD_DEBUG", "files"}, {"LD_DEBUG_OUTPUT", Path("ldw")}});
    EXPECT_TRUE(window.Opened) << window.Out;
    std::string files = LoadedFiles(Dir, "ldw");
    EXPECT_NE(files.find("tovel-qt-view.so"), std::string::npos);
    EXPECT_NE(files.find("libQt6Widgets.so.6"), std::string::npos);
}

} // namespace
