/*
** Fuzz target: the settings loader. The input is the whole of "Tovel.ini"
** (no input: no file). After LoadSettings every text is terminated, a file of
** ours is taken byte for byte (a directory that lost its end aside), anything
** else gives the defaults, the kind in force is one the engine knows, and the
** file is never changed by reading it. What SaveSettings writes reads back
** as the same record.
*/
#include "fuzz/fuzz_target.h"

#include "common/shared_state.h"
#include "params/settings_file.h"

#include <cstdlib>
#include <cstring>

/* The application state the target works on, put back to its start for
** every input. */
static AppState state;

// Room for a whole 302-byte record and several hundred bytes after it, so files longer than the
// record are tried too.
const size_t FuzzMaxInputSize = 1024;

// Serves both as HOME and as the directory in DefaultRecord, so the loader's fallback can be
// predicted.
static const char Home[] = "/home/fuzz";

// Each seed after the valid record departs from it in one respect, so mutations start close to
// each branch of the loader's checks.
std::vector<std::string> FuzzSeeds(void) {
    // The zero fill ends the directory text, which is copied without its terminator, and leaves
    // the field at 270 zero.
    std::string valid(302, '\0');
    memcpy(&valid[0], "tvp", 3);
    memcpy(&valid[4], "/srv/browse", 11);
    memcpy(&valid[258], "ABCD", 4);
    FuzzPutInt32(valid, 262, 1);
    FuzzPutInt32(valid, 266, 1);
    FuzzPutInt32(valid, 274, 10);
    FuzzPutInt32(valid, 278, 400);
    FuzzPutInt32(valid, 282, 20);
    FuzzPutInt32(valid, 286, 600);
    FuzzPutInt32(valid, 290, 1);
    FuzzPutInt32(valid, 294, 1);
    FuzzPutInt32(valid, 298, 1);

    // All 254 bytes from 4 to 257 are filled, so no terminator is left before the identifier at
    // 258.
    std::string fullDirectory = valid;
    memset(&fullDirectory[4], 'd', 254);
    std::string shortIdentifier = valid;
    memcpy(&shortIdentifier[258], "X\0\0\0", 4);
    // 7 lies outside the known kinds 0 to 2.
    std::string foreignKind = valid;
    FuzzPutInt32(foreignKind, 294, 7);
    std::string badMagic = valid;
    badMagic[3] = 'x';
    // 342 bytes, of which only the first 302 count as the record.
    std::string longer = valid + std::string(40, 'z');
    return {"",          valid,    fullDirectory, shortIdentifier,
            foreignKind, badMagic, longer,        valid.substr(0, 301),
            "tvp"};
}

/* The record of a first start, as bytes. */
static std::string DefaultRecord(void) {
    std::string record(302, '\0');
    memcpy(&record[0], "tvp", 3);
    memcpy(&record[4], Home, strlen(Home));
    memcpy(&record[258], "Srt", 3);
    FuzzPutInt32(record, 294, DefaultDelimiterKind);
    return record;
}

// The comparisons take in the length as well, so a Settings of any size but 302 bytes fails them.
static std::string SettingsBytes(void) {
    return std::string((const char *)&state.Settings, sizeof state.Settings);
}

