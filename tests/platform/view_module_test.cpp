/*
** Loading the qt view from its module: the places it is looked for, the
** first file that exists is the one loaded, and a module that does not load
** says why in the loader's words. This test program neither links the view
** nor exports the core, as a program that cannot take the module.
*/
#include "platform/view.h"
#include "platform/view_interface.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class ViewModule : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-view-module"); }
    void TearDown() override {
        UseView(ViewKind::Console);
        Remove();
    }
};

/* Each case: the files made (by name: text, or a copy of a built module),
** the places tried in order, and what the failure must say. */
TEST_F(ViewModule, TheFirstFileThatExistsIsLoadedAndItsFailureSaysWhy) {
    const std::string text = "not a shared object\n" + std::string(200, 'x');
    struct Case {
        const char *Name;
        std::vector<std::pair<std::string, std::string>> Files; /* name, source ("" for text) */
        std::vector<std::string> Tried;
        std::string Named;  /* the file the failure names */
        std::string Reason; /* the loader's words */
    } cases[] = {
        {"no file anywhere: the last place's words",
         {},
         {"a.so", "b.so"},
         "b.so",
         "cannot open shared object file: No such file or directory"},
        {"a file that is no shared object",
         {{"b.so", ""}},
         {"a.so", "b.so"},
         "b.so",
         "invalid ELF header"},
        {"the first file found is the module, the next is not tried",
         {{"a.so", ""}, {"b.so", TOVEL_QT_VIEW_MODULE_FILE}},
         {"a.so", "b.so"},
         "a.so",
         "invalid ELF header"},
        {"the view's module in a program that exports no core",
         {{"a.so", TOVEL_QT_VIEW_MODULE_FILE}},
         {"a.so", "b.so"},
         "a.so",
         "undefined symbol: "},
        {"a module that calls what the program lacks, bound at once",
         {{"a.so", TOVEL_STAND_IN_UNBOUND}},
         {"a.so"},
         "a.so",
         "undefined symbol: _ZN4core20CallThatNoProgramHasEv"},
        {"a module without the entry point",
         {{"b.so", TOVEL_STAND_IN_WITHOUT_ENTRY}},
         {"a.so", "b.so"},
         "b.so",
         "undefined symbol: TovelQtViewEntry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string number = std::to_string(&c - cases);
        std::filesystem::path folder = Dir / number;
        std::filesystem::create_directories(folder);
        for (const auto &[name, source] : c.Files) {
            if (source.empty())
                WriteFile(number + "/" + name, text);
            else
                std::filesystem::copy_file(source, folder / name);
        }
        std::vector<std::string> tried;
        for (const std::string &name : c.Tried)
            tried.push_back((folder / name).string());
        std::string why = "left over";
        EXPECT_EQ(LoadQtViewModule(tried, &why), nullptr);
        EXPECT_EQ(why.rfind((folder / c.Named).string() + ": ", 0), 0u) << why;
        EXPECT_NE(why.find(c.Reason), std::string::npos) << why;
    }
    std::string why;
    EXPECT_EQ(LoadQtViewModule({}, &why), nullptr);
    EXPECT_NE(why, "") << "no place at all is a failure that says so";
}

/* Nothing beside this program and nothing in the installed place relative to
** it: UseView keeps the console view and says what the loader said. */
TEST_F(ViewModule, WithoutAModuleTheConsoleViewStaysAndSaysWhy) {
    ASSERT_TRUE(QtViewBuilt());
    UseView(ViewKind::Qt);
    EXPECT_EQ(CurrentViewKind(), ViewKind::Console);
    std::string why = QtViewLoadError();
    EXPECT_NE(why.find("tovel-qt-view.so: cannot open shared object file"), std::string::npos)
        << why;
    /* A second call does not load anything either, and says the same. */
    UseView(ViewKind::Qt);
    EXPECT_EQ(CurrentViewKind(), ViewKind::Console);
    EXPECT_EQ(QtViewLoadError(), why);
}

/* The places are absolute paths made from the program's own, the same from
** any current directory: never a bare name that the loader would search
** for along LD_LIBRARY_PATH, nor a path relative to the current directory. */
TEST_F(ViewModule, ThePlacesAreBesideTheProgramThenInTheInstalledDirectory) {
    std::vector<std::string> places = QtViewModulePaths();
    ASSERT_EQ(places.size(), 2u);
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    std::filesystem::path program(std::string(self, (size_t)length));
    EXPECT_EQ(places[0], (program.parent_path() / "tovel-qt-view.so").string());
    std::filesystem::path installed(places[1]);
    EXPECT_TRUE(installed.is_absolute()) << places[1];
    EXPECT_EQ(installed, installed.lexically_normal()) << "shown as the user would type it";
    EXPECT_EQ(installed.filename(), "tovel-qt-view.so");
    EXPECT_EQ(installed.parent_path().filename(), "tovel") << "a directory of the program's own";

    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(Dir.c_str()), 0);
    EXPECT_EQ(QtViewModulePaths(), places);
    ASSERT_EQ(chdir(here), 0);
}

} // namespace
