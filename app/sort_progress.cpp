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
#include <sys/stat.h>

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

void ShowLatestReport(HWND window, SortWork *work) {
    work->ReportPosted.store(false); /* a newer report posts again */
    char phase[64], count[96];
    int bar = 0;
    FormatSortProgress((SortPhase)work->Phase.load(), work->Done.load(), work->Total.load(),
                       work->Request.RecordLength, work->InputSize, phase, sizeof phase, count,
                       sizeof count, &bar);
    if (!work->Canceling)
        SetDlgItemTextA(window, IDC_PROGRESS_PHASE, phase);
    SetDlgItemTextA(window, IDC_PROGRESS_COUNT, count);
    SendDlgItemMessageA(window, IDC_PROGRESS_BAR, PBM_SETPOS, (WPARAM)bar, 0);
}

void StartWorker(HWND window, SortWork *work) {
    work->Window = window;
    work->Thread = CreateThread(nullptr, 0, SortOnWorker, work, 0, nullptr);
    if (work->Thread == nullptr) {
        /* No thread: the run happens here, with the window up, as before. */
        work->Request.Progress = nullptr;
        SortOnWorker(work);
    }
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
        work->Total.store(1); /* nothing done yet, not an empty phase */
        ShowLatestReport(window, work);
        StartWorker(window, work);
        return TRUE;
    case WM_SORT_PROGRESS:
        ShowLatestReport(window, work);
        return TRUE;
    case WM_SORT_DONE:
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

void FormatSortProgress(SortPhase phase, uint64_t done, uint64_t total, int32_t recordLength,
                        uint64_t inputSize, char *phaseText, int phaseSize, char *countText,
                        int countSize, int *bar) {
    if (done > total)
        done = total;
    /* An empty phase is as good as finished. */
    double part = total == 0 ? 1.0 : (double)done / (double)total;
    *bar = (int)(part * ProgressBarRange);
    snprintf(phaseText, (size_t)phaseSize, "%s", PhaseText(phase));
    /* The engine counts its own units of work (groups, blocks, chunks); the
    ** user counts records: of fixed length they follow from the input's
    ** size, and so do the bytes of text lines being read. */
    if (recordLength > 0) {
        uint64_t records = inputSize / (uint64_t)recordLength;
        uint64_t shown = done == total ? records : (uint64_t)(part * (double)records);
        snprintf(countText, (size_t)countSize, "%" PRIu64 " of %" PRIu64 " records", shown,
                 records);
    } else if (phase == SortPhase::Reading) {
        uint64_t shown = done == total ? inputSize : (uint64_t)(part * (double)inputSize);
        snprintf(countText, (size_t)countSize, "%" PRIu64 " of %" PRIu64 " bytes", shown,
                 inputSize);
    } else {
        snprintf(countText, (size_t)countSize, "%u%% of the lines", (unsigned)(part * 100.0));
    }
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
