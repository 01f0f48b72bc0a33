/*
** Sort parameter files (".spt"): moving a parameter set between
** CurrentParameters, the staging record and the files in the start directory.
**
** A parameter file is a 4-byte little-endian entry count followed by that many
** 766-byte SortParameterRecords. "spt.spt" always holds one entry, the last
** saved set. A user parameter file, named by an input file's base name and
** ".spt", collects the distinct sets used with input files of that base name;
** each of its entries is named by an entry identifier, the base name, "_" and
** the letter 'a' + index (sales_a, sales_b, ... sales_z, then sales_{ up to
** sales_~).
**
** The operations show nothing: each returns what happened, and the Sort
** Parameter dialog or the shell tells the user in its own way. Each works on
** the application state it is given, and on nothing else.
*/
#ifndef TOVEL_PARAMS_PARAMETER_FILES_H
#define TOVEL_PARAMS_PARAMETER_FILES_H

#include "common/shared_state.h"
#include "params/sort_parameter_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

/* An identifier or a base name is built in a buffer of IdentifierSize bytes, a
** parameter file's name in one of ParameterFileNameSize bytes. */
constexpr int IdentifierSize = 128;
constexpr int ParameterFileNameSize = 256;
/* The longest base name whose identifier (base, "_", letter, zero) fits. */
constexpr int MaxBaseNameLength = IdentifierSize - 3;

/* A user parameter file holds at most this many entries, 'a' to '~': the
** letters stay printable and within the one-byte character range. Beyond
** WarnedSavedEntries entries every new entry is stored with a warning. */
constexpr int MaxSavedEntries = '~' - 'a' + 1;
static_assert(MaxSavedEntries == 30);

/* Byte offset of entry index in a parameter file. */
constexpr int64_t EntryOffset(int64_t index) {
    return 4 + (int64_t)sizeof(SortParameterRecord) * index;
}

/* CurrentParameters -> staging record (key titles untouched); makes the start
** directory current, since the saves that follow name their files relative
** to it. */
void PackParameters(AppState &state);
/* Staging record -> CurrentParameters (Magic and key titles stay behind). */
void UnpackParameters(AppState &state);
/* Empty CurrentParameters: record length 0, both paths zero, every key
** cleared (position and length 0, blank letters). The key count and the
** statistics flag stay as they are. */
void ClearParameters(AppState &state);

/* What a save of the staging record as a user entry did. */
enum class UserEntrySave {
    Added,          /* stored as a new entry (a new file holds it alone) */
    Replaced,       /* an equal entry was written over: its key titles changed */
    NameTooLong,    /* the input's base name is too long for an identifier */
    NotWritten,     /* the file could not be opened, created or written */
    Full,           /* the file holds MaxSavedEntries entries; it is unchanged */
    PositionFailed, /* the place of the new entry could not be reached */
    Corrupted,      /* the file is damaged (ParameterFileDamaged); it is unchanged */
};

struct UserEntrySaved {
    UserEntrySave Result;
    /* A new entry was to be added: a selection in a list of entries is stale. */
    bool NewEntryTried;
    /* Added beyond WarnedSavedEntries entries: stored, but with a warning, and
    ** no list shows it until the next listing. */
    bool NearlyFull;
    /* The new entry belongs in a list of saved entries: added, not nearly
    ** full, and not in "spt.spt", which is never listed. */
    bool Listable;
    /* The entry saved (Added or Replaced): its index and identifier; -1 and
    ** "" otherwise, and "" when no identifier of it fits. */
    int Index;
    char Identifier[IdentifierSize];
};

/* Replace the entry of the user parameter file that equals the staging record
** in its first RecordDuplicateKeySize bytes, or append the staging record as a
** new entry. */
UserEntrySaved SaveUserEntry(const AppState &state);

/* Write the staging record as the one entry of "spt.spt". True when written
** whole. */
bool SaveLastUsedEntry(const AppState &state);

/* What SaveLastUsedParameters did: the user entry (when user parameter files
** are on) and "spt.spt". */
struct LastUsedSaved {
    bool UserEntryTried;
    UserEntrySaved UserEntry;
    bool LastUsedWritten;
};

/* Save the staging record: into the user parameter file of the input file when
** CreateUserSptFiles is on (SaveUserEntry), then as the one entry of
** "spt.spt". */
LastUsedSaved SaveLastUsedParameters(const AppState &state);

