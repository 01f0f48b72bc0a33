/*
** The operations on sort parameter files: pack and unpack, save the last-used
** set and the user entries, list, load and remove saved entries, and the
** start-up preload.
**
** Every file is opened and closed within one operation. Entries are read whole
** into a record of their own before anything is taken from them, so a short or
** damaged file never leaves half an entry in the staging record. A file may be
** longer than its count says (a removal leaves the former last entry behind);
** readers go by the count, and by the entries the file really holds when it is
** shorter than its count.
*/
#include "params/parameter_files.h"

#include "common/shared_state.h"
#include "common/text.h"
#include "params/regular_file.h"
#include "params/settings_file.h"

#include <climits>
#include <cstring>
#include <sys/types.h>

void (*ShowLoadedEntry)(HWND dialog) = nullptr;

/* The search that the last listing left open, ended by EndSavedEntrySearch. */
static HANDLE SavedEntrySearch = INVALID_HANDLE_VALUE;

static const char CouldNotOpenSptText[] = "Internal Program Error:\n  Could NOT Open SPT File!\n";
static const char WarningTitle[] = "* * Warning * *";
static const char ErrorTitle[] = "  * * ERROR * *";
static const char ExceededText[] = "Exceeded Max of 26 spt Entries!";

/* ---- Helpers -------------------------------------------------------------- */

/* Parameter files are named relative to the start directory. When it cannot
** be made current, no relative name may be used: it would name a file
** somewhere else. */
static bool EnterStartDirectory(void) {
    return SetCurrentDirectoryA(StartDirectory) != FALSE;
}

int CutBaseName(const char *path, char *baseName) {
    size_t length = strnlen(path, PathBufferSize);
    size_t start = length;
    while (start > 0 && path[start - 1] != '/')
        start--;
    size_t end = length;
    while (end > start && path[end - 1] != '.')
        end--;
    if (end == start) /* no "." in the last component: all of it */
        end = length;
    else
        end--; /* up to, not including, the last "." */
    size_t baseLength = end - start;
    if (baseLength > (size_t)MaxBaseNameLength) {
        baseName[0] = '\0';
        return 1;
    }
    memcpy(baseName, path + start, baseLength);
    baseName[baseLength] = '\0';
    return 0;
}

char EntryLetter(int index) {
    return (char)('a' + index);
}

int BuildIdentifier(const char *baseName, int index, char *identifier) {
    if (index < 0 || index >= MaxSavedEntries) {
        identifier[0] = '\0';
        return 1;
    }
    int written = snprintf(identifier, IdentifierSize, "%s_%c", baseName, EntryLetter(index));
    if (written < 0 || written >= IdentifierSize) {
        identifier[0] = '\0';
        return 1;
    }
    return 0;
}

int SplitIdentifier(const char *identifier, char *fileName, int *index) {
    size_t length = strnlen(identifier, ParameterFileNameSize);
    const char *underscore = nullptr;
    for (size_t i = length; i > 0; i--) {
        if (identifier[i - 1] == '_') {
            underscore = identifier + i - 1;
            break;
        }
    }
    size_t stemLength = underscore != nullptr ? (size_t)(underscore - identifier) : length;
    int written =
        snprintf(fileName, ParameterFileNameSize, "%.*s.spt", (int)stemLength, identifier);
    bool cut = written < 0 || written >= ParameterFileNameSize;
    if (underscore == nullptr) {
        *index = -1;
        return cut || length >= (size_t)IdentifierSize ? 2 : 1;
    }
    *index = (int)(unsigned char)underscore[1] - 'a';
    return cut || length >= (size_t)IdentifierSize ? 2 : 0;
}

/* Length of the whole file, or -1 when it cannot be told. */
static int64_t FileLength(FILE *file) {
    if (fseeko(file, 0, SEEK_END) != 0)
        return -1;
    return (int64_t)ftello(file);
}

