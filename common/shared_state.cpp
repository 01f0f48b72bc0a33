/*
** The one AppState, the names that reach into it, and its initial state.
*/
#include "common/shared_state.h"

#include "common/text.h"

#include <cstdlib>
#include <cstring>

AppState TheAppState;

SettingsRecord &Settings = TheAppState.Settings;
char (&SettingsPath)[SettingsPathSize] = TheAppState.SettingsPath;
ParameterSet &CurrentParameters = TheAppState.CurrentParameters;
int &ParametersPresent = TheAppState.ParametersPresent;
SortParameterRecord &StagingRecord = TheAppState.StagingRecord;
char (&StartDirectory)[PathBufferSize] = TheAppState.StartDirectory;
char (&JobParameterFile)[PathBufferSize] = TheAppState.JobParameterFile;
char (&BrowseDirectory)[PathBufferSize] = TheAppState.BrowseDirectory;
char (&LastDirectory)[PathBufferSize] = TheAppState.LastDirectory;
char (&OutputNameIdentifier)[OutputNameIdentifierSize] = TheAppState.OutputNameIdentifier;
int &ActiveDelimiterKind = TheAppState.ActiveDelimiterKind;
int &BatchMode = TheAppState.BatchMode;
int &BatchErrorCode = TheAppState.BatchErrorCode;
int &BatchResult = TheAppState.BatchResult;
int &SettingsChanged = TheAppState.SettingsChanged;
char (&ErrorText)[ErrorTextSize] = TheAppState.ErrorText;

const char *InitialDirectory(void) {
    const char *home = getenv("HOME");
    return (home != nullptr && home[0] != '\0') ? home : "/";
}

void ResetSharedState(void) {
    TheAppState = AppState{};
    for (KeySpec &key : TheAppState.CurrentParameters.Keys) {
        key.Type = ' ';
        key.Sequence = ' ';
    }
    CopyText(TheAppState.BrowseDirectory, sizeof TheAppState.BrowseDirectory, InitialDirectory(),
             PathBufferSize);
    CopyText(TheAppState.LastDirectory, sizeof TheAppState.LastDirectory, InitialDirectory(),
             PathBufferSize);
    strcpy(TheAppState.OutputNameIdentifier, "Srt");
    TheAppState.ActiveDelimiterKind = DelimitBothCrLf;
}

namespace {
/* The initial values hold from the first instruction of the program on. */
struct InitialState {
    InitialState() { ResetSharedState(); }
} TheInitialState;
} // namespace
