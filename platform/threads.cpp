/*
** Threads for work that must not hold up the windows: CreateThread starts a
** routine on a thread of its own, WaitForSingleObject sees it end,
** CloseHandle lets go of it. A handle is a number that keys the
** table of threads and is never reused, like a window's.
*/
#include "platform/api.h"
#include "platform/core_internal.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

struct ThreadState {
    std::thread Thread;
    std::mutex Lock;
    std::condition_variable Ended;
    bool Done = false;
};

/* The table of thread handles, used from the window thread only. */
std::map<uintptr_t, std::shared_ptr<ThreadState>> Threads;
/* Apart from window handles (0x10010 and up, step 16). */
uintptr_t NextThreadHandle = 0x7F000008;

std::shared_ptr<ThreadState> FindThread(HANDLE handle) {
    auto it = Threads.find(reinterpret_cast<uintptr_t>(handle));
    return it == Threads.end() ? nullptr : it->second;
}

} // namespace

HANDLE CreateThread(LPVOID, size_t, LPTHREAD_START_ROUTINE routine, LPVOID parameter, DWORD,
                    DWORD *threadId) {
    if (!routine)
        return nullptr;
    auto state = std::make_shared<ThreadState>();
    core::detail::ThreadStarted();
    try {
        state->Thread = std::thread([state, routine, parameter] {
            routine(parameter);
            {
                std::lock_guard<std::mutex> hold(state->Lock);
                state->Done = true;
            }
            state->Ended.notify_all();
            core::detail::ThreadEnded();
        });
    } catch (const std::system_error &) {
        core::detail::ThreadEnded(); /* no thread: the caller hears of it */
        return nullptr;
    }
    uintptr_t value = NextThreadHandle;
    NextThreadHandle += 16;
    Threads.emplace(value, state);
    if (threadId)
        *threadId = (DWORD)(value >> 4);
    return reinterpret_cast<HANDLE>(value);
}

DWORD WaitForSingleObject(HANDLE thread, DWORD milliseconds) {
    std::shared_ptr<ThreadState> state = FindThread(thread);
    if (!state)
        return WAIT_FAILED;
    std::unique_lock<std::mutex> hold(state->Lock);
    if (milliseconds == INFINITE)
        state->Ended.wait(hold, [&] { return state->Done; });
    else
        state->Ended.wait_for(hold, std::chrono::milliseconds(milliseconds),
                              [&] { return state->Done; });
    return state->Done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE thread) {
    auto it = Threads.find(reinterpret_cast<uintptr_t>(thread));
    if (it == Threads.end())
        return FALSE;
    std::shared_ptr<ThreadState> state = it->second;
    Threads.erase(it);
    /* A thread is never left running unowned: its routine may still use
    ** what its starter is about to free. */
    if (state->Thread.joinable())
        state->Thread.join();
    return TRUE;
}
