/*
** A set saved with --save is the same bytes as the set the Sort Parameter
** dialog saves for the same fields: in one directory the dialog is driven
** through the scripted view, the parameter files are put back as they were,
** build/tovel --save runs with the same fields, and the files each left are
** compared byte for byte.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include "app/process_state.h"
#include "app/sort_dialog.h"
#include "common/shared_state.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/resource.h"
#include "platform/scripted_view.h"
#include "resources/ids.h"
#include "resources/resources.h"

#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/* One set of fields, as the user types them. Without an output name the
** dialog browses for the input (which makes the default output name) and
** the shell is given the browsed, full path. */
struct Fields {
    std::string Input, Output, RecordLength;
    std::vector<std::vector<std::string>> Keys; /* position, length, type, sequence */
    bool Statistics = false;
    std::vector<std::pair<int, std::string>> Titles; /* key (1 to 6), title */
};

class DialogAndShell : public ::testing::Test {
  protected:
    AppState state;
    TempDir Jobs;
    std::filesystem::path Before;

    void SetUp() override {
        Before = std::filesystem::current_path();
        Jobs.Make("tovel-dialog");
        scripted::Use();
    }
    void TearDown() override {
        std::filesystem::current_path(Before);
        Jobs.Remove();
        ResetProcessState(state);
    }

    std::string InputPath(const Fields &f) {
        return f.Output.empty() ? Jobs.Path(f.Input) : f.Input;
    }

    /* Start-up as WinMain does it in Jobs, with user parameter files and
    ** key titling on; then the dialog: browse or type the names, type the
    ** other fields, set the titles, Validate (SORT for text lines), Return
    ** to Main. */
    void SaveInDialog(const Fields &f) {
        ResetProcessState(state);
        SetResources(ProgramResources());
        std::filesystem::current_path(Jobs.Dir);
        strcpy(state.StartDirectory, Jobs.Dir.c_str());
        LoadSettings(state);
        state.Settings.CreateUserSptFiles = 1;
        state.Settings.KeyTitling = 1;
        SetDefaultKeyTitles(state.StagingRecord);

        std::string browsed = InputPath(f);
        if (f.Output.empty()) {
            scripted::ChooseFile(browsed.c_str());
            scripted::ClickButton(IDC_BROWSE);
        } else {
            scripted::TypeText(IDC_INPUT_FILE, f.Input.c_str());
            scripted::TypeText(IDC_OUTPUT_FILE, f.Output.c_str());
        }
        scripted::TypeText(IDC_RECORD_LENGTH, f.RecordLength.c_str());
        for (size_t k = 0; k < f.Keys.size(); k++) {
            scripted::TypeText(IDC_KEY_POSITION(k), f.Keys[k][0].c_str());
            scripted::TypeText(IDC_KEY_LENGTH(k), f.Keys[k][1].c_str());
            scripted::TypeText(IDC_KEY_TYPE(k), f.Keys[k][2].c_str());
            scripted::TypeText(IDC_KEY_SEQUENCE(k), f.Keys[k][3].c_str());
        }
        if (f.Statistics)
            scripted::ClickButton(IDC_STATISTICS);
        for (const auto &[key, title] : f.Titles) {
            scripted::ClickButton(IDC_KEY_TITLE_LABEL(key - 1)); /* opens the editor */
            scripted::TypeText(IDC_TITLE_EDITOR, title.c_str());
            scripted::ClickButton(IDC_KEY_TITLE_LABEL(key - 1)); /* stores the title */
        }
        /* Validate saves a set of fixed-length records; one of text lines is
        ** saved only by a sort that succeeds, after which the dialog closes. */
        bool variable = f.RecordLength.size() >= 3 && tolower(f.RecordLength[0]) == 'v';
        if (variable) {
            scripted::ClickButton(IDC_SORT);
        } else {
            scripted::ClickButton(IDC_VALIDATE);
            scripted::ClickButton(IDC_RETURN_TO_MAIN);
        }
        scripted::ClearBoxes();
        OpenSortDialog(state, nullptr);
        EXPECT_EQ(scripted::PendingActions(), 0u);
        std::filesystem::current_path(Before);
    }

    /* The same fields as options of build/tovel --save in Jobs. */
    std::string SaveInShell(const Fields &f) {
        std::vector<std::string> args = {"--save", "--input", InputPath(f), "--record-length",
                                         f.RecordLength};
        if (!f.Output.empty())
            args.insert(args.end(), {"--output", f.Output});
        for (const auto &key : f.Keys)
            args.insert(args.end(), {"--key", key[0] + "," + key[1] + "," + key[2] + "," + key[3]});
        if (f.Statistics)
            args.push_back("--statistics");
        for (const auto &[key, title] : f.Titles)
            args.insert(args.end(), {"--title", std::to_string(key) + "=" + title});

        std::string out = Jobs.Path(".stdout");
        pid_t child = fork();
        if (child == 0) {
            int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (o < 0 || dup2(o, 1) < 0 || chdir(Jobs.Dir.c_str()) != 0)
                _exit(126);
            ExecWithoutDisplay(TOVEL_BINARY, args);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        std::string printed = Jobs.ReadFile(".stdout");
        std::filesystem::remove(out);
        return printed;
    }
};

/* The parameter files in Jobs, by name ("" for a missing one). */
std::map<std::string, std::string> ParameterFiles(const TempDir &dir) {
    std::map<std::string, std::string> files;
    for (const char *name : {"sales.spt", "lines.spt", "spt.spt"})
        files[name] = dir.Exists(name) ? dir.ReadFile(name) : "";
    return files;
}

void PutBack(const TempDir &dir, const std::map<std::string, std::string> &files) {
    for (const auto &[name, bytes] : files) {
        if (bytes.empty())
            std::filesystem::remove(dir.Path(name));
        else
            dir.WriteFile(name, bytes);
    }
}

TEST_F(DialogAndShell, SavedBytesAreTheDialogs) {
    Jobs.WriteFile("sales.dat", "b1Xa3Yc2Z");
    Jobs.WriteFile("lines.txt", "pear\nfig\napple\n");
    /* The sets are saved one after the other into the same files, so the
    ** later ones also show that appending and replacing agree. */
    const Fields sets[] = {
        {"sales.dat", "", "3", {{"2", "2", "a", "d"}}, false, {}},
        {"sales.dat",
         "by-key.out",
         "3",
         {{"1", "1", "", ""}, {"3", "1", "C", "D"}},
         true,
         {{2, "Flag"}, {1, "First byte"}}},
        {"lines.txt", "", "VAR", {{"1", "5", "a", ""}}, false, {{1, "Word"}}},
        {"sales.dat", "", "3", {{"2", "2", "a", "d"}}, false, {}},
    };
    const char *identifiers[] = {"sales_a\n", "sales_b\n", "lines_a\n", "sales_a\n"};
    for (size_t i = 0; i < std::size(sets); i++) {
        std::map<std::string, std::string> before = ParameterFiles(Jobs);
        SaveInDialog(sets[i]);
        std::map<std::string, std::string> byDialog = ParameterFiles(Jobs);
        EXPECT_NE(byDialog, before) << "the dialog saved set " << i;
        PutBack(Jobs, before);
        EXPECT_EQ(SaveInShell(sets[i]), identifiers[i]);
        EXPECT_EQ(ParameterFiles(Jobs), byDialog) << "set " << i;
    }
    EXPECT_EQ(Jobs.ReadFile("sales.spt").size(), 4u + 2 * 766);
    EXPECT_EQ(Jobs.ReadFile("lines.spt").size(), 4u + 766);
}

} // namespace
