/*
** The posted-message queue: order, filters, dispatch to the window
** procedure, WM_QUIT after what was posted before it, messages of destroyed
** windows, and a loop that finds nothing posted in the scripted view.
*/
#include "test_windows.h"

using testwin::ScriptedTest;

namespace {

// The tests share one pattern: post messages, take them out with GetMessageA, and compare them
// with what was posted or with the testwin log that the window procedure fills.
class MessageLoopTest : public ScriptedTest {};

TEST_F(MessageLoopTest, MessagesComeInPostingOrderAndQuitLast) {
    HWND a = TopLevel();
    HWND b = TopLevel();
    ASSERT_TRUE(PostMessageA(a, WM_COMMAND, 101, 7));
    ASSERT_TRUE(PostMessageA(b, WM_COMMAND, 103, 8));
    // The quit is asked for before the third post, yet it does not count as a posted message and
    // comes out last, once the three others are gone.
    PostQuitMessage(5);
    ASSERT_TRUE(PostMessageA(a, WM_COMMAND, 104, 9));
    EXPECT_EQ(core::PostedMessageCount(), 3u);

    struct {
        HWND Window;
        WPARAM WParam;
        LPARAM LParam;
    } expected[] = {{a, 101, 7}, {b, 103, 8}, {a, 104, 9}};
    MSG msg;
    for (const auto &e : expected) {
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
        EXPECT_EQ(msg.hwnd, e.Window);
        EXPECT_EQ(msg.message, (UINT)WM_COMMAND);
        EXPECT_EQ(msg.wParam, e.WParam);
        EXPECT_EQ(msg.lParam, e.LParam);
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // GetMessageA gives 0 for WM_QUIT, which is what ends a loop; the exit code of PostQuitMessage
    // arrives in wParam.
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 5u);

    /* Each was dispatched to its own window's procedure, in order. */
    auto commands = testwin::LogOf(WM_COMMAND);
    ASSERT_EQ(commands.size(), 3u);
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(commands[i].Window, expected[i].Window);
        EXPECT_EQ(commands[i].WParam, expected[i].WParam);
    }
}

TEST_F(MessageLoopTest, PostingDoesNotCallTheProcedure) {
    HWND a = TopLevel();
    // Creating the window may have logged messages, so the log starts afresh here.
    testwin::Log().clear();
    PostMessageA(a, WM_COMMAND, 101, 0);
    EXPECT_TRUE(testwin::LogOf(WM_COMMAND).empty());
}

TEST_F(MessageLoopTest, ThreadMessagesAndBadArguments) {
    // A null window makes this a message of the thread. It comes out with a null hwnd, and
    // dispatching it has no procedure to call, so the result is 0.
    EXPECT_TRUE(PostMessageA(nullptr, WM_COMMAND, 42, 0));
    MSG msg;
    ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    // An error is -1, not 0, so a loop has to test for a result above 0 to stop on errors as well
    // as on WM_QUIT.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    EXPECT_EQ(GetMessageA(&msg, (HWND)(intptr_t)0x77, 0, 0), -1);
    EXPECT_EQ(DispatchMessageA(nullptr), 0);
}

TEST_F(MessageLoopTest, MessagesOfADestroyedWindowAreDropped) {
    HWND a = TopLevel();
    HWND b = TopLevel();
    PostMessageA(a, WM_COMMAND, 1, 0);
    PostMessageA(b, WM_COMMAND, 2, 0);
    // The destruction itself takes the window's message off the queue: the count falls from 2 to 1
    // before GetMessageA is called.
    DestroyWindow(a);
    EXPECT_EQ(core::PostedMessageCount(), 1u);
    MSG msg;
    EXPECT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.hwnd, b);
    EXPECT_EQ(core::PostedMessageCount(), 0u);
}

