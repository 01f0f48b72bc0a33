/*
** The fixture of the dialog tests: a fresh process state, the scripted view
** with the program's resources, a temporary start directory and an owner
** window that stands for the main window and records the commands posted to
** it.
*/
#ifndef TOVEL_TESTS_APP_DIALOG_FIXTURE_H
#define TOVEL_TESTS_APP_DIALOG_FIXTURE_H

#include "app/process_state.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/core.h"
#include "platform/resource.h"
#include "platform/scripted_view.h"
#include "resources/resources.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace dialogtest {

// ADD_FAILURE records a non-fatal failure, so the test fails but the dialog code that asked goes
// on running and the cleanup is still reached.
inline void FailUnscripted(const char *what) {
    ADD_FAILURE() << "unscripted: " << what;
}

// Handles no command itself: commands posted to the owner stay in the message queue until
// PostedCommands reads them there.
inline LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

/* A box as the tests compare it. */
struct Box {
    std::string Title, Text;
    bool operator==(const Box &) const = default;
};
// GoogleTest finds this operator through the namespace of Box and uses it to print both boxes when
// a comparison fails.
inline std::ostream &operator<<(std::ostream &out, const Box &box) {
    return out << "[" << box.Title << "] " << box.Text;
}

class DialogTest : public TempDirTest {
  protected:
    /* The application state the dialogs of this test are opened on. */
    AppState state;
    HWND Owner = nullptr;
    std::string PreviousDirectory;

    void SetUp() override {
        // The base runs first because Dir is used from here on.
        TempDirTest::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        PreviousDirectory = here;
        ASSERT_EQ(chdir(Dir.c_str()), 0);
        scripted::Use();
        scripted::SetUnscriptedHandler(FailUnscripted);
        ResetProcessState(state);
        SetResources(ProgramResources());
        // The comparison is strict because strcpy below also writes the terminating null: a path
        // of exactly the array's size would overrun it by one byte.
        ASSERT_LT(Dir.string().size(), sizeof state.StartDirectory);
        strcpy(state.StartDirectory, Dir.c_str());
        LoadSettings(state);
        SetDefaultKeyTitles(state.StagingRecord);
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "TestOwner";
        ASSERT_NE(RegisterClassA(&wc), 0);
        Owner = CreateWindowExA(0, "TestOwner", "owner", WS_POPUP | WS_VISIBLE, 100, 50, 520, 300,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Owner, nullptr);
    }
    void TearDown() override {
        // A scripted action still pending means that the dialog ended before the script did. The
        // check is not fatal, so the cleanup below runs in any case.
        EXPECT_EQ(scripted::PendingActions(), 0u);
        scripted::Use();
        scripted::SetUnscriptedHandler(nullptr);
        SetResources(nullptr);
        ResetProcessState(state);
        EXPECT_EQ(chdir(PreviousDirectory.c_str()), 0);
        TempDirTest::TearDown();
    }

    /* The innermost open dialog. */
    static HWND Dialog() {
        // Looked up afresh on each call, so the helpers below follow whichever dialog is innermost
        // at that moment; null when none is open.
        std::vector<HWND> open = core::OpenDialogs();
        return open.empty() ? nullptr : open.back();
    }
    static std::string Text(int id) {
        char text[1024] = "";
        GetDlgItemTextA(Dialog(), id, text, sizeof text);
        return text;
    }
    static bool Visible(int id) { return IsWindowVisible(GetDlgItem(Dialog(), id)) != 0; }
    // A box in the indeterminate state counts as not ticked.
    static bool Ticked(int id) { return IsDlgButtonChecked(Dialog(), id) == BST_CHECKED; }
    static HWND Item(int id) { return GetDlgItem(Dialog(), id); }

    static std::vector<Box> Boxes() {
        std::vector<Box> out;
        for (const scripted::ShownBox &b : scripted::Boxes())
            out.push_back({b.Title, b.Text});
        return out;
    }

    /* The commands posted to the owner; the queue is emptied. */
    std::vector<UINT> PostedCommands() {
        std::vector<UINT> out;
        MSG message;
        // The count is tested first because GetMessageA waits when the queue is empty. Messages
        // for other windows or of other kinds are taken out and dropped, and WM_QUIT, for which
        // GetMessageA returns 0, ends the loop.
        while (core::PostedMessageCount() > 0 && GetMessageA(&message, nullptr, 0, 0) > 0)
            if (message.hwnd == Owner && message.message == WM_COMMAND)
                out.push_back(LOWORD(message.wParam));
        return out;
    }

    std::string Title(int k) const {
        // The length is capped at 30, so a title that fills its field without a terminating null
        // is still read correctly.
        return std::string(state.StagingRecord.KeyTitles[k],
                           strnlen(state.StagingRecord.KeyTitles[k], 30));
    }
};

} // namespace dialogtest

#endif
