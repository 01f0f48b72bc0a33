/*
** The two dialogs reached from the main window's menu and from each other:
** each dialog ends itself and posts the other's command to the main window.
*/
#include "app/pref_dialog.h"
#include "app/sort_dialog.h"
#include "common/version.h"
#include "resources/ids.h"
#include "tests/app/main_window_fixture.h"

namespace {

/* A packed field by value: comparing it must not bind a reference to it. */
template <class T> T Copy(T value) {
    return value;
}

class DialogMenuTest : public main_window_test::MainWindowTest {
  protected:
    static bool Visible(int id) {
        std::vector<HWND> open = core::OpenDialogs();
        return !open.empty() && IsWindowVisible(GetDlgItem(open.back(), id));
    }
    /* The main window's loop until WM_QUIT. */
    static void RunLoop() {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
};

TEST_F(DialogMenuTest, MenuOpensBothDialogsAndEachHandsOverToTheOther) {
    HWND main = OpenMainWindow();
    ASSERT_NE(main, nullptr);
    std::vector<std::string> seen;
    auto caption = [&] {
        std::vector<HWND> open = core::OpenDialogs();
        char text[128] = "";
        if (!open.empty())
            GetWindowTextA(open.back(), text, sizeof text);
        seen.push_back(open.empty() ? "none" : text);
    };
    scripted::ChooseMenuCommand(CMD_SORT_DIALOG);
    scripted::Do(caption);
    scripted::Do([&] { EXPECT_TRUE(core::Minimized(main)); });
    scripted::ClickButton(IDC_SORT_PREFERENCES);
    scripted::Do(caption);
    scripted::Do([&] { EXPECT_FALSE(core::Minimized(main)); });
    scripted::ClickButton(IDC_PREF_USER_SPT_FILES);
    scripted::ClickButton(IDC_PREF_DONE);
    scripted::Do(caption);
    scripted::Do([&] { EXPECT_TRUE(Visible(IDC_SAVED_ENTRIES)); });
    scripted::PressEscape();
    scripted::Do(caption);
    scripted::ChooseMenuCommand(CMD_PREFERENCES);
    scripted::PressEscape();
    scripted::Do(caption);
    scripted::PressEscape();
    scripted::Do(caption);
    scripted::ChooseMenuCommand(CMD_EXIT);
    RunLoop();
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "        Tovel v" TOVEL_VERSION " - Sort Parameter Input", "",
                        "        Tovel v" TOVEL_VERSION " - Sort Parameter Input", "none",
                        "        Tovel v" TOVEL_VERSION " - Sort Parameter Input", "none"}));
    EXPECT_EQ(Copy(state.Settings.CreateUserSptFiles), 1);
    EXPECT_TRUE(Exists("Tovel.ini"));
    EXPECT_EQ(scripted::PendingActions(), 0u);
}

} // namespace
