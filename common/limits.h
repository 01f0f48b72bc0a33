/*
** The limits of a sort job and of the program's files, each stated once:
** the validation checks against them, the help texts quote them, and the
** engine and the parameter files keep within them. A limit that a text
** quotes is also a macro, so that the text can be put together at compile
** time.
*/
#ifndef TOVEL_COMMON_LIMITS_H
#define TOVEL_COMMON_LIMITS_H

#include <cstddef>
#include <cstdint>

#define TOVEL_MAX_RECORD_LENGTH 4299
#define TOVEL_MAX_KEYS 6
#define TOVEL_MAX_KEY_TITLE_LENGTH 25
#define TOVEL_WARNED_SAVED_ENTRIES 26
#define TOVEL_MAX_VARIABLE_RECORD_LENGTH 512

/* Turn a limit macro into its digits, for texts. */
#define TOVEL_DIGITS_OF(x) TOVEL_DIGITS_OF_(x)
#define TOVEL_DIGITS_OF_(x) #x

/* Longest fixed record, in bytes. */
constexpr int32_t MaxRecordLength = TOVEL_MAX_RECORD_LENGTH;
/* Number of key slots in every parameter set. */
constexpr int MaxKeys = TOVEL_MAX_KEYS;
/* Longest key title the title editor and --title take. */
constexpr int MaxKeyTitleLength = TOVEL_MAX_KEY_TITLE_LENGTH;
/* Longest input or output path a sort accepts. */
constexpr size_t LongestPath = 250;
/* Longest text read from an input or output name field. */
constexpr int NameFieldLimit = 253;
/* The keys of variable-length records together must be shorter than this. */
constexpr int64_t VariableKeyTotalLimit = 250;
/* Longest line of variable-length records, in bytes. */
constexpr int32_t MaxVariableRecordLength = TOVEL_MAX_VARIABLE_RECORD_LENGTH;
/* Beyond this many entries a user parameter file takes a new one only with a
** warning. */
constexpr int WarnedSavedEntries = TOVEL_WARNED_SAVED_ENTRIES;

#endif
