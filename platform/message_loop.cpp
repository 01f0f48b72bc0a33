/*
** The posted-message queue and the calls of a message loop. One thread runs
** the windows; other threads (a sort's worker) may only post. The queue is a
** list in posting order under a lock; WM_QUIT is not queued but kept as a
** flag, delivered once the posted messages before it are gone, as Windows
** does. A post from another thread wakes the view's wait.
*/
#include "platform/api.h"
#include "platform/core.h"
#include "platform/core_internal.h"
#include "platform/view_interface.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

/* Guards the queue, the quit flag and the count of running threads;
** Posted is signalled whenever one of them changes. */
std::mutex QueueLock;
std::condition_variable Posted;
std::deque<MSG> PostedMessages;
bool QuitPending = false;
int QuitCode = 0;
int RunningThreads = 0;

/* The thread that runs the windows: the one that starts the program. */
const std::thread::id WindowThread = std::this_thread::get_id();

bool Matches(const MSG &msg, HWND window, UINT filterMin, UINT filterMax) {
    if (window && msg.hwnd != window)
        return false;
    if (filterMin == 0 && filterMax == 0)
        return true;
    return msg.message >= filterMin && msg.message <= filterMax;
}

/* Takes (or with remove false, copies) the first matching posted message,
** else the pending quit. */
bool TakeMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    std::lock_guard<std::mutex> hold(QueueLock);
    for (auto it = PostedMessages.begin(); it != PostedMessages.end(); ++it) {
        if (Matches(*it, window, filterMin, filterMax)) {
            *msg = *it;
            if (remove)
                PostedMessages.erase(it);
            return true;
        }
    }
    if (QuitPending) {
        *msg = MSG{};
        msg->message = WM_QUIT;
        msg->wParam = (WPARAM)QuitCode;
        msg->time = GetTickCount();
        if (remove)
            QuitPending = false;
        return true;
    }
    return false;
}

} // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    /* NULL posts to the thread, as Windows allows; anything else must exist.
    ** Only the window thread may read the window table; a post from another
    ** thread to a window gone meanwhile finds nothing when it is dispatched,
    ** since handles are never reused. */
    bool here = std::this_thread::get_id() == WindowThread;
    if (here && window && !IsWindow(window))
        return FALSE;
    MSG msg{};
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = GetTickCount();
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        PostedMessages.push_back(msg);
    }
    Posted.notify_all();
    if (!here)
        CurrentView()->WakeUp();
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    std::lock_guard<std::mutex> hold(QueueLock);
    QuitPending = true;
    QuitCode = exitCode;
}

BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
    if (!msg || (window && !IsWindow(window)))
        return -1;
    for (;;) {
        if (TakeMessage(msg, window, filterMin, filterMax, true))
            return msg->message == WM_QUIT ? 0 : TRUE;
        /* Nothing posted: the view waits for its user, or, when no input can
        ** ever come, the loop ends as if WM_QUIT had been posted. */
        if (!CurrentView()->WaitForPostedMessage()) {
            *msg = MSG{};
            msg->message = WM_QUIT;
            return 0;
        }
    }
}

BOOL TranslateMessage(const MSG *msg) {
    (void)msg; /* no keyboard messages are ever queued, so there is nothing to translate */
    return FALSE;
}

LRESULT DispatchMessageA(const MSG *msg) {
    if (!msg || !msg->hwnd)
        return 0;
    return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

namespace core {

namespace detail {
bool TakePostedMessage(MSG *msg) {
    return TakeMessage(msg, nullptr, 0, 0, true);
}
} // namespace detail

size_t PostedMessageCount(void) {
    std::lock_guard<std::mutex> hold(QueueLock);
    return PostedMessages.size();
}

void DropPostedMessagesFor(HWND window) {
    std::lock_guard<std::mutex> hold(QueueLock);
    std::erase_if(PostedMessages, [window](const MSG &m) { return m.hwnd == window; });
}

void ClearPostedMessages(void) {
    std::lock_guard<std::mutex> hold(QueueLock);
    PostedMessages.clear();
    QuitPending = false;
    QuitCode = 0;
}

int RunningThreadCount(void) {
    std::lock_guard<std::mutex> hold(QueueLock);
    return RunningThreads;
}

bool WaitForThreadPost(int milliseconds) {
    std::unique_lock<std::mutex> hold(QueueLock);
    auto ready = [] { return !PostedMessages.empty() || QuitPending || RunningThreads == 0; };
    if (milliseconds < 0)
        Posted.wait(hold, ready);
    else
        Posted.wait_for(hold, std::chrono::milliseconds(milliseconds), ready);
    return !PostedMessages.empty() || QuitPending;
}

namespace detail {
void ThreadStarted(void) {
    std::lock_guard<std::mutex> hold(QueueLock);
    RunningThreads++;
}

void ThreadEnded(void) {
    {
        std::lock_guard<std::mutex> hold(QueueLock);
        RunningThreads--;
    }
    Posted.notify_all();
    CurrentView()->WakeUp();
}
} // namespace detail

} // namespace core
