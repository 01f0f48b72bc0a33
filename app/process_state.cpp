/*
** ResetProcessState: the application state and the few values of the process
** itself put back to what a fresh start of the program finds.
*/
#include "app/process_state.h"

#include "app/progress_display.h"
#include "common/shared_state.h"
#include "engine/seams.h"

/* The engine keeps every run's state in the run; beside it there is only a
** pending allocation failure of a test. */
static void ResetEngineJob(void) {
    FailEngineAllocation(0);
}

void ResetProcessState(AppState &state) {
    ResetAppState(state); /* settings, staging record and the dialogs' memory included */
    ResetEngineJob();
    ResetProgressDisplay();
}