// Must run before the checks that compare these texts as C strings, since those read on to a
// terminator.
static void CheckTextsTerminated(void) {
    FUZZ_CHECK(memchr(state.Settings.DefaultBrowseDirectory, '\0', DefaultBrowseDirectorySize) !=
                   nullptr,
               "DefaultBrowseDirectory without its end");
    FUZZ_CHECK(strnlen(state.OutputNameIdentifier, sizeof state.OutputNameIdentifier) <= 4,
               "OutputNameIdentifier longer than 4");
    FUZZ_CHECK(memchr(state.BrowseDirectory, '\0', sizeof state.BrowseDirectory) != nullptr,
               "BrowseDirectory without its end");
    FUZZ_CHECK(state.ActiveDelimiterKind >= 0 && state.ActiveDelimiterKind <= 2,
               "unknown delimiter kind");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setenv("HOME", Home, 1);
    FuzzEmptyScratch();
    ResetAppState(state);
    memset(&state.Settings, 0x5A, sizeof state.Settings);
    memset(state.SettingsPath, 0x5A, sizeof state.SettingsPath);
    strcpy(state.StartDirectory, FuzzScratch().c_str());
    state.ActiveDelimiterKind = -1;

    std::string file((const char *)data, size);
    if (size > 0)
        FuzzWriteFile("Tovel.ini", data, size);

    LoadSettings(state);
    CheckTextsTerminated();
    FUZZ_CHECK(std::string(state.SettingsPath) == FuzzScratch() + "/Tovel.ini", "SettingsPath");

    /* An identifier that is empty, holds a '/' or has bytes after a zero
    ** marks the file as damaged. */
    bool soundIdentifier = false;
    if (size >= 302) {
        std::string identifier = file.substr(258, 4);
        size_t length = strnlen(identifier.data(), 4);
        soundIdentifier = length > 0 && identifier.find('/') >= length &&
                          identifier.find_first_not_of('\0', length) == std::string::npos;
    }
    bool ours = size >= 302 && memcmp(data, "tvp\0", 4) == 0 && soundIdentifier;
    if (ours) {
        std::string expected = file.substr(0, 302);
        if (memchr(&expected[4], '\0', DefaultBrowseDirectorySize) == nullptr)
            expected.replace(4, DefaultBrowseDirectorySize, DefaultRecord(), 4,
                             DefaultBrowseDirectorySize);
        FUZZ_CHECK(SettingsBytes() == expected, "a file of ours is taken as it stands");
        std::string identifier(&expected[258], strnlen(&expected[258], 4));
        FUZZ_CHECK(identifier == state.OutputNameIdentifier, "identifier handed on");
        int32_t kind = FuzzInt32At(expected, 294);
        int active = kind >= 0 && kind <= 2 ? kind : DefaultDelimiterKind;
        FUZZ_CHECK(state.ActiveDelimiterKind == active, "delimiter kind handed on");
        const char *browse =
            FuzzInt32At(expected, 290) == 1 ? state.Settings.DefaultBrowseDirectory : Home;
        FUZZ_CHECK(strcmp(state.BrowseDirectory, browse) == 0, "browse directory");
    } else {
        FUZZ_CHECK(SettingsBytes() == DefaultRecord(), "defaults for a file not ours");
        FUZZ_CHECK(strcmp(state.OutputNameIdentifier, "Srt") == 0, "default identifier");
        FUZZ_CHECK(state.ActiveDelimiterKind == DefaultDelimiterKind, "default delimiter kind");
        FUZZ_CHECK(strcmp(state.BrowseDirectory, Home) == 0, "default browse directory");
    }
    if (size > 0)
        FUZZ_CHECK(FuzzReadFile("Tovel.ini") == file, "reading changed the file");
    else
        FUZZ_CHECK(!FuzzFileExists("Tovel.ini"), "reading created the file");

    /* Write it and read it back: the same record, the same live values. */
    const WindowEdges edges = {5, 205, 3, 303};
    FUZZ_CHECK(SaveSettings(state, &edges) == SettingsWrite::Written,
               "the settings could not be written");
    std::string saved = SettingsBytes();
    FUZZ_CHECK(FuzzReadFile("Tovel.ini") == saved, "the file holds the record");
    int activeBefore = state.ActiveDelimiterKind;
    std::string identifierBefore = state.OutputNameIdentifier;
    memset(&state.Settings, 0, sizeof state.Settings);
    LoadSettings(state);
    CheckTextsTerminated();
    FUZZ_CHECK(SettingsBytes() == saved, "a written record reads back whole");
    FUZZ_CHECK(state.ActiveDelimiterKind == activeBefore, "the kind reads back");
    FUZZ_CHECK(identifierBefore == state.OutputNameIdentifier, "the identifier reads back");
    FUZZ_CHECK(state.Settings.WindowTop == 5 && state.Settings.WindowBottom == 205 &&
                   state.Settings.WindowLeft == 3 && state.Settings.WindowRight == 303,
               "the window's edges are kept");
    return 0;
}
