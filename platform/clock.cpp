/*
** The millisecond tick counter and the local date and time, with a test
** override for both.
*/
#include "platform/api.h"
#include "platform/test_clock.h"

#include <chrono>
#include <ctime>
#include <vector>

namespace {

/* Reference point of the tick counter: the first use in this process. */
std::chrono::steady_clock::time_point ClockOrigin = std::chrono::steady_clock::now();

// Kept apart from the list, so that a script set with no values still overrides the real counter
// and reads as 0.
bool TestTicksSet = false;
std::vector<DWORD> TestTicks;
size_t NextTestTick = 0;

bool TestTimeSet = false;
SYSTEMTIME TestTime{};

} // namespace

DWORD GetTickCount(void) {
    if (TestTicksSet) {
        if (TestTicks.empty())
            return 0;
        DWORD value = TestTicks[NextTestTick];
        // The index stops at the last value, which then repeats: ticks 5, 9 read as 5, 9, 9 and so
        // on.
        if (NextTestTick + 1 < TestTicks.size())
            NextTestTick++;
        return value;
    }
    auto elapsed = std::chrono::steady_clock::now() - ClockOrigin;
    // The cast keeps the low 32 bits, so the count wraps to 0 after about 49.7 days.
    return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

void GetLocalTime(LPSYSTEMTIME time) {
    if (TestTimeSet) {
        *time = TestTime;
        return;
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become 2024 and 1.
    time->wYear = (WORD)(local.tm_year + 1900);
    time->wMonth = (WORD)(local.tm_mon + 1);
    time->wDayOfWeek = (WORD)local.tm_wday;
    time->wDay = (WORD)local.tm_mday;
    time->wHour = (WORD)local.tm_hour;
    time->wMinute = (WORD)local.tm_min;
    time->wSecond = (WORD)local.tm_sec;
    // Whole milliseconds, rounded down, from the same reading as the seconds: 987654321 ns gives
    // 987.
    time->wMilliseconds = (WORD)(now.tv_nsec / 1000000);
}

void SetTestTicks(std::initializer_list<DWORD> ticks) {
    TestTicks.assign(ticks.begin(), ticks.end());
    NextTestTick = 0;
    TestTicksSet = true;
}

void SetTestLocalTime(const SYSTEMTIME &time) {
    TestTime = time;
    TestTimeSet = true;
}

// ClockOrigin stays as it was, so real ticks count on from the same reference point.
void UseRealClock(void) {
    TestTicksSet = false;
    TestTimeSet = false;
    TestTicks.clear();
    NextTestTick = 0;
}
