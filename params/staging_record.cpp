/*
** The staging record and the helpers every user of the record layout needs.
*/
#include "params/sort_parameter_record.h"

#include <cstdio>
#include <cstring>

const char RecordMagic[4] = {'t', 'v', 'p', '\0'};

/* Filled with zero bytes at start-up, then given the default key titles. */
SortParameterRecord StagingRecord;

bool HasRecordMagic(const SortParameterRecord &record) {
    return memcmp(record.Magic, RecordMagic, sizeof RecordMagic) == 0;
}

void SetDefaultKeyTitles(void) {
    for (int k = 0; k < MaxKeys; k++) {
        memset(StagingRecord.KeyTitles[k], 0, KeyTitleSize);
        snprintf(StagingRecord.KeyTitles[k], KeyTitleSize, "Key %d:", k + 1);
    }
}