int ReadEntryCount(FILE *file, int32_t *count) {
    int32_t read;
    if (fseeko(file, 0, SEEK_SET) != 0 || fread(&read, 1, sizeof read, file) != sizeof read)
        return 1;
    *count = read;
    return 0;
}

int32_t WholeEntriesPresent(FILE *file) {
    int64_t length = FileLength(file);
    if (length < EntryOffset(1))
        return 0;
    int64_t whole = (length - EntryOffset(0)) / (int64_t)sizeof(SortParameterRecord);
    return whole > INT32_MAX ? INT32_MAX : (int32_t)whole;
}

int ReadWholeEntry(FILE *file, int32_t index, SortParameterRecord *entry) {
    if (index < 0 || fseeko(file, (off_t)EntryOffset(index), SEEK_SET) != 0)
        return 1;
    SortParameterRecord read;
    if (fread(&read, 1, sizeof read, file) != sizeof read)
        return 1;
    *entry = read;
    return 0;
}

/* Write size bytes at offset; a stream opened for update needs the positioning
** between a read and a write anyway. */
static bool WriteAt(FILE *file, int64_t offset, const void *data, size_t size) {
    return fseeko(file, (off_t)offset, SEEK_SET) == 0 && fwrite(data, 1, size, file) == size;
}

/* The number of entries a file can be taken to hold: its count, but never more
** than the whole entries present, and none for a negative count. */
static int32_t UsableEntries(FILE *file) {
    int32_t count;
    if (ReadEntryCount(file, &count) != 0 || count <= 0)
        return 0;
    int32_t whole = WholeEntriesPresent(file);
    return count < whole ? count : whole;
}

bool EntryPathsTerminated(const SortParameterRecord &entry) {
    return memchr(entry.InputPath, '\0', sizeof entry.InputPath) != nullptr &&
           memchr(entry.OutputPath, '\0', sizeof entry.OutputPath) != nullptr;
}

bool EntryIsUsable(const SortParameterRecord &entry) {
    return HasRecordMagic(entry) && EntryPathsTerminated(entry);
}

void StageEntry(const SortParameterRecord &entry) {
    StagingRecord = entry;
    TerminateRecordTexts(StagingRecord);
    UnpackParameters();
}

static HWND SavedEntryList(HWND dialog) {
    return GetDlgItem(dialog, SavedEntryListId);
}

static void ClearListSelection(HWND dialog) {
    SendDlgItemMessageA(dialog, SavedEntryListId, LB_SETCURSEL, (WPARAM)-1, 0);
}

/* ---- Pack and unpack ---------------------------------------------------- */

void PackParameters(void) {
    EnterStartDirectory();
    memcpy(StagingRecord.Magic, RecordMagic, sizeof StagingRecord.Magic);
    /* Each path with its terminating zero; the bytes behind it stay as they
    ** were and take part in the duplicate comparison of a save. */
    CopyText(StagingRecord.InputPath, sizeof StagingRecord.InputPath, CurrentParameters.InputPath,
             sizeof CurrentParameters.InputPath);
    CopyText(StagingRecord.OutputPath, sizeof StagingRecord.OutputPath,
             CurrentParameters.OutputPath, sizeof CurrentParameters.OutputPath);
    StagingRecord.RecordLength = CurrentParameters.RecordLength;
    StagingRecord.KeyCount = CurrentParameters.KeyCount;
    StagingRecord.StatisticsOn = CurrentParameters.StatisticsOn;
    memcpy(StagingRecord.Keys, CurrentParameters.Keys, sizeof StagingRecord.Keys);
}

void UnpackParameters(void) {
    CopyText(CurrentParameters.InputPath, sizeof CurrentParameters.InputPath,
             StagingRecord.InputPath, sizeof StagingRecord.InputPath);
    CopyText(CurrentParameters.OutputPath, sizeof CurrentParameters.OutputPath,
             StagingRecord.OutputPath, sizeof StagingRecord.OutputPath);
    CurrentParameters.RecordLength = StagingRecord.RecordLength;
    CurrentParameters.KeyCount = StagingRecord.KeyCount;
    CurrentParameters.StatisticsOn = StagingRecord.StatisticsOn;
    memcpy(CurrentParameters.Keys, StagingRecord.Keys, sizeof CurrentParameters.Keys);
}

