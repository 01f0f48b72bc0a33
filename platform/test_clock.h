/*
** A tick counter that tests can set, so that the window's timings are
** reproducible. Production code never calls these.
*/
#ifndef TOVEL_PLATFORM_TEST_CLOCK_H
#define TOVEL_PLATFORM_TEST_CLOCK_H

#include "platform/api.h"

#include <cstddef>
#include <initializer_list>

/* From now on GetTickCount returns these values one per call, in order; once
** they are used up it keeps returning the last one. */
void SetTestTicks(std::initializer_list<DWORD> ticks);
/* Back to the real clocks. */
void UseRealClock(void);

#endif
