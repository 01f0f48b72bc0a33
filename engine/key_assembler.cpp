/*
** Assembling encoded keys from their fields (see key_assembler.h).
*/
#include "engine/key_assembler.h"

#include "engine/key_encoding.h"
#include "engine/sort_job.h"

#include <cstring>

int32_t KeyFieldsWidth(const KeyFields &fields) {
    int32_t width = 0;
    for (int k = 0; k < fields.Count; k++)
        width += fields.Keys[k].Length;
    return width;
}

void AssembleRecordKey(const KeyFields &fields, const unsigned char *record, unsigned char *out) {
    for (int k = 0; k < fields.Count; k++) {
        const KeySpec &key = fields.Keys[k];
        EncodeField(record + (key.Position - 1), key, out);
        out += key.Length;
    }
}

void AssembleNumberedRecordKey(const KeyFields &fields, const unsigned char *record,
                               uint64_t number, unsigned char *out) {
    AssembleRecordKey(fields, record, out);
    out += KeyFieldsWidth(fields);
    for (int b = fields.NumberBytes - 1; b >= 0; b--, number >>= 8)
        out[b] = (unsigned char)number;
}

/* The fields of a text line's key; returns where its suffix goes. */
static unsigned char *AssembleLineFields(const KeyFields &fields, const unsigned char *data,
                                         unsigned char *out) {
    for (int k = 0; k < fields.Count; k++) {
        const KeySpec &key = fields.Keys[k];
        EncodeTextField(data + (key.Position - 1), key.Length, key.Type, key.Sequence, out);
        out += key.Length;
    }
    return out;
}

void AssembleWideLineKey(const KeyFields &fields, const unsigned char *data, uint64_t number,
                         unsigned char *out) {
    out = AssembleLineFields(fields, data, out);
    for (int b = WideLineKeySuffixBytes - 1; b >= 0; b--, number >>= 8)
        out[b] = (unsigned char)number;
}

void AssembleLineKey(const KeyFields &fields, const unsigned char *data, uint32_t number,
                     unsigned char *out) {
    out = AssembleLineFields(fields, data, out);
    out[0] = (unsigned char)(number >> 24);
    out[1] = (unsigned char)(number >> 16);
    out[2] = (unsigned char)(number >> 8);
    out[3] = (unsigned char)number;
}

/* ---- The run's keys ------------------------------------------------------- */

KeyFields JobKeyFields(const SortJob &job) {
    KeyFields fields{job.Keys, job.KeyCount};
    fields.NumberBytes = job.VariableLength ? 0 : job.StableNumber;
    return fields;
}

void EncodeFixedKey(SortJob &job) {
    AssembleNumberedRecordKey(JobKeyFields(job), job.RecordBuffer, job.KeyIndex, job.KeyBuffer);
    memcpy(job.KeyTable + (size_t)job.KeyIndex * (size_t)job.KeyWidth, job.KeyBuffer,
           (size_t)job.KeyWidth);
    job.KeyIndex++;
}

void EncodeLineKey(const SortJob &job, const unsigned char *data, uint32_t number,
                   unsigned char *out) {
    AssembleLineKey(KeyFields{job.Keys, job.KeyCount}, data, number, out);
}
