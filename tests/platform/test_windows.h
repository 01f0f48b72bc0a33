/*
** Shared helpers of the platform tests: a fresh scripted view per test, a
** registered class whose procedure logs what it receives, and a dialog-like
** parent window to put controls on.
*/
#ifndef TOVEL_TESTS_PLATFORM_TEST_WINDOWS_H
#define TOVEL_TESTS_PLATFORM_TEST_WINDOWS_H

#include "platform/api.h"
#include "platform/core.h"
#include "platform/scripted_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace testwin {

/* One message as a logging procedure received it. */
struct Received {
    HWND Window;
    UINT Message;
    WPARAM WParam;
    LPARAM LParam;
};

inline std::vector<Received> &Log() {
    static std::vector<Received> log;
    return log;
}

/* Messages of one kind in the log, in order. */
inline std::vector<Received> LogOf(UINT message) {
    std::vector<Received> out;
    for (const Received &r : Log()) {
        if (r.Message == message)
            out.push_back(r);
    }
    return out;
}

inline LRESULT LoggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Log().push_back({window, message, wParam, lParam});
    return DefWindowProcA(window, message, wParam, lParam);
}

inline void FailUnscripted(const char *what) {
    ADD_FAILURE() << "unscripted: " << what;
}

inline const char *LoggingClass = "TestLogging";

/* A fresh scripted view with the logging class registered. */
class ScriptedTest : public testing::Test {
  protected:
    void SetUp() override {
        scripted::Use();
        scripted::SetUnscriptedHandler(FailUnscripted);
        WNDCLASSA wc{};
        wc.lpfnWndProc = LoggingProc;
        wc.lpszClassName = LoggingClass;
        ASSERT_NE(RegisterClassA(&wc), 0);
        Log().clear();
    }
    void TearDown() override {
        scripted::Use();
        scripted::SetUnscriptedHandler(nullptr);
    }

    HWND TopLevel(int x = 100, int y = 50, int w = 400, int h = 300,
                  DWORD style = WS_POPUP | WS_VISIBLE) {
        return CreateWindowExA(0, LoggingClass, "top", style, x, y, w, h, nullptr, nullptr, nullptr,
                               nullptr);
    }
    HWND Control(HWND parent, const char *cls, int id, DWORD style = 0, const char *text = "",
                 int x = 0, int y = 0, int w = 50, int h = 20) {
        return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                               (HMENU)(intptr_t)id, nullptr, nullptr);
    }
};

} // namespace testwin

#endif