TEST_F(MessageLoopTest, AWindowProcedureCanEndTheLoop) {
    /* The shape of a program's loop: destroying the window posts the quit. */
    struct Local {
        // Command 104 destroys the window, which calls this procedure again with WM_DESTROY while
        // DestroyWindow is still running; that inner call asks for the quit.
        static LRESULT Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
            if (m == WM_COMMAND && LOWORD(wp) == 104) {
                DestroyWindow(w);
                return 0;
            }
            if (m == WM_DESTROY) {
                PostQuitMessage(0);
                return 0;
            }
            return DefWindowProcA(w, m, wp, lp);
        }
    };
    WNDCLASSA wc{};
    wc.lpfnWndProc = Local::Proc;
    wc.lpszClassName = "Quitting";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND main = CreateWindowExA(0, "Quitting", "", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                nullptr, nullptr);
    PostMessageA(main, WM_COMMAND, 104, 0);
    MSG msg;
    int dispatched = 0;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageA(&msg);
        dispatched++;
    }
    // One for the command. WM_QUIT ends the loop before its body, so it is not counted.
    EXPECT_EQ(dispatched, 1);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_FALSE(IsWindow(main));
}

// Kept outside the test because the handler is a plain function, which cannot capture a local.
std::vector<std::string> Reported;
void RecordUnscripted(const char *what) {
    Reported.push_back(what);
}

TEST_F(MessageLoopTest, EmptyQueueEndsTheLoopAndIsReported) {
    Reported.clear();
    scripted::SetUnscriptedHandler(RecordUnscripted);
    TopLevel();
    MSG msg;
    // Cleared first, so that the WM_QUIT found below must have been written by GetMessageA.
    msg.message = 0;
    EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    ASSERT_EQ(Reported.size(), 1u);
    EXPECT_NE(Reported[0].find("GetMessageA"), std::string::npos);
}

} // namespace

namespace {

/* ---- Threads that post --------------------------------------------------- */

struct Counting {
    HWND Window;
    int Count;
};

// Runs on the worker thread: posts the numbers 1 to Count, then WM_APP + 1 as an end mark, which
// lets the receiver stop without a quit. With a Count of 200 that makes 201 messages.
DWORD PostCounts(LPVOID parameter) {
    auto *job = static_cast<Counting *>(parameter);
    for (int i = 1; i <= job->Count; i++)
        PostMessageA(job->Window, WM_APP, (WPARAM)i, 0);
    PostMessageA(job->Window, WM_APP + 1, 0, 0);
    return 42;
}

/* A worker's posts reach the window thread's loop in order; with nothing
** scripted, the scripted view waits for them instead of ending the loop. */
TEST_F(MessageLoopTest, AThreadsPostsReachTheLoopInOrder) {
    HWND a = TopLevel();
    // The worker reads this local through a pointer, so it has to outlive the thread; the wait
    // below sees to that.
    Counting job{a, 200};
    HANDLE thread = CreateThread(nullptr, 0, PostCounts, &job, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    std::vector<WPARAM> seen;
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_APP + 1)
            break;
        ASSERT_EQ(msg.message, (UINT)WM_APP);
        seen.push_back(msg.wParam);
    }
    EXPECT_EQ(msg.message, (UINT)(WM_APP + 1));
    ASSERT_EQ(seen.size(), 200u);
    for (size_t i = 0; i < seen.size(); i++)
        ASSERT_EQ(seen[i], i + 1);
    // The wait comes before the handle is closed and before the running threads are counted, since
    // the end mark can arrive while the worker has yet to return.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), (DWORD)WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(CloseHandle(thread)) << "a handle is let go of once";
    EXPECT_EQ(WaitForSingleObject(thread, 0), (DWORD)WAIT_FAILED);
    EXPECT_EQ(core::RunningThreadCount(), 0);
}

TEST_F(MessageLoopTest, ThreadCallsRefuseWhatIsNoThread) {
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    HANDLE made_up = reinterpret_cast<HANDLE>((uintptr_t)0x10010);
    // The wait is without limit, so a handle that names no thread has to fail at once or the test
    // would hang.
    EXPECT_EQ(WaitForSingleObject(made_up, INFINITE), (DWORD)WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(nullptr));
}

/* With no thread running and nothing posted, a view without a user has
** nothing to wait for. */
TEST_F(MessageLoopTest, WaitingForThreadsWithNoneRunningReturnsAtOnce) {
    EXPECT_EQ(core::RunningThreadCount(), 0);
    EXPECT_FALSE(core::WaitForThreadPost());
    HWND a = TopLevel();
    PostMessageA(a, WM_APP, 0, 0);
    // A message already in the queue is enough for true, whoever posted it; no thread runs here.
    EXPECT_TRUE(core::WaitForThreadPost());
}

} // namespace