/* The saved entries of the start directory. */
struct SavedEntryListing {
    /* The start directory could be entered, so the listing was made. */
    bool Made;
    /* The identifiers of the whole entries of every user parameter file, in
    ** the order of the files' names. */
    std::vector<std::string> Identifiers;
    /* Damaged files met: a count below zero, a first entry without the magic,
    ** or a count that promises entries the file does not hold. */
    int CorruptedFiles;
};
SavedEntryListing ListSavedEntries(const AppState &state);

enum class EntryLoad {
    Loaded,     /* in the staging record and CurrentParameters */
    CannotOpen, /* no such file (or one that cannot be written), or an identifier too long */
    Damaged,    /* no such entry, or one that is not whole or not ours */
};
struct EntryLoaded {
    EntryLoad Result;
    /* The parameter file the identifier names (cut when too long), for messages. */
    char FileName[ParameterFileNameSize];
};
/* Read the entry that identifier names into the staging record and
** CurrentParameters. */
EntryLoaded LoadSavedEntry(AppState &state, const char *identifier);

enum class EntryRemove {
    Removed,     /* the file's last entry moved into its slot, the count went down */
    FileDeleted, /* it was the file's only entry */
    NoSuchEntry, /* the file cannot be opened, or holds no whole entry of that index */
    NotWritten,  /* the file could not be changed */
    Corrupted,   /* the file is damaged (ParameterFileDamaged); it is unchanged */
};
/* Remove the entry that identifier names: the file's last entry moves into its
** slot (so only that one changes identifier); the file is deleted when its
** only entry goes. */
EntryRemove RemoveSavedEntry(const AppState &state, const char *identifier);

/* Start-up: take the entry of "spt.spt" into the staging record and
** CurrentParameters, unless user parameter files are on. True when taken. */
bool LoadLastUsedParameters(AppState &state);

/* ---- Helpers, shared with the batch run ---------------------------------- */

/* The base name of path: its last "/"-separated component without its last
** extension (the whole component when it has no "."). baseName has
** IdentifierSize bytes. Returns 0, or 1 when the base name is longer than
** MaxBaseNameLength (baseName is then the empty text). */
int CutBaseName(const char *path, char *baseName);

/* The letter that names entry index: 'a' + index. */
char EntryLetter(int index);

/* identifier (IdentifierSize bytes) := baseName "_" letter. Returns 0, or 1
** when index is outside 0 to MaxSavedEntries - 1 or the identifier does not
** fit (identifier is then the empty text). */
int BuildIdentifier(const char *baseName, int index, char *identifier);

/* Split identifier at its last underscore: fileName (ParameterFileNameSize
** bytes) := the text before it followed by ".spt"; *index := the character
** behind it (as an unsigned byte) minus 'a', so nothing behind the underscore
** gives a negative index. Returns 0 when split; 1 when identifier has no
** underscore (fileName := identifier followed by ".spt", *index := -1);
** 2 when identifier is IdentifierSize characters or longer, or the file name
** does not fit (fileName holds it cut, for messages only). */
int SplitIdentifier(const char *identifier, char *fileName, int *index);

/* True when a listing calls file corrupted: a count that cannot be read or
** is negative, a first entry without the magic, or a count that promises
** entries the file does not hold. An empty file is no damage. */
bool ParameterFileDamaged(FILE *file);
/* Read the entry count at offset 0 of file. Returns 0, or 1 when the file has
** fewer than 4 bytes. */
int ReadEntryCount(FILE *file, int32_t *count);
/* The number of whole entries that file's length holds, whatever its count
** says. */
int32_t WholeEntriesPresent(FILE *file);
/* Read entry index of file into *entry, whole or not at all. Returns 0 when
** all 766 bytes were read; 1 when index is negative or the file ends first
** (*entry is then untouched). The count is not consulted. */
int ReadWholeEntry(FILE *file, int32_t index, SortParameterRecord *entry);
/* True when both paths of entry end within their 255-byte fields. A path
** that fills its field has lost its end: cut to fit, it would name some other
** file than the one that was saved. */
bool EntryPathsTerminated(const SortParameterRecord &entry);
/* True when entry may be run or loaded: it begins with the magic and both of
** its paths end within their fields. Anything else is a damaged entry. */
bool EntryIsUsable(const SortParameterRecord &entry);
/* Make entry the staging record, its texts terminated within their fields,
** and unpack it into CurrentParameters. */
void StageEntry(AppState &state, const SortParameterRecord &entry);

#endif
