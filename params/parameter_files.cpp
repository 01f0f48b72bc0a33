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

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* ---- Helpers -------------------------------------------------------------- */

/* Parameter files are named relative to the start directory. When it cannot
** be made current, no relative name may be used: it would name a file
** somewhere else. */
static bool EnterStartDirectory(const AppState &state) {
    return state.StartDirectory[0] != '\0' && chdir(state.StartDirectory) == 0;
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

void StageEntry(AppState &state, const SortParameterRecord &entry) {
    state.StagingRecord = entry;
    TerminateRecordTexts(state.StagingRecord);
    UnpackParameters(state);
}

/* ---- Pack and unpack ---------------------------------------------------- */

void PackParameters(AppState &state) {
    EnterStartDirectory(state);
    memcpy(state.StagingRecord.Magic, RecordMagic, sizeof state.StagingRecord.Magic);
    /* Each path with its terminating zero; the bytes behind it stay as they
    ** were and take part in the duplicate comparison of a save. */
    CopyText(state.StagingRecord.InputPath, sizeof state.StagingRecord.InputPath,
             state.CurrentParameters.InputPath, sizeof state.CurrentParameters.InputPath);
    CopyText(state.StagingRecord.OutputPath, sizeof state.StagingRecord.OutputPath,
             state.CurrentParameters.OutputPath, sizeof state.CurrentParameters.OutputPath);
    state.StagingRecord.RecordLength = state.CurrentParameters.RecordLength;
    state.StagingRecord.KeyCount = state.CurrentParameters.KeyCount;
    state.StagingRecord.StatisticsOn = state.CurrentParameters.StatisticsOn;
    memcpy(state.StagingRecord.Keys, state.CurrentParameters.Keys, sizeof state.StagingRecord.Keys);
}

void UnpackParameters(AppState &state) {
    CopyText(state.CurrentParameters.InputPath, sizeof state.CurrentParameters.InputPath,
             state.StagingRecord.InputPath, sizeof state.StagingRecord.InputPath);
    CopyText(state.CurrentParameters.OutputPath, sizeof state.CurrentParameters.OutputPath,
             state.StagingRecord.OutputPath, sizeof state.StagingRecord.OutputPath);
    state.CurrentParameters.RecordLength = state.StagingRecord.RecordLength;
    state.CurrentParameters.KeyCount = state.StagingRecord.KeyCount;
    state.CurrentParameters.StatisticsOn = state.StagingRecord.StatisticsOn;
    memcpy(state.CurrentParameters.Keys, state.StagingRecord.Keys,
           sizeof state.CurrentParameters.Keys);
}

void ClearParameters(AppState &state) {
    state.CurrentParameters.RecordLength = 0;
    memset(state.CurrentParameters.InputPath, 0, sizeof state.CurrentParameters.InputPath);
    memset(state.CurrentParameters.OutputPath, 0, sizeof state.CurrentParameters.OutputPath);
    for (KeySpec &key : state.CurrentParameters.Keys) {
        key.Position = 0;
        key.Length = 0;
        key.Type = ' ';
        key.Sequence = ' ';
    }
}

/* ---- Saving ------------------------------------------------------------- */

/* Write fileName anew, holding the staging record as its one entry. The new
** file takes the name only when whole; returns false when anything failed. */
static bool WriteSingleEntryFile(const char *fileName, const SortParameterRecord &entry) {
    FileUpdate update;
    FILE *file = BeginFileUpdate(&update, fileName, nullptr);
    if (file == nullptr)
        return false;
    int32_t one = 1;
    if (!WriteAt(file, 0, &one, sizeof one) ||
        !WriteAt(file, EntryOffset(0), &entry, sizeof entry)) {
        AbandonFileUpdate(&update);
        return false;
    }
    return FinishFileUpdate(&update);
}

bool SaveLastUsedEntry(const AppState &state) {
    if (!EnterStartDirectory(state))
        return false;
    int lock = LockCurrentDirectory();
    bool written =
        MayReplaceFile("spt.spt") && WriteSingleEntryFile("spt.spt", state.StagingRecord);
    UnlockDirectory(lock);
    return written;
}

LastUsedSaved SaveLastUsedParameters(const AppState &state) {
    LastUsedSaved saved;
    memset(&saved, 0, sizeof saved);
    saved.UserEntry.Index = -1;
    /* Both files in one turn: a set whose input is spt.* goes into "spt.spt"
    ** twice, and a listing between the two would find the one entry gone. */
    int lock = EnterStartDirectory(state) ? LockCurrentDirectory() : -1;
    if (state.Settings.CreateUserSptFiles == 1) {
        saved.UserEntryTried = true;
        saved.UserEntry = SaveUserEntry(state);
    }
    saved.LastUsedWritten = SaveLastUsedEntry(state);
    UnlockDirectory(lock);
    return saved;
}

/* Look for an entry equal to the staging record in its duplicate key; when
** found, write the staging record over it (which updates its key titles).
** Returns 1 when found and written, 2 when found and the write failed, 0 when
** there is no equal entry among the first count entries; *index := the entry
** found. */
static int ReplaceEqualEntry(FILE *file, int32_t count, int32_t *index,
                             const SortParameterRecord &staged) {
    for (int32_t i = 0; i < count; i++) {
        SortParameterRecord entry;
        if (ReadWholeEntry(file, i, &entry) != 0)
            return 0;
        if (memcmp(&entry, &staged, RecordDuplicateKeySize) == 0) {
            *index = i;
            return WriteAt(file, EntryOffset(i), &staged, sizeof staged) ? 1 : 2;
        }
    }
    return 0;
}

static UserEntrySaved Saved(UserEntrySaved saved, UserEntrySave result) {
    saved.Result = result;
    return saved;
}

/* Save into fileName, the lock on the start directory held. */
static UserEntrySaved SaveUserEntryLocked(const AppState &state, UserEntrySaved saved,
                                          const char *baseName, const char *fileName);

UserEntrySaved SaveUserEntry(const AppState &state) {
    UserEntrySaved saved;
    memset(&saved, 0, sizeof saved);
    saved.Index = -1;
    char baseName[IdentifierSize];
    if (CutBaseName(state.CurrentParameters.InputPath, baseName) != 0)
        return Saved(saved, UserEntrySave::NameTooLong);
    char fileName[ParameterFileNameSize];
    snprintf(fileName, sizeof fileName, "%s.spt", baseName);
    if (!EnterStartDirectory(state))
        return Saved(saved, UserEntrySave::NotWritten);
    /* Read, change, write back: saves at the same time take turns, so each
    ** gets an entry of its own. */
    int lock = LockCurrentDirectory();
    saved = SaveUserEntryLocked(state, saved, baseName, fileName);
    UnlockDirectory(lock);
    return saved;
}

static UserEntrySaved SaveUserEntryLocked(const AppState &state, UserEntrySaved saved,
                                          const char *baseName, const char *fileName) {
    int32_t count;
    FILE *original = OpenRegularFile(fileName, "r+b");
    if (original == nullptr) {
        saved.NewEntryTried = true;
        /* Create only a file that does not exist yet: one that exists but
        ** cannot be opened for update keeps its entries. */
        struct stat there;
        if (lstat(fileName, &there) == 0 || errno != ENOENT)
            return Saved(saved, UserEntrySave::NotWritten);
        if (!WriteSingleEntryFile(fileName, state.StagingRecord))
            return Saved(saved, UserEntrySave::NotWritten);
        count = 1;
    } else {
        if (ParameterFileDamaged(original)) {
            fclose(original);
            return Saved(saved, UserEntrySave::Corrupted); /* left as it is */
        }
        /* The changes go to a copy, which replaces the file when whole. */
        FileUpdate update;
        FILE *file = BeginFileUpdate(&update, fileName, original);
        fclose(original);
        if (file == nullptr)
            return Saved(saved, UserEntrySave::NotWritten);
        int32_t present = UsableEntries(file);
        int32_t equal = -1;
        int replaced = ReplaceEqualEntry(file, present, &equal, state.StagingRecord);
        if (replaced != 0) {
            if (replaced == 2) {
                AbandonFileUpdate(&update);
                return Saved(saved, UserEntrySave::NotWritten);
            }
            if (!FinishFileUpdate(&update))
                return Saved(saved, UserEntrySave::NotWritten);
            saved.Index = equal;
            BuildIdentifier(baseName, equal, saved.Identifier);
            return Saved(saved, UserEntrySave::Replaced);
        }
        if (present >= MaxSavedEntries) {
            /* No letter is left for a further entry; the file stays as it is. */
            AbandonFileUpdate(&update);
            return Saved(saved, UserEntrySave::Full);
        }
        saved.NewEntryTried = true;
        if (fseeko(file, (off_t)EntryOffset(present), SEEK_SET) != 0) {
            AbandonFileUpdate(&update);
            return Saved(saved, UserEntrySave::PositionFailed);
        }
        count = present + 1;
        bool written = fwrite(&state.StagingRecord, 1, sizeof state.StagingRecord, file) ==
                           sizeof state.StagingRecord &&
                       WriteAt(file, 0, &count, sizeof count);
        if (!written) {
            AbandonFileUpdate(&update);
            return Saved(saved, UserEntrySave::NotWritten);
        }
        if (!FinishFileUpdate(&update))
            return Saved(saved, UserEntrySave::NotWritten);
    }

    saved.Index = count - 1;
    BuildIdentifier(baseName, count - 1, saved.Identifier);
    saved.NearlyFull = count > WarnedSavedEntries;
    /* "spt.spt" is rewritten with the last-used entry right after this save
    ** and is never listed, so its entries get no list items. */
    saved.Listable =
        !saved.NearlyFull && strcmp(baseName, "spt") != 0 && saved.Identifier[0] != '\0';
    return Saved(saved, UserEntrySave::Added);
}

/* ---- Listing ------------------------------------------------------------ */

/* The names of the current directory's entries that end in ".spt", in the
** order of their bytes, each with whether it is a directory (after links). */
struct FoundFile {
    std::string Name;
    bool Directory;
};

static std::vector<FoundFile> FindParameterFiles(void) {
    std::vector<FoundFile> found;
    DIR *dir = opendir(".");
    if (dir == nullptr)
        return found;
    while (struct dirent *d = readdir(dir)) {
        size_t length = strlen(d->d_name);
        if (length < 4 || strcmp(d->d_name + length - 4, ".spt") != 0)
            continue;
        struct stat info;
        bool directory = stat(d->d_name, &info) == 0 && S_ISDIR(info.st_mode);
        found.push_back({d->d_name, directory});
    }
    closedir(dir);
    std::sort(found.begin(), found.end(),
              [](const FoundFile &a, const FoundFile &b) { return a.Name < b.Name; });
    return found;
}

/* What is wrong with a parameter file, if anything. */
enum class FileDamage {
    None,
    Unusable,     /* no readable count, a negative one, or a first entry not ours */
    PromisesMore, /* the count names entries the file does not hold */
};

static FileDamage DamageOf(FILE *file) {
    int64_t length = FileLength(file);
    if (length == 0)
        return FileDamage::None; /* holds no entries */
    int32_t count = 0;
    if (ReadEntryCount(file, &count) != 0 || count < 0)
        return FileDamage::Unusable;
    if (count == 0)
        return FileDamage::None;
    char magic[sizeof RecordMagic];
    if (fread(magic, 1, sizeof magic, file) != sizeof magic ||
        memcmp(magic, RecordMagic, sizeof magic) != 0)
        return FileDamage::Unusable;
    return count > WholeEntriesPresent(file) ? FileDamage::PromisesMore : FileDamage::None;
}

bool ParameterFileDamaged(FILE *file) {
    return DamageOf(file) != FileDamage::None;
}

/* Add the identifiers of one file's whole entries to the listing. */
static void ListFileEntries(SavedEntryListing &listing, const FoundFile &found) {
    const char *name = found.Name.c_str();
    if (strcmp(name, "spt.spt") == 0 || found.Directory)
        return;
    char baseName[IdentifierSize];
    if (CutBaseName(name, baseName) != 0)
        return; /* no identifier of it would fit; we never write such a file */
    FILE *file = OpenRegularFile(name, "rb");
    if (file == nullptr)
        return;
    FileDamage damage = DamageOf(file);
    if (damage != FileDamage::None)
        listing.CorruptedFiles++;
    /* A file that promises more still names the whole entries it holds. */
    int32_t listed = damage == FileDamage::Unusable ? 0 : UsableEntries(file);
    fclose(file);
    if (listed > MaxSavedEntries)
        listed = MaxSavedEntries;
    for (int32_t i = 0; i < listed; i++) {
        char identifier[IdentifierSize];
        if (BuildIdentifier(baseName, i, identifier) == 0)
            listing.Identifiers.push_back(identifier);
    }
}

SavedEntryListing ListSavedEntries(const AppState &state) {
    SavedEntryListing listing;
    listing.Made = false;
    listing.CorruptedFiles = 0;
    if (!EnterStartDirectory(state))
        return listing;
    listing.Made = true;
    for (const FoundFile &found : FindParameterFiles())
        ListFileEntries(listing, found);
    return listing;
}

/* ---- Loading and removing ----------------------------------------------- */

/* Open the file that identifier names for update, in the start directory.
** Returns null when the identifier is too long for one of ours or the file
** cannot be opened; fileName and *index are filled in any case. */
static FILE *OpenNamedFile(const AppState &state, const char *identifier, char *fileName,
                           int *index) {
    int split = SplitIdentifier(identifier, fileName, index);
    if (!EnterStartDirectory(state) || split != 0)
        return nullptr;
    /* For update, so that a file that cannot be written cannot be loaded. */
    return OpenRegularFile(fileName, "r+b");
}

EntryLoaded LoadSavedEntry(AppState &state, const char *identifier) {
    EntryLoaded loaded;
    memset(&loaded, 0, sizeof loaded);
    int index;
    FILE *file = OpenNamedFile(state, identifier, loaded.FileName, &index);
    if (file == nullptr) {
        loaded.Result = EntryLoad::CannotOpen;
        return loaded;
    }
    /* Only an entry within the count, read whole and beginning with the magic
    ** reaches the staging record: the bytes behind the count are a removed
    ** entry, not a saved one. */
    SortParameterRecord entry;
    int32_t count;
    bool taken = ReadEntryCount(file, &count) == 0 && index >= 0 && index < count &&
                 ReadWholeEntry(file, index, &entry) == 0 && EntryIsUsable(entry);
    fclose(file);
    if (!taken) {
        loaded.Result = EntryLoad::Damaged;
        return loaded;
    }
    StageEntry(state, entry);
    loaded.Result = EntryLoad::Loaded;
    return loaded;
}

/* Remove entry k of an open file and close it. An index that names no whole
** entry leaves the file as it is. The changes go to a copy, which replaces
** the file when whole. */
static EntryRemove RemoveEntryFromFile(FILE *original, const char *fileName, int k) {
    /* A damaged file is left as it is: a change would build on a count that
    ** cannot be trusted. */
    if (ParameterFileDamaged(original)) {
        fclose(original);
        return EntryRemove::Corrupted;
    }
    int32_t present = UsableEntries(original);
    if (k < 0 || k >= present) {
        fclose(original);
        return EntryRemove::NoSuchEntry;
    }
    int32_t last = present - 1;
    if (last == 0) {
        fclose(original);
        return remove(fileName) == 0 ? EntryRemove::FileDeleted : EntryRemove::NotWritten;
    }
    FileUpdate update;
    FILE *file = BeginFileUpdate(&update, fileName, original);
    fclose(original);
    if (file == nullptr)
        return EntryRemove::NotWritten;
    if (k != last) {
        SortParameterRecord moved;
        if (ReadWholeEntry(file, last, &moved) != 0 ||
            !WriteAt(file, EntryOffset(k), &moved, sizeof moved)) {
            AbandonFileUpdate(&update);
            return EntryRemove::NotWritten;
        }
    }
    /* The file is not shortened: the count alone drops the last entry. */
    if (!WriteAt(file, 0, &last, sizeof last)) {
        AbandonFileUpdate(&update);
        return EntryRemove::NotWritten;
    }
    return FinishFileUpdate(&update) ? EntryRemove::Removed : EntryRemove::NotWritten;
}

EntryRemove RemoveSavedEntry(const AppState &state, const char *identifier) {
    char fileName[ParameterFileNameSize];
    int index;
    int split = SplitIdentifier(identifier, fileName, &index);
    if (!EnterStartDirectory(state) || split != 0)
        return EntryRemove::NoSuchEntry;
    /* Read, change, write back, in turn with every other change here. */
    int lock = LockCurrentDirectory();
    FILE *file = OpenNamedFile(state, identifier, fileName, &index);
    EntryRemove removed =
        file == nullptr ? EntryRemove::NoSuchEntry : RemoveEntryFromFile(file, fileName, index);
    UnlockDirectory(lock);
    return removed;
}

bool LoadLastUsedParameters(AppState &state) {
    char path[PathBufferSize + 16];
    if (JoinStartDirectory(state, path, sizeof path, "spt.spt") != 0)
        return false;
    FILE *file = OpenRegularFile(path, "rb");
    if (file == nullptr)
        return false;
    SortParameterRecord entry;
    int32_t count;
    bool loaded = ReadEntryCount(file, &count) == 0 && state.Settings.CreateUserSptFiles != 1 &&
                  count >= 1 && ReadWholeEntry(file, 0, &entry) == 0 && EntryIsUsable(entry);
    fclose(file);
    if (!loaded)
        return false;
    StageEntry(state, entry);
    state.ParametersPresent = 1;
    const char *slash = strrchr(state.CurrentParameters.InputPath, '/');
    if (slash != nullptr) {
        memset(state.LastDirectory, 0, sizeof state.LastDirectory);
        CopyText(state.LastDirectory, sizeof state.LastDirectory, state.CurrentParameters.InputPath,
                 (size_t)(slash - state.CurrentParameters.InputPath) + 1);
    }
    return true;
}
