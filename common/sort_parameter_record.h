/*
** SortParameterRecord: one sort job as the application holds it and as
** parameter files store it. 766 bytes, packed, little-endian; the integer at
** offset 514 is unaligned, so the record is always moved as a whole block.
**
** The staging record is the one instance in memory: the Sort Parameter dialog
** and the batch run fill it, the engine's request is made from it and nothing
** else (app/sort_request.cpp), and the parameter files store it.
*/
#ifndef TOVEL_COMMON_SORT_PARAMETER_RECORD_H
#define TOVEL_COMMON_SORT_PARAMETER_RECORD_H

#include "common/key_spec.h"

#include <cstddef>
#include <cstdint>

constexpr int RecordPathSize = 255;
constexpr int KeyTitleSize = 30;
/* Length of the variable-length marker in RecordLength. */
constexpr int32_t VariableRecordLength = -1;

#pragma pack(push, 1)
struct SortParameterRecord {
    char Magic[4];                         /* "tvp" and a zero byte */
    char InputPath[RecordPathSize];        /* zero-terminated, at most 254 characters */
    char OutputPath[RecordPathSize];       /* zero-terminated */
    int32_t RecordLength;                  /* bytes; -1 variable-length; 0 not set */
    int32_t KeyCount;                      /* keys in use, 1 to 6 */
    int32_t StatisticsOn;                  /* 1 = write the statistics report */
    KeySpec Keys[MaxKeys];                 /* key 1 first */
    char KeyTitles[MaxKeys][KeyTitleSize]; /* "Key 1:" to "Key 6:" by default */
};
#pragma pack(pop)

static_assert(sizeof(SortParameterRecord) == 766, "SortParameterRecord is 766 bytes");
static_assert(offsetof(SortParameterRecord, Magic) == 0);
static_assert(offsetof(SortParameterRecord, InputPath) == 4);
static_assert(offsetof(SortParameterRecord, OutputPath) == 259);
static_assert(offsetof(SortParameterRecord, RecordLength) == 514);
static_assert(offsetof(SortParameterRecord, KeyCount) == 518);
static_assert(offsetof(SortParameterRecord, StatisticsOn) == 522);
static_assert(offsetof(SortParameterRecord, Keys) == 526);
static_assert(offsetof(SortParameterRecord, KeyTitles) == 586);

/* The part of a record that decides whether two saved entries are the same:
** everything before the key titles. */
constexpr size_t RecordDuplicateKeySize = offsetof(SortParameterRecord, KeyTitles);
static_assert(RecordDuplicateKeySize == 586);

/* The magic that begins every stored record, compared as four bytes. */
extern const char RecordMagic[4];

/* True when the record begins with "tvp" and its zero byte. */
bool HasRecordMagic(const SortParameterRecord &record);

/* Give every text of the record (both paths and the six key titles) a
** terminating zero within its field, cutting the last byte of a text that
** fills its field whole. A record read from a file goes through this before
** anyone uses its texts as C strings. */
void TerminateRecordTexts(SortParameterRecord &record);

/* Write the default titles "Key 1:" to "Key 6:" into the record. */
void SetDefaultKeyTitles(SortParameterRecord &record);

#endif
