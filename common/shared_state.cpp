/*
** The initial state of an AppState.
*/
#include "common/shared_state.h"

#include "common/text.h"

#include <cstdlib>
#include <cstring>

const char *InitialDirectory(void) {
    const char *home = getenv("HOME");
    // An empty HOME counts as unset too. The result can point into the environment, so
    // ResetAppState copies it.
    return (home != nullptr && home[0] != '\0') ? home : "/";
}

void ResetAppState(AppState &state) {
    state = AppState{};
    for (KeySpec &key : state.CurrentParameters.Keys) {
        key.Type = ' ';
        key.Sequence = ' ';
    }
    // A HOME of 300 characters is cut to its first 255, which leaves the last byte for the zero.
    CopyText(state.BrowseDirectory, sizeof state.BrowseDirectory, InitialDirectory(),
             PathBufferSize);
    CopyText(state.LastDirectory, sizeof state.LastDirectory, InitialDirectory(), PathBufferSize);
    strcpy(state.OutputNameIdentifier, "Srt");
    state.ActiveDelimiterKind = DelimitBothCrLf;
}
