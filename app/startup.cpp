/*
** WinMain: the program's start-up. It makes the run's application state,
** takes the start directory, reads the settings and the last-used
** parameters, and runs the batch job of the entry it is given. A batch job
** that sorts ends the program at once, with nothing shown.
*/
#include "app/startup.h"

#include "app/batch_run.h"
#include "app/display_check.h"
#include "app/error_sink.h"
#include "app/main_window.h"
#include "app/process_state.h"
#include "app/progress_display.h"
#include "app/shell_reasons.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/resource.h"
#include "platform/view.h"
#include "platform/view_interface.h"
#include "resources/resources.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

#ifdef TOVEL_GUI
const char NoWindowMessage[] =
    "tovel: the window needs a display (set DISPLAY or WAYLAND_DISPLAY) and a build with the "
    "Qt view; to run a saved sort without it: cd DIR && tovel ENTRY, for example tovel sales_b\n";
#else
const char NoWindowMessage[] =
    "tovel: this build has no window (it was built without the Qt view); run a saved sort "
    "with cd DIR && tovel ENTRY, or sort a file with tovel --sort (see tovel --help)\n";
#endif

void (*OpenWindowSystem)(void) = nullptr;

const char NoStartDirectoryMessage[] =
    "tovel: the current directory cannot be found (was it removed?); start tovel in the "
    "directory that holds its parameter files\n";

/* After the batch error box on standard error: the shell's reason lines for
** what it names. */
static void ShowBatchReasons(const AppState &state) {
    ReasonContext context;
    const SortParameterRecord &job = state.StagingRecord;
    context.Input.assign(job.InputPath, strnlen(job.InputPath, sizeof job.InputPath));
    context.Output.assign(job.OutputPath, strnlen(job.OutputPath, sizeof job.OutputPath));
    context.BatchArgument.assign(state.BatchArgument,
                                 strnlen(state.BatchArgument, sizeof state.BatchArgument));
    context.BatchFile.assign(state.BatchFileName,
                             strnlen(state.BatchFileName, sizeof state.BatchFileName));
    const std::string errorText(state.ErrorText, strnlen(state.ErrorText, sizeof state.ErrorText));
    fputs(ReasonLines(errorText, context).c_str(), stderr);
}

/* Where no window can be shown, the program ends here: a failed batch run
** writes its error box to standard error and a start without an argument
** says how to run a saved sort. Both are failures. */
static int EndWithoutWindow(AppState &state) {
    if (state.BatchMode == 1 && state.BatchResult > 0) {
        ShowMessage(nullptr, state.ErrorText, BatchErrorTitle);
        ShowBatchReasons(state);
        state.BatchMode = 0;
        state.BatchResult = 0;
        return 1;
    }
    fputs(NoWindowLine().c_str(), stderr);
    return 1;
}

int ReadStartDirectory(AppState &state) {
    DWORD startLength = GetCurrentDirectoryA(sizeof state.StartDirectory, state.StartDirectory);
    if (startLength == 0) {
        /* Without a start directory "Tovel.ini" and "spt.spt" would be read
        ** and written in the root directory. */
        fputs(NoStartDirectoryMessage, stderr);
        return 1;
    }
    if (startLength >= sizeof state.StartDirectory) {
        /* A start directory that does not fit would put every file elsewhere. */
        fputs("tovel: the current directory's path is too long (255 characters at most)\n", stderr);
        return 1;
    }
    return 0;
}

/* The batch run, with the progress line on standard error while it sorts. */
static int RunBatchShowingProgress(AppState &state) {
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    int result = RunBatch(state);
    EndProgressDisplay();
    return result;
}

/* The whole run of the program on the state WinMain owns. */
static int RunProgram(AppState &state, HINSTANCE instance, LPSTR commandLine, int showCommand) {
    ResetProcessState(state);
    state.ActiveDelimiterKind = DelimitBothCrLf;
    ClearParameters(state);
    memset(&state.StagingRecord, 0, sizeof state.StagingRecord);
    memset(&state.Settings, 0, sizeof state.Settings);
    SetResources(ProgramResources());

    if (ReadStartDirectory(state) != 0)
        return 1;
    LoadSettings(state);
    SetDefaultKeyTitles(state.StagingRecord);
    LoadLastUsedParameters(state);

    /* A failed batch run ends the program with exit code 1 once the window is
    ** closed; the flags themselves are cleared when its box is shown. */
    int batchFailed = 0;
    if (commandLine != nullptr) {
        state.BatchMode = 1;
        SetBatchArgument(state, commandLine);
        if (RunBatchShowingProgress(state) == 0)
            return 0;
        batchFailed = 1;
    }

    /* Only now may the window system be opened: a batch run that sorted
    ** never needs it. */
    if (OpenWindowSystem != nullptr)
        OpenWindowSystem();
    if (!CurrentView()->CanCreateWindows())
        return EndWithoutWindow(state);

    /* A class or window that cannot be made ends the program without a word. */
    if (RegisterMainClass(instance) == 0)
        return batchFailed;
    if (CreateMainWindow(state, instance, showCommand) == 0)
        return batchFailed;

    MSG message;
    memset(&message, 0, sizeof message);
    /* -1 (a bad argument) ends the loop as WM_QUIT does, never spins. */
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return batchFailed ? 1 : (int)message.wParam;
}

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
    (void)previousInstance;
    /* The one application state of this run: everything below works on it,
    ** and the windows and dialogs reach it through their window data. Made
    ** once, on the heap, and freed when the run is over. */
    std::unique_ptr<AppState> state(new AppState());
    return RunProgram(*state, instance, commandLine, showCommand);
}
