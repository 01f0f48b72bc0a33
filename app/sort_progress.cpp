/*
** The progress window and the worker thread of a sort from the Sort
** Parameter dialog. The worker runs the engine and touches no window: its
** progress sink keeps the latest report in atomics and posts one message
** for the window to read it, and its end is one more message. Cancel sets
** the request's cancel flag; the engine then stops soon, removes its
** temporary file and leaves an earlier output as it was.
*/
#include "app/sort_progress.h"

#include "app/sort_request.h"
#include "common/sort_parameter_record.h"
#include "resources/ids.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* Posted by the worker: a report waits to be read; the run has ended. */
constexpr UINT WM_SORT_PROGRESS = WM_APP + 1;
constexpr UINT WM_SORT_DONE = WM_APP + 2;

/* One run, owned by RunSortWithProgressWindow. */
struct SortWork {
    SortRequest Request;
    SortProgressSink Sink = {};
    std::atomic<bool> Cancel{false};
    /* The latest report, written by the worker, read by the window thread;
    ** ReportPosted is set while a WM_SORT_PROGRESS is on its way. */
    std::atomic<int> Phase{(int)SortPhase::Reading};
    std::atomic<uint64_t> Done{0};
    std::atomic<uint64_t> Total{0};
    std::atomic<bool> ReportPosted{false};
    uint64_t InputSize = 0;
    /* Set before the worker starts; the worker only posts to it. */
    HWND Window = nullptr;
    HANDLE Thread = nullptr;
    /* What the window shows, on the window thread; the run's start. */
    SortProgressView View;
    DWORD StartTick = 0;
    /* The ticker posts a report now and then, so that the time moves on
    ** while the engine is quiet; it ends when Ended is set. */
    HANDLE Ticker = nullptr;
    std::atomic<bool> Ended{false};
    /* Written by whoever ran the sort before WM_SORT_DONE is posted; read
    ** once the worker has been waited for. */
    SortOutcome Outcome;
    bool Ran = false;
    bool Canceling = false;
};

/* A test seam, the one value here that outlives a run. */
std::atomic<SortProgressProbe> Probe{nullptr};

void ReportToWindow(void *context, SortPhase phase, uint64_t done, uint64_t total) {
    auto *work = static_cast<SortWork *>(context);
    work->Done.store(done);
    work->Total.store(total);
    work->Phase.store((int)phase);
    /* One message at a time: the window reads the latest report. */
    if (!work->ReportPosted.exchange(true))
        PostMessageA(work->Window, WM_SORT_PROGRESS, 0, 0);
    if (SortProgressProbe probe = Probe.load())
        probe(phase, done, total, &work->Cancel);
}

/* How often the ticker asks the window to show the time again. */
constexpr int TickMilliseconds = 500;

DWORD TickWhileRunning(LPVOID parameter) {
    auto *work = static_cast<SortWork *>(parameter);
    while (!work->Ended.load()) {
        for (int slept = 0; slept < TickMilliseconds && !work->Ended.load(); slept += 50)
            usleep(50 * 1000);
        if (!work->Ended.load() && !work->ReportPosted.exchange(true))
            PostMessageA(work->Window, WM_SORT_PROGRESS, 0, 0);
    }
    return 0;
}

void StopTicker(SortWork *work) {
    work->Ended.store(true);
    if (work->Ticker != nullptr) {
        WaitForSingleObject(work->Ticker, INFINITE);
        CloseHandle(work->Ticker);
        work->Ticker = nullptr;
    }
}

DWORD SortOnWorker(LPVOID parameter) {
    auto *work = static_cast<SortWork *>(parameter);
    work->Outcome = RunSort(work->Request);
    work->Ran = true;
    PostMessageA(work->Window, WM_SORT_DONE, 0, 0);
    return 0;
}

