/*
** The shell's progress line: while a sort runs from the command line and
** standard error is a terminal, one line on it tells which phase is running
** and how far it is. It appears only once a run has taken longer than a
** delay (a second by default), is rewritten in place and is wiped when the
** run ends, so a quick run shows nothing and a redirected standard error
** never receives a byte of it.
*/
#ifndef TOVEL_APP_PROGRESS_DISPLAY_H
#define TOVEL_APP_PROGRESS_DISPLAY_H

#include "engine/run_sort.h"

#include <cstdint>

/* Milliseconds since some fixed moment. */
typedef uint32_t (*ProgressClock)(void);

/* How long a run goes before the line appears, unless TOVEL_PROGRESS_DELAY
** (milliseconds, decimal digits only) says otherwise. */
constexpr uint32_t DefaultProgressDelay = 1000;

/* The delay to use: TOVEL_PROGRESS_DELAY when it holds a plain decimal
** number, else DefaultProgressDelay. */
uint32_t ProgressDelayFromEnvironment(void);

/* Begin a run's display on descriptor fd: when fd is a terminal the display
** becomes active and its line shows up once delay milliseconds of clock
** (GetTickCount when null) have gone by. On anything else nothing happens.
** Returns 1 when the display is active, else 0. */
int BeginProgressDisplay(int fd, uint32_t delay, ProgressClock clock);

/* The progress sink to give the run: the active display's, or null when no
** display is active. */
const SortProgressSink *ProgressDisplaySink(void);

/* End the run's display: wipe the line if it was shown. Harmless when no
** display is active. */
void EndProgressDisplay(void);

/* The text of the line for one report, without the carriage return, e.g.
** "tovel: sorting   45% (450000 of 1000000)". */
void FormatProgressLine(int phase, uint64_t done, uint64_t total, char *line, int size);

/* Back to no display (start-up and tests). */
void ResetProgressDisplay(void);

#endif
