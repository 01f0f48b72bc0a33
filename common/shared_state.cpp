/*
** Definitions of the shared values, with their initial state.
*/
#include "common/shared_state.h"

#include "common/error_text.h"
#include "common/text.h"

#include <cstdlib>
#include <cstring>

ParameterSet CurrentParameters;
char StartDirectory[PathBufferSize];
char JobParameterFile[PathBufferSize];
char BrowseDirectory[PathBufferSize];
char LastDirectory[PathBufferSize];
char OutputNameIdentifier[OutputNameIdentifierSize];
int ActiveDelimiterKind;
int BatchMode;
int BatchErrorCode;
int BatchResult;
int SettingsChanged;
int ParametersPresent;

const char *InitialDirectory(void) {
    const char *home = getenv("HOME");
    return (home != nullptr && home[0] != '\0') ? home : "/";
}

void ResetSharedState(void) {
    memset(&CurrentParameters, 0, sizeof CurrentParameters);
    for (KeySpec &key : CurrentParameters.Keys) {
        key.Type = ' ';
        key.Sequence = ' ';
    }
    memset(StartDirectory, 0, sizeof StartDirectory);
    memset(JobParameterFile, 0, sizeof JobParameterFile);
    memset(BrowseDirectory, 0, sizeof BrowseDirectory);
    memset(LastDirectory, 0, sizeof LastDirectory);
    CopyText(BrowseDirectory, sizeof BrowseDirectory, InitialDirectory(), PathBufferSize);
    CopyText(LastDirectory, sizeof LastDirectory, InitialDirectory(), PathBufferSize);
    memset(OutputNameIdentifier, 0, sizeof OutputNameIdentifier);
    strcpy(OutputNameIdentifier, "Srt");
    ActiveDelimiterKind = DelimitBothCrLf;
    BatchMode = 0;
    BatchErrorCode = 0;
    BatchResult = 0;
    SettingsChanged = 0;
    ParametersPresent = 0;
    ClearErrorText();
}

namespace {
/* The initial values hold from the first instruction of the program on. */
struct InitialState {
    InitialState() { ResetSharedState(); }
} TheInitialState;
} // namespace
