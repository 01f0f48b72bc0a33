/*
** The staging record and the helpers every user of the record layout needs.
*/
#include "common/sort_parameter_record.h"

#include <cstdio>
#include <cstring>

const char RecordMagic[4] = {'t', 'v', 'p', '\0'};

bool HasRecordMagic(const SortParameterRecord &record) {
    return memcmp(record.Magic, RecordMagic, sizeof RecordMagic) == 0;
}

/* Terminate one fixed-width text field in place. */
static void TerminateField(char *field, size_t size) {
    if (memchr(field, '\0', size) == nullptr)
        field[size - 1] = '\0';
}

void TerminateRecordTexts(SortParameterRecord &record) {
    TerminateField(record.InputPath, sizeof record.InputPath);
    TerminateField(record.OutputPath, sizeof record.OutputPath);
    for (char *title : record.KeyTitles)
        TerminateField(title, KeyTitleSize);
}

void SetDefaultKeyTitles(SortParameterRecord &record) {
    for (int k = 0; k < MaxKeys; k++) {
        memset(record.KeyTitles[k], 0, KeyTitleSize);
        snprintf(record.KeyTitles[k], KeyTitleSize, "Key %d:", k + 1);
    }
}
