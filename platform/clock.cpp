/*
** The millisecond tick counter of the message loop and the progress line.
** (The engine keeps a clock of its own, engine/seams.h, which its tests set.)
*/
#include "platform/api.h"

#include <chrono>

namespace {

/* Reference point of the tick counter: the first use in this process. */
const std::chrono::steady_clock::time_point ClockOrigin = std::chrono::steady_clock::now();

} // namespace

DWORD GetTickCount(void) {
    auto elapsed = std::chrono::steady_clock::now() - ClockOrigin;
    return (DWORD)std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}
