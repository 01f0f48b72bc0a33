/*
** The millisecond tick counter, with a test override.
*/
#include "platform/api.h"
#include "platform/test_clock.h"

#include <chrono>
#include <vector>

namespace {

/* Reference point of the tick counter: the first use in this process. */
std::chrono::steady_clock::time_point ClockOrigin = std::chrono::steady_clock::now();

bool TestTicksSet = false;
std::vector<DWORD> TestTicks;
size_t NextTestTick = 0;

} // namespace

DWORD GetTickCount(void) {
    if (TestTicksSet) {
        if (TestTicks.empty())
            return 0;
        DWORD value = TestTicks[NextTestTick];
        if (NextTestTick + 1 < TestTicks.size())
            NextTestTick++;
        return value;
    }
    auto elapsed = std::chrono::steady_clock::now() - ClockOrigin;
    return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void SetTestTicks(std::initializer_list<DWORD> ticks) {
    TestTicks.assign(ticks.begin(), ticks.end());
    NextTestTick = 0;
    TestTicksSet = true;
}

void UseRealClock(void) {
    TestTicksSet = false;
    TestTicks.clear();
    NextTestTick = 0;
}
