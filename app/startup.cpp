/*
** WinMain: the program's start-up. It clears the shared state, takes the start
** directory, reads the settings and the last-used parameters, and runs the
** batch job that the command line names. A batch job that sorts ends the
** program at once, with nothing shown.
*/
#include "app/startup.h"

#include "app/batch_run.h"
#include "app/display_check.h"
#include "app/main_window.h"
#include "app/process_state.h"
#include "app/progress_display.h"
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
#include <unistd.h>

const char NoWindowMessage[] =
    "tovel: the window needs a display (set DISPLAY or WAYLAND_DISPLAY) and a build with the "
    "Qt view; to run a saved sort without it: cd DIR && tovel ENTRY, for example tovel sales_b\n";

void (*OpenWindowSystem)(void) = nullptr;

const char NoStartDirectoryMessage[] =
    "tovel: the current directory cannot be found (was it removed?); start tovel in the "
    "directory that holds its parameter files\n";

/* Where no window can be shown (the console view), the program ends here: a failed batch run
** shows its error box (on standard error with the console view) and a start
** without an argument says how to run a saved sort. Both are failures. */
static int EndWithoutWindow(void) {
    if (BatchMode == 1 && BatchResult > 0) {
        MessageBoxA(nullptr, ErrorText, BatchErrorTitle, MB_OK);
        BatchMode = 0;
        BatchResult = 0;
        return 1;
    }
    fputs(NoWindowLine().c_str(), stderr);
    return 1;
}

int ReadStartDirectory(void) {
    DWORD startLength = GetCurrentDirectoryA(sizeof StartDirectory, StartDirectory);
    if (startLength == 0) {
        /* Without a start directory "Tovel.ini" and "spt.spt" would be read
        ** and written in the root directory. */
        fputs(NoStartDirectoryMessage, stderr);
        return 1;
    }
    if (startLength >= sizeof StartDirectory) {
        /* A start directory that does not fit would put every file elsewhere. */
        fputs("tovel: the current directory's path is too long (255 characters at most)\n", stderr);
        return 1;
    }
    return 0;
}

/* The batch run, with the progress line on standard error while it sorts. */
static int RunBatchShowingProgress(void) {
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    int result = RunBatch(TheAppState);
    EndProgressDisplay();
    return result;
}

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
    (void)previousInstance;

    ResetProcessState();
    ActiveDelimiterKind = DelimitBothCrLf;
    ClearParameters(TheAppState);
    memset(&StagingRecord, 0, sizeof StagingRecord);
    memset(&Settings, 0, sizeof Settings);
    SetResources(ProgramResources());

    if (ReadStartDirectory() != 0)
        return 1;
    LoadSettings(TheAppState);
    SetDefaultKeyTitles();
    LoadLastUsedParameters(TheAppState);

    /* A failed batch run ends the program with exit code 1 once the window is
    ** closed; the flags themselves are cleared when its box is shown. */
    int batchFailed = 0;
    if (commandLine != nullptr && commandLine[0] != '\0') {
        BatchMode = 1;
        SetBatchArgument(TheAppState, commandLine);
        if (RunBatchShowingProgress() == 0)
            return 0;
        batchFailed = 1;
    }

    /* Only now may the window system be opened: a batch run that sorted
    ** never needs it. */
    if (OpenWindowSystem != nullptr)
        OpenWindowSystem();
    if (!CurrentView()->CanCreateWindows())
        return EndWithoutWindow();

    /* A class or window that cannot be made ends the program without a word. */
    if (RegisterMainClass(instance) == 0)
        return batchFailed;
    if (CreateMainWindow(instance, showCommand) == 0)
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
