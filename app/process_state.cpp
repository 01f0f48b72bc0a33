/*
** ResetProcessState: each subsystem's state put back to what a fresh start
** of the program finds. A subsystem that gains process-wide state gives it a
** reset of its own and it is called from here.
*/
#include "app/process_state.h"

#include "app/batch_run.h"
#include "app/main_window.h"
#include "app/progress_display.h"
#include "app/sort_dialog.h"
#include "common/shared_state.h"
#include "engine/seams.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"

#include <cstring>

/* The engine keeps every run's state in the run; beside it there is only a
** pending allocation failure of a test. */
static void ResetEngineJob(void) {
    FailEngineAllocation(0);
}

void ResetProcessState(AppState &state) {
    ResetAppState(state); /* settings, staging record and the dialogs' memory included */
    ResetEngineJob();
    ResetSortDialogState();
    ResetMainWindowState();
    ResetProgressDisplay();
}