/* Centred over the Sort Parameter dialog, where it is now. */
void PlaceOverOwner(HWND window) {
    RECT owner, own;
    if (!GetWindowRect(GetParent(window), &owner) || !GetWindowRect(window, &own))
        return;
    int width = own.right - own.left, height = own.bottom - own.top;
    SetWindowPos(window, HWND_NOTOPMOST, owner.left + (owner.right - owner.left - width) / 2,
                 owner.top + (owner.bottom - owner.top - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER);
}

/* A text set only when it changed, so that the window does not flicker. */
void SetTextIfNew(HWND window, int id, const char *text) {
    char shown[128] = "";
    GetDlgItemTextA(window, id, shown, sizeof shown);
    if (strcmp(shown, text) != 0)
        SetDlgItemTextA(window, id, text);
}

void ShowLatestReport(HWND window, SortWork *work) {
    work->ReportPosted.store(false); /* a newer report posts again */
    SortProgressTexts texts;
    AdvanceSortProgress(work->View, (SortPhase)work->Phase.load(), work->Done.load(),
                        work->Total.load(), work->Request.RecordLength, work->InputSize,
                        (uint32_t)(GetTickCount() - work->StartTick), &texts);
    if (!work->Canceling)
        SetTextIfNew(window, IDC_PROGRESS_PHASE, texts.Phase);
    SetTextIfNew(window, IDC_PROGRESS_COUNT, texts.Count);
    SetTextIfNew(window, IDC_PROGRESS_TIME, texts.Time);
    SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETPOS, (WPARAM)texts.Bar, 0);
}

void StartWorker(HWND window, SortWork *work) {
    work->Window = window;
    work->Thread = CreateThread(nullptr, 0, SortOnWorker, work, 0, nullptr);
    if (work->Thread == nullptr) {
        /* No thread: the run happens here, with the window up, as before. */
        work->Request.Progress = nullptr;
        SortOnWorker(work);
        return;
    }
    /* Without a ticker the time moves only with the engine's reports. */
    work->Ticker = CreateThread(nullptr, 0, TickWhileRunning, work, 0, nullptr);
}

/* The run comes as DialogBoxParamA's parameter and is kept in the window's
** DWLP_USER. */
INT_PTR SortProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(window, DWLP_USER, lParam);
    auto *work = reinterpret_cast<SortWork *>(GetWindowLongPtrA(window, DWLP_USER));
    if (work == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        PlaceOverOwner(window);
        SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, ProgressBarRange);
        work->StartTick = GetTickCount();
        work->Total.store(1); /* nothing done yet, not an empty phase */
        ShowLatestReport(window, work);
        StartWorker(window, work);
        return TRUE;
    case WM_SORT_PROGRESS:
        ShowLatestReport(window, work);
        return TRUE;
    case WM_SORT_DONE:
        StopTicker(work);
        if (work->Thread != nullptr) {
            WaitForSingleObject(work->Thread, INFINITE);
            CloseHandle(work->Thread);
            work->Thread = nullptr;
        }
        EndDialog(window, 0);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) != IDC_PROGRESS_CANCEL)
            return FALSE;
        if (!work->Canceling) {
            work->Canceling = true;
            work->Cancel.store(true);
            SetDlgItemTextA(window, IDC_PROGRESS_PHASE, "Canceling...");
            EnableWindow(GetDlgItem(window, IDC_PROGRESS_CANCEL), FALSE);
            SetFocus(window);
        }
        return TRUE;
    }
    return FALSE;
}

const char *PhaseText(SortPhase phase) {
    switch (phase) {
    case SortPhase::Reading:
        return "Reading the input...";
    case SortPhase::Sorting:
        return "Sorting...";
    case SortPhase::Merging:
        return "Merging...";
    case SortPhase::Writing:
        return "Writing the output...";
    }
    return "Working...";
}

} // namespace

void GroupDigits(uint64_t value, char *text, size_t size) {
    char digits[24];
    int n = snprintf(digits, sizeof digits, "%" PRIu64, value);
    char grouped[32];
    int used = 0;
    for (int i = 0; i < n; i++) {
        if (i > 0 && (n - i) % 3 == 0)
            grouped[used++] = ',';
        grouped[used++] = digits[i];
    }
    grouped[used] = '\0';
    snprintf(text, size, "%s", grouped);
}

void FormatDuration(uint64_t seconds, char *text, size_t size) {
    uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0)
        snprintf(text, size, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, hours, minutes, rest);
    else
        snprintf(text, size, "%" PRIu64 ":%02" PRIu64, minutes, rest);
}

