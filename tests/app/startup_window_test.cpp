/*
** WinMain with a window, through the scripted view: the whole start, the
** message loop and the way out, with and without a settings file, with the
** start-up dialog preference and after a failed batch run.
*/
#include "main_window_fixture.h"

#include "app/batch_run.h"
#include "app/startup.h"
#include "resources/dialogs.h"
#include "resources/ids.h"

namespace main_window_test {
namespace {

// Drives WinMain inside the test process by queuing scripted steps first and then calling Start,
// which returns once the message loop has ended. The steps run in the order they were queued, so
// each test puts its way out, Exit or a close, last. What can be seen only while the window lives
// is copied by a step into locals or SeenDialogs and checked after Start returns.
class StartUp : public MainWindowTest {
  protected:
    /* WinMain as main() calls it: the entry's identifier, or none. */
    int Start(const std::string &entry) {
        // WinMain takes a writable char pointer, so the entry is copied into a buffer that lives
        // through the call; an empty entry becomes a null pointer.
        std::string text = entry;
        return WinMain(nullptr, nullptr, entry.empty() ? nullptr : text.data(), SW_SHOWNORMAL);
    }

    /* The open dialogs' captions, looked at from inside the loop. */
    std::vector<std::string> SeenDialogs;
    // Only queues the look: SeenDialogs stays empty until Start runs the step, so call this before
    // queuing whatever closes the dialog.
    void LookAtDialogs() {
        scripted::Do([this] {
            for (HWND dialog : core::OpenDialogs())
                SeenDialogs.push_back(core::Text(dialog));
        });
    }
};

TEST_F(StartUp, FirstStartShowsTheWindowTopLeftAndExitWritesNothing) {
    // No expected value is -1, so the checks fail if the step never runs.
    core::Geometry seen{-1, -1, -1, -1};
    bool visible = false;
    scripted::Do([&] {
        seen = core::WindowGeometry(MainWindow());
        visible = IsWindowVisible(MainWindow()) != 0;
    });
    scripted::ChooseMenuCommand(CMD_EXIT);
    EXPECT_EQ(Start(""), 0);
    EXPECT_EQ(seen.X, 0);
    EXPECT_EQ(seen.Y, 0);
    EXPECT_EQ(seen.Width, 564);
    EXPECT_EQ(seen.Height, 370);
    EXPECT_TRUE(visible);
    EXPECT_FALSE(IsWindow(MainWindow()));
    EXPECT_FALSE(Exists("Tovel.ini"));
    EXPECT_TRUE(scripted::Boxes().empty());
}

TEST_F(StartUp, WindowComesBackWhereTheSettingsPutIt) {
    SettingsRecord record = DefaultSettings();
    // Differs from the 0, 0 of a first start, so the default position cannot pass.
    record.WindowLeft = 301;
    record.WindowTop = 44;
    WriteSettings(record);
    core::Geometry seen{-1, -1, -1, -1};
    scripted::Do([&] { seen = core::WindowGeometry(MainWindow()); });
    scripted::ChooseMenuCommand(CMD_EXIT);
    EXPECT_EQ(Start(""), 0);
    EXPECT_EQ(seen.X, 301);
    EXPECT_EQ(seen.Y, 44);
}

TEST_F(StartUp, ABrowseThatChangedTheSettingsIsSavedAtExit) {
    // Sets the flag directly instead of browsing; no settings file exists beforehand, so the one
    // found later was written during this run.
    scripted::Do([] { StateOfMainWindow(MainWindow())->SettingsChanged = 1; });
    scripted::ChooseMenuCommand(CMD_EXIT);
    EXPECT_EQ(Start(""), 0);
    ASSERT_TRUE(Exists("Tovel.ini"));
    EXPECT_EQ(ReadFile("Tovel.ini").size(), 302u);
}

TEST_F(StartUp, SortDialogOpensByItselfWhenThePreferenceAsks) {
    SettingsRecord record = DefaultSettings();
    record.SortDialogOnStartup = 1;
    WriteSettings(record);
    LookAtDialogs();
    // Closes the dialog after the look and before Exit is chosen.
    scripted::PressEscape();
    scripted::ChooseMenuCommand(CMD_EXIT);
    EXPECT_EQ(Start(""), 0);
    ASSERT_EQ(SeenDialogs.size(), 1u);
    EXPECT_EQ(SeenDialogs[0], SortParameterDialog.caption);
}

TEST_F(StartUp, WithoutThePreferenceNoDialogOpens) {
    LookAtDialogs();
    scripted::ChooseMenuCommand(CMD_EXIT);
    EXPECT_EQ(Start(""), 0);
    EXPECT_TRUE(SeenDialogs.empty());
}

TEST_F(StartUp, FailedBatchRunShowsItsBoxOpensNoDialogAndEndsWithOne) {
    SettingsRecord record = DefaultSettings();
    // With the preference on, an empty SeenDialogs shows that the failed batch run kept the dialog
    // shut.
    record.SortDialogOnStartup = 1;
    WriteSettings(record);
    HWND windowAtBox = nullptr;
    /* The batch flags of WinMain's state once its box was shown. */
    int batchMode = -1, batchResult = -1;
    LookAtDialogs();
    scripted::Do([&] {
        windowAtBox = MainWindow();
        batchMode = StateOfMainWindow(MainWindow())->BatchMode;
        batchResult = StateOfMainWindow(MainWindow())->BatchResult;
    });
    scripted::ChooseMenuCommand(CMD_EXIT);
    // The exit code is 1 even though both batch flags already read 0 inside the loop.
    EXPECT_EQ(Start("nosuch_a"), 1);
    EXPECT_TRUE(SeenDialogs.empty());
    std::vector<scripted::ShownBox> boxes = BoxesTitled(BatchErrorTitle);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "nosuch.spt\n\n Could Not Open SPT File!\n");
    EXPECT_EQ(boxes[0].Owner, windowAtBox);
    EXPECT_EQ(scripted::Boxes().size(), 1u);
    EXPECT_EQ(batchMode, 0);
    EXPECT_EQ(batchResult, 0);
}

TEST_F(StartUp, CloseFromTheSystemMenuEndsTheProgramLikeExit) {
    // Posted, not sent, so the step returns before the close is handled.
    scripted::Do([] { PostMessageA(MainWindow(), WM_CLOSE, 0, 0); });
    EXPECT_EQ(Start(""), 0);
    EXPECT_FALSE(IsWindow(MainWindow()));
    EXPECT_EQ(scripted::PendingActions(), 0u);
}

} // namespace
} // namespace main_window_test