/* ---- Saving ------------------------------------------------------------- */

/* Write a new file holding the staging record as its one entry. The stream
** is closed in every case; returns false when anything failed. */
static bool WriteSingleEntryFile(FILE *file) {
    int32_t one = 1;
    bool written = WriteAt(file, 0, &one, sizeof one) &&
                   WriteAt(file, EntryOffset(0), &StagingRecord, sizeof StagingRecord);
    /* A full disk shows itself only when the buffer is flushed. */
    if (fclose(file) != 0)
        written = false;
    return written;
}

void SaveLastUsedParameters(HWND dialog) {
    if (Settings.CreateUserSptFiles == 1)
        SaveUserEntry(dialog);
    FILE *file = EnterStartDirectory() ? OpenRegularFile("spt.spt", "wb") : nullptr;
    if (file == nullptr || !WriteSingleEntryFile(file))
        MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
}

/* Look for an entry equal to the staging record in its duplicate key; when
** found, write the staging record over it (which updates its key titles).
** Returns 1 when found and written, 2 when found and the write failed, 0 when
** there is no equal entry among the first count entries. */
static int ReplaceEqualEntry(FILE *file, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        SortParameterRecord entry;
        if (ReadWholeEntry(file, i, &entry) != 0)
            return 0;
        if (memcmp(&entry, &StagingRecord, RecordDuplicateKeySize) == 0)
            return WriteAt(file, EntryOffset(i), &StagingRecord, sizeof StagingRecord) ? 1 : 2;
    }
    return 0;
}

void SaveUserEntry(HWND dialog) {
    char baseName[IdentifierSize];
    if (CutBaseName(CurrentParameters.InputPath, baseName) != 0) {
        MessageBoxA(dialog, "Input File Name too Long for a User .spt File!", WarningTitle, MB_OK);
        return;
    }
    char fileName[ParameterFileNameSize];
    snprintf(fileName, sizeof fileName, "%s.spt", baseName);
    if (!EnterStartDirectory()) {
        MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
        return;
    }

    int32_t count;
    FILE *file = OpenRegularFile(fileName, "r+b");
    if (file == nullptr) {
        ClearListSelection(dialog);
        /* Create only a file that does not exist yet: one that exists but
        ** cannot be opened for update keeps its entries. */
        file = OpenRegularFile(fileName, "wbx");
        if (file == nullptr) {
            MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
            return;
        }
        if (!WriteSingleEntryFile(file)) {
            remove(fileName); /* no half-written file stays behind */
            MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
            return;
        }
        count = 1;
    } else {
        /* A file shorter than its count says holds fewer entries than it
        ** promises: the whole ones are taken as its entries, so a new entry
        ** goes right behind them, leaving neither a gap nor a broken entry
        ** in the counted range. */
        int32_t present = UsableEntries(file);
        int replaced = ReplaceEqualEntry(file, present);
        if (replaced != 0) {
            bool closed = fclose(file) == 0;
            if (replaced == 2 || !closed)
                MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
            return;
        }
        if (present >= MaxSavedEntries) {
            /* No letter is left for a further entry; the file stays as it is. */
            fclose(file);
            MessageBoxA(dialog, ExceededText, WarningTitle, MB_OK);
            return;
        }
        ClearListSelection(dialog);
        if (fseeko(file, (off_t)EntryOffset(present), SEEK_SET) != 0) {
            MessageBoxA(dialog, "File Position Failure!", "Internal Program Error", MB_OK);
            fclose(file);
            return;
        }
        count = present + 1;
        bool written =
            fwrite(&StagingRecord, 1, sizeof StagingRecord, file) == sizeof StagingRecord &&
            WriteAt(file, 0, &count, sizeof count);
        if (fclose(file) != 0 || !written) {
            MessageBoxA(dialog, CouldNotOpenSptText, WarningTitle, MB_OK);
            return;
        }
    }

    if (count > WarnedSavedEntries) {
        MessageBoxA(dialog, ExceededText, WarningTitle, MB_OK);
        return;
    }
    /* "spt.spt" is rewritten with the last-used entry right after this save
    ** and is never listed, so its entries get no list items. */
    if (strcmp(baseName, "spt") == 0)
        return;
    char identifier[IdentifierSize];
    SetFocus(SavedEntryList(dialog));
    if (BuildIdentifier(baseName, count - 1, identifier) == 0)
        SendDlgItemMessageA(dialog, SavedEntryListId, LB_ADDSTRING, 0, (LPARAM)identifier);
}

