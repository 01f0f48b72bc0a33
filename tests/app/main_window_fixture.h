/*
** Shared set-up of the main window tests: the scripted view, a fresh
** temporary directory that is the current and the start directory (HOME
** points into it too), every process-wide value reset and the program's
** resources installed, as WinMain finds them.
*/
#ifndef TOVEL_TESTS_APP_MAIN_WINDOW_FIXTURE_H
#define TOVEL_TESTS_APP_MAIN_WINDOW_FIXTURE_H

#include "app/main_window.h"
#include "app/process_state.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/settings_file.h"
#include "platform/api.h"
#include "platform/core.h"
#include "platform/resource.h"
#include "platform/scripted_view.h"
#include "resources/resources.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace main_window_test {

/* The program's main window: the top-level window of its class, null when
** there is none (before it is made, after it is destroyed). */
inline HWND MainWindow() {
    for (HWND window : core::TopLevelWindows())
        if (core::ClassName(window) == MainClassName)
            return window;
    return nullptr;
}

/* A box or a wait that the test did not script is a failure, never a hang. */
inline void FailUnscripted(const char *what) {
    ADD_FAILURE() << "unscripted: " << what;
}

class MainWindowTest : public ::testing::Test, public TempDir {
  protected:
    std::filesystem::path OldCwd;
    /* The application state the window of this test is created over. */
    AppState state;

    void SetUp() override {
        Make("tovel-main");
        if (HasFatalFailure())
            return;
        OldCwd = std::filesystem::current_path();
        std::filesystem::current_path(Dir);
        std::filesystem::create_directory(Dir / "home");
        setenv("HOME", Path("home").c_str(), 1);
        ResetProcessState(state);
        scripted::Use();
        scripted::SetUnscriptedHandler(FailUnscripted);
        SetResources(ProgramResources());
        CopyText(state.StartDirectory, sizeof state.StartDirectory, Dir.c_str(), PathBufferSize);
        LoadSettings(state); /* no file: the defaults, and SettingsPath in Dir */
    }

    void TearDown() override {
        /* Nothing of this test may act when the windows are torn down. */
        ResetProcessState(state);
        scripted::Use();
        SetResources(nullptr);
        if (!OldCwd.empty())
            std::filesystem::current_path(OldCwd);
        Remove();
    }

    /* Register the class and create the window as WinMain does. */
    HWND OpenMainWindow() {
        EXPECT_NE(RegisterMainClass(nullptr), 0);
        EXPECT_EQ(CreateMainWindow(state, nullptr, SW_SHOWNORMAL), 1);
        return MainWindow();
    }

    /* Write a settings file in the start directory from a record. */
    void WriteSettings(const SettingsRecord &record) {
        WriteFile("Tovel.ini", std::string((const char *)&record, sizeof record));
    }

    /* The record of a first start, to change a field of. */
    static SettingsRecord DefaultSettings() {
        SettingsRecord record;
        memset(&record, 0, sizeof record);
        memcpy(record.Magic, "tvp", 4);
        memcpy(record.NameIdentifier, "Srt", 3);
        record.DelimiterKind = 2;
        return record;
    }

    /* Every box with this title. */
    static std::vector<scripted::ShownBox> BoxesTitled(const std::string &title) {
        std::vector<scripted::ShownBox> found;
        for (const scripted::ShownBox &box : scripted::Boxes())
            if (box.Title == title)
                found.push_back(box);
        return found;
    }
};

} // namespace main_window_test

#endif
