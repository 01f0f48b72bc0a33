/*
** The progress line on a terminal's standard error, fed by the engine's
** progress sink.
*/
#include "app/progress_display.h"

#include "engine/run_sort.h"
#include "platform/api.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

/* The state of the one display of the process; Fd is -1 while none is
** active. */
static int Fd = -1;
static uint32_t Delay = DefaultProgressDelay;
static ProgressClock Clock = nullptr;
static uint32_t StartTick = 0;
/* What the line shows now (empty while nothing is shown). */
static char Shown[96];
static size_t ShownLength = 0;

static uint32_t Now(void) {
    return Clock != nullptr ? Clock() : (uint32_t)GetTickCount();
}

/* Write all of size bytes; a terminal that refuses them is given up on,
** since the run itself matters more than its progress line. */
static void WriteAll(const char *bytes, size_t size) {
    while (size > 0) {
        ssize_t written = write(Fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        size -= (size_t)written;
    }
}

static const char *PhaseName(int phase) {
    switch ((SortPhase)phase) {
    case SortPhase::Reading:
        return "reading";
    case SortPhase::Sorting:
        return "sorting";
    case SortPhase::Merging:
        return "merging";
    case SortPhase::Writing:
        return "writing";
    default:
        return "working";
    }
}

void FormatProgressLine(int phase, uint64_t done, uint64_t total, char *line, int size) {
    /* Standard input read to its end: only the bytes so far are known. */
    if (total == ProgressTotalUnknown) {
        snprintf(line, (size_t)size, "tovel: %-7s %" PRIu64 " bytes", PhaseName(phase), done);
        return;
    }
    if (done > total)
        done = total;
    /* An empty phase is as good as finished. */
    unsigned percent = total == 0 ? 100u : (unsigned)(done * 100.0 / (double)total);
    snprintf(line, (size_t)size, "tovel: %-7s %3u%% (%" PRIu64 " of %" PRIu64 ")", PhaseName(phase),
             percent, done, total);
}

static void ShowProgress(int phase, uint64_t done, uint64_t total) {
    if (Fd < 0 || (uint32_t)(Now() - StartTick) < Delay)
        return;
    char line[sizeof Shown];
    FormatProgressLine(phase, done, total, line, sizeof line);
    size_t length = strlen(line);
    if (length == ShownLength && memcmp(line, Shown, length) == 0)
        return;
    /* Back to the start of the line, the new text, and blanks over whatever
    ** the longer old text left behind. */
    char out[2 * sizeof Shown + 1];
    size_t used = 0;
    out[used++] = '\r';
    memcpy(out + used, line, length);
    used += length;
    size_t pad = ShownLength > length ? ShownLength - length : 0;
    memset(out + used, ' ', pad);
    used += pad;
    WriteAll(out, used);
    memcpy(Shown, line, length);
    ShownLength = length;
}

static void ReportToDisplay(void *, SortPhase phase, uint64_t done, uint64_t total) {
    ShowProgress((int)phase, done, total);
}

/* The sink of the one display. */
static const SortProgressSink DisplaySink = {ReportToDisplay, nullptr};

const SortProgressSink *ProgressDisplaySink(void) {
    return Fd >= 0 ? &DisplaySink : nullptr;
}

uint32_t ProgressDelayFromEnvironment(void) {
    const char *text = getenv("TOVEL_PROGRESS_DELAY");
    if (text == nullptr || text[0] == '\0' || strlen(text) > 9)
        return DefaultProgressDelay;
    for (const char *c = text; *c != '\0'; c++) {
        if (*c < '0' || *c > '9')
            return DefaultProgressDelay;
    }
    return (uint32_t)strtoul(text, nullptr, 10);
}

int BeginProgressDisplay(int fd, uint32_t delay, ProgressClock clock) {
    EndProgressDisplay();
    if (fd < 0 || isatty(fd) != 1)
        return 0;
    Fd = fd;
    Delay = delay;
    Clock = clock;
    StartTick = Now();
    ShownLength = 0;
    return 1;
}

void EndProgressDisplay(void) {
    if (Fd < 0)
        return;
    if (ShownLength > 0) {
        /* Blanks over the line, and the cursor back where it began, so the
        ** next output starts on a clean line. */
        char out[sizeof Shown + 2];
        size_t used = 0;
        out[used++] = '\r';
        memset(out + used, ' ', ShownLength);
        used += ShownLength;
        out[used++] = '\r';
        WriteAll(out, used);
    }
    Fd = -1;
    ShownLength = 0;
}

void ResetProgressDisplay(void) {
    EndProgressDisplay();
    Fd = -1;
    Delay = DefaultProgressDelay;
    Clock = nullptr;
    StartTick = 0;
    ShownLength = 0;
}
