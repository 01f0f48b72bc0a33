/*
** ResetProcessState: every piece of process-wide state, dirtied as a run
** would leave it, is back at its start value afterwards.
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
    /* Dirty everything as a run of the program would. */
    strcpy(CurrentParameters.InputPath, "in");
    CurrentParameters.RecordLength = 12;
    CurrentParameters.KeyCount = 2;
    strcpy(StartDirectory, "/somewhere");
    strcpy(BrowseDirectory, "/else");
    strcpy(LastDirectory, "/there");
    strcpy(OutputNameIdentifier, "Abc");
    ActiveDelimiterKind = 1;
    BatchMode = BatchErrorCode = BatchResult = 1;
    SettingsChanged = ParametersPresent = 1;
    AppendErrorPlain("left over");
    memset(&StagingRecord, 'x', sizeof StagingRecord);
    memset(&Settings, 'y', sizeof Settings);
    strcpy(SettingsPath, "/somewhere/Tovel.ini");
    FailEngineAllocation(1);
    SetBatchArgument(TheAppState, "sales_b");
    VariableRecords = InputBrowsed = 1;
    ValidateOnly = FieldsReadBack = TitleEditOpen = 1;
    strcpy(SelectedIdentifier, "sales_a");
    DelimiterEdited = 1;
    MainWindow = (HWND)(intptr_t)0x40;
    ProgramInstance = (HINSTANCE)(intptr_t)0x80;
    TitleFont.lfHeight = 48;

    ResetProcessState();

    EXPECT_EQ(CurrentParameters.InputPath[0], '\0');
    EXPECT_EQ(CurrentParameters.RecordLength, 0);
    EXPECT_EQ(CurrentParameters.KeyCount, 0);
    EXPECT_EQ(CurrentParameters.Keys[0].Type, ' ');
    EXPECT_STREQ(StartDirectory, "");
    EXPECT_STREQ(BrowseDirectory, "/tmp");
    EXPECT_STREQ(LastDirectory, "/tmp");
    EXPECT_STREQ(OutputNameIdentifier, "Srt");
    EXPECT_EQ(ActiveDelimiterKind, 0);
    EXPECT_EQ(BatchMode + BatchErrorCode + BatchResult, 0);
    EXPECT_EQ(SettingsChanged + ParametersPresent, 0);
    EXPECT_STREQ(ErrorText, "");
    EXPECT_TRUE(AllZero(&StagingRecord, sizeof StagingRecord));
    EXPECT_TRUE(AllZero(&Settings, sizeof Settings));
    EXPECT_STREQ(SettingsPath, "");
    void *block = EngineAllocate(1, 16);
    EXPECT_NE(block, nullptr) << "no allocation failure is left pending";
    free(block);
    EXPECT_TRUE(AllZero(TheAppState.BatchArgument, sizeof TheAppState.BatchArgument));
    EXPECT_EQ(VariableRecords + InputBrowsed, 0);
    EXPECT_EQ(ValidateOnly + FieldsReadBack + TitleEditOpen, 0);
    EXPECT_STREQ(SelectedIdentifier, "");
    EXPECT_EQ(DelimiterEdited, 0);
    EXPECT_EQ(MainWindow, nullptr);
    EXPECT_EQ(ProgramInstance, nullptr);
    EXPECT_TRUE(AllZero(&TitleFont, sizeof TitleFont));
}

/* The reset is one assignment of a fresh AppState: whatever a run left in
** any byte of it, a field added later included, the reset leaves the same
** state as a start of the program. */
TEST(ProcessState, ResetLeavesTheSameStateWhateverWasThere) {
    setenv("HOME", "/tmp", 1);
    ResetSharedState();
    AppState fresh = TheAppState;
    for (int filler : {0x00, 0x5A, 0xFF}) {
        memset(&TheAppState, filler, sizeof TheAppState);
        ResetSharedState();
        EXPECT_EQ(memcmp(&TheAppState, &fresh, sizeof fresh), 0) << filler;
    }
    EXPECT_STREQ(OutputNameIdentifier, "Srt");
    EXPECT_STREQ(LastDirectory, "/tmp");
    EXPECT_EQ(CurrentParameters.Keys[5].Type, ' ');
}

} // namespace