namespace {

/* The phase's place in PhaseStart: 0 for reading, 3 for writing. */
int PhaseIndex(SortPhase phase) {
    int index = (int)phase - (int)SortPhase::Reading;
    return index < 0 ? 0 : index > 3 ? 3 : index;
}

/* "done of all" of the phase: records for fixed-length records, bytes
** while text lines are read, else the part of the lines. Never less than
** the phase showed before. */
void PhaseCountText(SortProgressView &view, SortPhase phase, double part, bool finished,
                    int32_t recordLength, uint64_t inputSize, char *text, size_t size) {
    bool bytes = recordLength <= 0 && phase == SortPhase::Reading;
    uint64_t all = recordLength > 0 ? inputSize / (uint64_t)recordLength : bytes ? inputSize : 100;
    uint64_t shown = finished ? all : (uint64_t)(part * (double)all);
    if ((int)phase == view.Phase && shown < view.PhaseCount)
        shown = view.PhaseCount;
    view.Phase = (int)phase;
    view.PhaseCount = shown;
    if (recordLength <= 0 && !bytes) {
        snprintf(text, size, "%" PRIu64 "%% of the lines", shown);
        return;
    }
    char done[32], total[32];
    GroupDigits(shown, done, sizeof done);
    GroupDigits(all, total, sizeof total);
    snprintf(text, size, "%s of %s %s", done, total, bytes ? "bytes" : "records");
}

/* "45% done, 0:12 elapsed", with the time left once the run is steady. */
void TimeText(int bar, uint32_t elapsed, char *text, size_t size) {
    char spent[24];
    FormatDuration(elapsed / 1000, spent, sizeof spent);
    int percent = bar * 100 / ProgressBarRange;
    if (elapsed < SteadyAfterMilliseconds || bar < SteadyAfterBar || bar >= ProgressBarRange) {
        snprintf(text, size, "%d%% done, %s elapsed", percent, spent);
        return;
    }
    uint64_t left =
        ((uint64_t)elapsed * (uint64_t)(ProgressBarRange - bar) / (uint64_t)bar + 999) / 1000;
    char remaining[24];
    FormatDuration(left, remaining, sizeof remaining);
    snprintf(text, size, "%d%% done, %s elapsed, about %s left", percent, spent, remaining);
}

} // namespace

void AdvanceSortProgress(SortProgressView &view, SortPhase phase, uint64_t done, uint64_t total,
                         int32_t recordLength, uint64_t inputSize, uint32_t elapsed,
                         SortProgressTexts *texts) {
    if (done > total)
        done = total;
    /* An empty phase is as good as finished. */
    bool finished = done == total;
    double part = total == 0 ? 1.0 : (double)done / (double)total;
    int index = PhaseIndex(phase);
    int bar = PhaseStart[index] + (int)(part * (PhaseStart[index + 1] - PhaseStart[index]));
    /* A phase that comes again, or a sub-step that starts its count anew,
    ** never takes the bar back. */
    if (bar > view.Bar)
        view.Bar = bar;
    snprintf(texts->Phase, sizeof texts->Phase, "%s", PhaseText(phase));
    PhaseCountText(view, phase, part, finished, recordLength, inputSize, texts->Count,
                   sizeof texts->Count);
    TimeText(view.Bar, elapsed, texts->Time, sizeof texts->Time);
    texts->Bar = view.Bar;
}

void SetSortProgressProbe(SortProgressProbe probe) {
    Probe.store(probe);
}

SortStatus RunSortWithProgressWindow(AppState &state, HWND owner) {
    SortWork work;
    work.Request = StagedSortRequest(state);
    work.Sink = SortProgressSink{ReportToWindow, &work};
    work.Request.Progress = &work.Sink;
    work.Request.Cancel = &work.Cancel;
    struct stat input;
    if (stat(work.Request.InputPath.c_str(), &input) == 0 && S_ISREG(input.st_mode))
        work.InputSize = (uint64_t)input.st_size;

    DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_SORT_PROGRESS), owner, SortProgressProc,
                    reinterpret_cast<LPARAM>(&work));
    StopTicker(&work);
    if (work.Thread != nullptr) {
        /* The window went before the run ended (the program is closing):
        ** the run is stopped and waited for, never left running unowned. */
        work.Cancel.store(true);
        WaitForSingleObject(work.Thread, INFINITE);
        CloseHandle(work.Thread);
        work.Thread = nullptr;
    }
    if (!work.Ran) {
        /* No window could be made: the run happens here without one. */
        work.Request.Progress = nullptr;
        work.Outcome = RunSort(work.Request);
    }
    TakeSortOutcome(state, work.Outcome);
    return work.Outcome.Status;
}