/* ---- Listing ------------------------------------------------------------ */

/* Add the identifiers of one file's whole entries to the list. */
static void ListFileEntries(HWND dialog, const WIN32_FIND_DATAA &found) {
    char name[MAX_PATH];
    CopyText(name, sizeof name, found.cFileName, sizeof found.cFileName);
    if (strcmp(name, "spt.spt") == 0 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return;
    char baseName[IdentifierSize];
    if (CutBaseName(name, baseName) != 0)
        return; /* no identifier of it would fit; we never write such a file */
    FILE *file = OpenRegularFile(name, "rb");
    if (file == nullptr)
        return;

    int64_t length = FileLength(file);
    int32_t count = 0;
    char magic[sizeof RecordMagic];
    bool corrupted = false;
    if (length == 0) {
        /* holds no entries */
    } else if (ReadEntryCount(file, &count) != 0 || count < 0) {
        corrupted = true;
    } else if (count > 0) {
        corrupted = fread(magic, 1, sizeof magic, file) != sizeof magic ||
                    memcmp(magic, RecordMagic, sizeof magic) != 0;
    }
    if (corrupted || count == 0) {
        fclose(file);
        if (corrupted)
            MessageBoxA(dialog, "Corrupted SPT File!", ErrorTitle, MB_OK);
        return;
    }

    int32_t whole = WholeEntriesPresent(file);
    fclose(file);
    int32_t listed = count < whole ? count : whole;
    if (listed > MaxSavedEntries)
        listed = MaxSavedEntries;
    for (int32_t i = 0; i < listed; i++) {
        char identifier[IdentifierSize];
        if (BuildIdentifier(baseName, i, identifier) == 0)
            SendDlgItemMessageA(dialog, SavedEntryListId, LB_ADDSTRING, 0, (LPARAM)identifier);
    }
    /* The count promises entries the file does not hold. */
    if (count > whole)
        MessageBoxA(dialog, "Corrupted SPT File!", ErrorTitle, MB_OK);
}

void ListSavedEntries(HWND dialog) {
    /* A search still open from an earlier listing would otherwise leak. */
    EndSavedEntrySearch();
    if (!EnterStartDirectory())
        return;
    SetFocus(SavedEntryList(dialog));
    WIN32_FIND_DATAA found;
    SavedEntrySearch = FindFirstFileA("*.spt", &found);
    if (SavedEntrySearch == INVALID_HANDLE_VALUE || SavedEntrySearch == nullptr) {
        SavedEntrySearch = INVALID_HANDLE_VALUE;
        return;
    }
    do {
        ListFileEntries(dialog, found);
    } while (FindNextFileA(SavedEntrySearch, &found));
}

void EndSavedEntrySearch(void) {
    if (SavedEntrySearch != INVALID_HANDLE_VALUE) {
        FindClose(SavedEntrySearch);
        SavedEntrySearch = INVALID_HANDLE_VALUE;
    }
}

/* ---- Loading and removing ----------------------------------------------- */

/* Open the file that identifier names for update, in the start directory.
** Returns null when the identifier is too long for one of ours or the file
** cannot be opened; fileName and *index are filled in any case. */
static FILE *OpenNamedFile(const char *identifier, char *fileName, int *index) {
    int split = SplitIdentifier(identifier, fileName, index);
    if (!EnterStartDirectory() || split != 0)
        return nullptr;
    /* For update, so that a file that cannot be written cannot be loaded. */
    return OpenRegularFile(fileName, "r+b");
}

void LoadSavedEntry(HWND dialog, const char *identifier) {
    char fileName[ParameterFileNameSize];
    int index;
    FILE *file = OpenNamedFile(identifier, fileName, &index);
    if (file == nullptr) {
        MessageBoxA(dialog, fileName, "Could Not Open File!", MB_OK);
        return;
    }
    /* Only an entry within the count, read whole and beginning with the magic
    ** reaches the staging record: the bytes behind the count are a removed
    ** entry, not a saved one. */
    SortParameterRecord entry;
    int32_t count;
    bool loaded = ReadEntryCount(file, &count) == 0 && index >= 0 && index < count &&
                  ReadWholeEntry(file, index, &entry) == 0 && EntryIsUsable(entry);
    fclose(file);
    if (!loaded) {
        MessageBoxA(dialog, "(b) Corrupted SPT File!", ErrorTitle, MB_OK);
        return;
    }
    StageEntry(entry);
    if (ShowLoadedEntry != nullptr)
        ShowLoadedEntry(dialog);
    SetFocus(SavedEntryList(dialog));
}

/* Remove entry k of an open file and close it. An index that names no whole
** entry leaves the file as it is. */
static void RemoveEntryFromFile(FILE *file, const char *fileName, int k) {
    int32_t present = UsableEntries(file);
    if (k < 0 || k >= present) {
        fclose(file);
        return;
    }
    int32_t last = present - 1;
    if (last == 0) {
        fclose(file);
        remove(fileName);
        return;
    }
    if (k != last) {
        SortParameterRecord moved;
        if (ReadWholeEntry(file, last, &moved) != 0 ||
            !WriteAt(file, EntryOffset(k), &moved, sizeof moved)) {
            fclose(file);
            return;
        }
    }
    /* The file is not shortened: the count alone drops the last entry. */
    WriteAt(file, 0, &last, sizeof last);
    fclose(file);
}

void RemoveSavedEntry(HWND dialog, const char *identifier) {
    char fileName[ParameterFileNameSize];
    int index;
    FILE *file = OpenNamedFile(identifier, fileName, &index);
    if (file != nullptr)
        RemoveEntryFromFile(file, fileName, index);
    EndSavedEntrySearch();
    SendDlgItemMessageA(dialog, SavedEntryListId, LB_RESETCONTENT, 0, 0);
    ListSavedEntries(dialog);
}

void LoadLastUsedParameters(void) {
    char path[PathBufferSize + 16];
    if (JoinStartDirectory(path, sizeof path, "spt.spt") != 0)
        return;
    FILE *file = OpenRegularFile(path, "rb");
    if (file == nullptr)
        return;
    SortParameterRecord entry;
    int32_t count;
    bool loaded = ReadEntryCount(file, &count) == 0 && Settings.CreateUserSptFiles != 1 &&
                  count >= 1 && ReadWholeEntry(file, 0, &entry) == 0 && EntryIsUsable(entry);
    fclose(file);
    if (!loaded)
        return;
    StageEntry(entry);
    ParametersPresent = 1;
    const char *slash = strrchr(CurrentParameters.InputPath, '/');
    if (slash != nullptr) {
        memset(LastDirectory, 0, sizeof LastDirectory);
        CopyText(LastDirectory, sizeof LastDirectory, CurrentParameters.InputPath,
                 (size_t)(slash - CurrentParameters.InputPath) + 1);
    }
}
