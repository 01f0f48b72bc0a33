/*
** ResetProcessState: every piece of the application state and the process's
** own, dirtied as a run would leave it, is back at its start value
** afterwards.
*/
#include "app/batch_run.h"
#include "app/main_window.h"
#include "app/pref_dialog.h"
#include "app/process_state.h"
#include "app/sort_dialog.h"
#include "app/validation.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "engine/seams.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool AllZero(const void *data, size_t size) {
    const unsigned char *bytes = (const unsigned char *)data;
    for (size_t i = 0; i < size; i++)
        if (bytes[i] != 0)
            return false;
    return true;
}

TEST(ProcessState, ResetPutsEveryPieceBackToItsStart) {
    setenv("HOME", "/tmp", 1);
    AppState state;
    /* Dirty everything as a run of the program would. */
    strcpy(state.CurrentParameters.InputPath, "in");
    state.CurrentParameters.RecordLength = 12;
    state.CurrentParameters.KeyCount = 2;
    strcpy(state.StartDirectory, "/somewhere");
    strcpy(state.BrowseDirectory, "/else");
    strcpy(state.LastDirectory, "/there");
    strcpy(state.OutputNameIdentifier, "Abc");
    state.ActiveDelimiterKind = 1;
    state.BatchMode = state.BatchErrorCode = state.BatchResult = 1;
    state.SettingsChanged = state.ParametersPresent = 1;
    AppendErrorPlain(state.ErrorText, "left over");
    memset(&state.StagingRecord, 'x', sizeof state.StagingRecord);
    memset(&state.Settings, 'y', sizeof state.Settings);
    strcpy(state.SettingsPath, "/somewhere/Tovel.ini");
    FailEngineAllocation(1);
    SetBatchArgument(state, "sales_b");
    state.VariableRecords = state.InputBrowsed = 1;
    state.FieldsReadBack = 1;
    state.DelimiterEdited = 1;

    ResetProcessState(state);

    EXPECT_EQ(state.CurrentParameters.InputPath[0], '\0');
    EXPECT_EQ(state.CurrentParameters.RecordLength, 0);
    EXPECT_EQ(state.CurrentParameters.KeyCount, 0);
    EXPECT_EQ(state.CurrentParameters.Keys[0].Type, ' ');
    EXPECT_STREQ(state.StartDirectory, "");
    EXPECT_STREQ(state.BrowseDirectory, "/tmp");
    EXPECT_STREQ(state.LastDirectory, "/tmp");
    EXPECT_STREQ(state.OutputNameIdentifier, "Srt");
    EXPECT_EQ(state.ActiveDelimiterKind, 0);
    EXPECT_EQ(state.BatchMode + state.BatchErrorCode + state.BatchResult, 0);
    EXPECT_EQ(state.SettingsChanged + state.ParametersPresent, 0);
    EXPECT_STREQ(state.ErrorText, "");
    EXPECT_TRUE(AllZero(&state.StagingRecord, sizeof state.StagingRecord));
    EXPECT_TRUE(AllZero(&state.Settings, sizeof state.Settings));
    EXPECT_STREQ(state.SettingsPath, "");
    void *block = EngineAllocate(1, 16);
    EXPECT_NE(block, nullptr) << "no allocation failure is left pending";
    free(block);
    EXPECT_TRUE(AllZero(state.BatchArgument, sizeof state.BatchArgument));
    EXPECT_EQ(state.VariableRecords + state.InputBrowsed, 0);
    EXPECT_EQ(state.FieldsReadBack, 0);
    EXPECT_EQ(state.DelimiterEdited, 0);
    /* The Sort Parameter dialog's own memory, the progress window's run and
    ** the main window's font live with their windows, not here: each opening
    ** starts afresh (sort_dialog_test's EachOpeningStartsWithItsOwnMemory). */
}

/* The reset is one assignment of a fresh AppState: whatever a run left in
** any byte of it, a field added later included, the reset leaves the same
** state as a start of the program. */
TEST(ProcessState, ResetLeavesTheSameStateWhateverWasThere) {
    setenv("HOME", "/tmp", 1);
    AppState state;
    ResetAppState(state);
    AppState fresh = state;
    for (int filler : {0x00, 0x5A, 0xFF}) {
        memset(&state, filler, sizeof state);
        ResetAppState(state);
        EXPECT_EQ(memcmp(&state, &fresh, sizeof fresh), 0) << filler;
    }
    EXPECT_STREQ(state.OutputNameIdentifier, "Srt");
    EXPECT_STREQ(state.LastDirectory, "/tmp");
    EXPECT_EQ(state.CurrentParameters.Keys[5].Type, ' ');
}

} // namespace
