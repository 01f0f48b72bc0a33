/*
** Assembling encoded keys from their fields (see key_assembler.h).
*/
#include "engine/key_assembler.h"

#include "engine/key_encoding.h"
#include "engine/sort_job.h"

#include <cstring>

// Builds, for each record or text line, one byte string that the sort compares as a whole. Encoded
// fields are laid end to end in key order, each EncodedKeyWidth bytes wide, and a big-endian
// record number may follow. Fixed records go through AssembleRecordKey; lines go through
// AssembleLineFields, which finds separated or quoted fields first. The functions at the end take
// these settings from a SortJob. The caller's out buffer must have room for KeyFieldsWidth bytes
// plus the suffix.
int32_t KeyFieldsWidth(const KeyFields &fields) {
    int32_t width = 0;
    for (int k = 0; k < fields.Count; k++)
        width += EncodedKeyWidth(fields.Keys[k]);
    return width;
}

static inline const KeyForms &FormsOf(const KeyFields &fields) {
    return fields.Forms != nullptr ? *fields.Forms : PlainKeyForms;
}

// out advances by the same widths that KeyFieldsWidth adds up; the two must agree, or a suffix
// would land inside a field.
void AssembleRecordKey(const KeyFields &fields, const unsigned char *record, unsigned char *out) {
    const int thousands = FormsOf(fields).Thousands;
    for (int k = 0; k < fields.Count; k++) {
        const KeySpec &key = fields.Keys[k];
        if (key.Type == 'n')
            EncodeNumberField(record + (key.Position - 1), key.Length, key.Length, thousands,
                              key.Sequence, out);
        else
            EncodeField(record + (key.Position - 1), key, out);
        out += EncodedKeyWidth(key);
    }
}

void AssembleNumberedRecordKey(const KeyFields &fields, const unsigned char *record,
                               uint64_t number, unsigned char *out) {
    AssembleRecordKey(fields, record, out);
    out += KeyFieldsWidth(fields);
    // The high byte goes first, so comparing bytes compares numbers: 258 in two bytes becomes 01
    // 02. With NumberBytes 0 nothing is added, and a number too big for its bytes loses the high
    // ones.
    for (int b = fields.NumberBytes - 1; b >= 0; b--, number >>= 8)
        out[b] = (unsigned char)number;
}

static inline bool IsBlank(unsigned char b) {
    return b == ' ' || b == '\t';
}

/* A field between separators, or after the blanks that follow a non-blank. */
static void FindPlainField(const KeyForms &forms, const unsigned char *line, int32_t length,
                           int32_t field, int32_t *begin, int32_t *end) {
    int32_t at = 0;
    for (int32_t f = 1; f < field && at < length; f++) {
        // The blanks before a field belong to it, so a skip passes blanks first, then the text. In
        // "ab  cd" field 2 begins at 2 and ends at 6.
        if (forms.Separator == FieldsByBlanks) {
            while (at < length && IsBlank(line[at]))
                at++;
            while (at < length && !IsBlank(line[at]))
                at++;
        } else {
            const void *hit = memchr(line + at, forms.Separator, (size_t)(length - at));
            // The next field starts just past the separator. In "a,b," the skip to field 3 ends at
            // 4, the line's length, which gives an empty field.
            at = hit == nullptr ? length : (int32_t)((const unsigned char *)hit - line) + 1;
            if (hit == nullptr) {
                *begin = *end = length; /* fewer fields: an empty key */
                return;
            }
        }
    }
    if (forms.Separator == FieldsByBlanks && at >= length && field > 1) {
        *begin = *end = length;
        return;
    }
    int32_t stop = at;
    if (forms.Separator == FieldsByBlanks) {
        while (stop < length && IsBlank(line[stop]))
            stop++;
        while (stop < length && !IsBlank(line[stop]))
            stop++;
    } else {
        while (stop < length && line[stop] != (unsigned char)forms.Separator)
            stop++;
    }
    *begin = at;
    *end = stop;
}

/* One field of a quoted line from at: its value into value (when wanted),
** and where the next field begins (length + 1 past the last). */
static int32_t TakeQuotedField(const unsigned char *line, int32_t length, int32_t at,
                               unsigned char separator, unsigned char *value, int32_t *valueLength,
                               bool *openQuote) {
    int32_t n = 0;
    // A quote opens a quoted field only as its first byte; later in an unquoted field it is plain
    // data.
    bool quoted = at < length && line[at] == '"';
    if (quoted)
        at++;
    while (at < length) {
        const unsigned char b = line[at];
        if (quoted && b == '"') {
            if (at + 1 < length && line[at + 1] == '"') {
                at += 2; /* a doubled quote stands for one */
            } else {
                // After the closing quote the field runs on to the next separator, so "ab"c gives
                // the value abc.
                quoted = false;
                at++;
                continue;
            }
        } else if (!quoted && b == separator) {
            break;
        } else {
            at++;
        }
        if (value != nullptr)
            value[n] = b;
        n++;
    }
    // This flag is only ever set here, not cleared, so the caller must start it at false.
    if (quoted)
        *openQuote = true;
    *valueLength = n;
    // The extra one tells an empty last field from none: in "a," field 2 begins at 2, the line's
    // length, and the call for it returns 3, past the line.
    return at + 1;
}

// Plain fields are left in the line and quoted ones are copied into value without their quotes, so
// begin and end count from the returned pointer, not from line.
const unsigned char *FindLineField(const KeyForms &forms, const unsigned char *line, int32_t length,
                                   int32_t field, unsigned char *value, int32_t *begin,
                                   int32_t *end, bool *openQuote) {
    if (!forms.Quoted) {
        FindPlainField(forms, line, length, field, begin, end);
        return line;
    }
    const unsigned char separator = (unsigned char)forms.Separator;
    int32_t at = 0, n = 0;
    for (int32_t f = 1; f < field && at <= length; f++)
        at = TakeQuotedField(line, length, at, separator, nullptr, &n, openQuote);
    n = 0;
    // A field past the last one is not taken, so n stays 0 and the key is empty.
    if (at <= length)
        TakeQuotedField(line, length, at, separator, value, &n, openQuote);
    *begin = 0;
    *end = n;
    return value;
}

bool LineHasOpenQuote(const KeyForms &forms, const unsigned char *line, int32_t length) {
    bool open = false;
    int32_t n;
    // Each call returns more than it was given, so the loop ends; an empty line takes one pass.
    for (int32_t at = 0; at <= length && !open;)
        at = TakeQuotedField(line, length, at, (unsigned char)forms.Separator, nullptr, &n, &open);
    return open;
}

/* Key key, the field of a text line from its byte Position, into out. */
static void EncodeLineFieldKey(const KeyForms &forms, const KeySpec &key, int32_t field,
                               const unsigned char *data, int32_t length, unsigned char *out) {
    // Removing quotes never makes a field longer than its line, so a line of up to MaxTextRecord
    // bytes fits.
    unsigned char value[MaxTextRecord + 1];
    int32_t begin, end;
    bool openQuote = false;
    const unsigned char *from =
        FindLineField(forms, data, length, field, value, &begin, &end, &openQuote);
    // Position counts from 1 inside the field. For a field at 10 to 15, Position 3 starts at 12
    // with 3 bytes available; Position 7 starts past the end and leaves 0.
    const int32_t first = begin + key.Position - 1;
    const int32_t available = end > first ? end - first : 0;
    if (key.Type == 'n') {
        EncodeNumberField(from + first, available, key.Length, forms.Thousands, key.Sequence, out);
        return;
    }
    const int32_t taken = available < key.Length ? available : key.Length;
    EncodeTextField(from + first, taken, key.Type, key.Sequence, out);
    /* A shorter field sorts before every longer one that begins with it. */
    memset(out + taken, key.Sequence == 'd' ? 0xFF : 0x00, (size_t)(key.Length - taken));
}

/* The fields of a text line's key; returns where its suffix goes. A header
** line's fields are all zero, below every other key, so that the header
** comes first and, by the suffix, in input order. */
static unsigned char *AssembleLineFields(const KeyFields &fields, const unsigned char *data,
                                         int32_t length, uint64_t number, unsigned char *out) {
    const KeyForms &forms = FormsOf(fields);
    if (number < forms.HeaderLines) {
        const int32_t width = KeyFieldsWidth(fields);
        memset(out, 0, (size_t)width);
        return out + width;
    }
    for (int k = 0; k < fields.Count; k++) {
        const KeySpec &key = fields.Keys[k];
        // Field 0 means that the key lies at a fixed place in the line. Those branches do not look
        // at length, so data must be readable up to the key's last byte.
        if (forms.Field[k] > 0)
            EncodeLineFieldKey(forms, key, forms.Field[k], data, length, out);
        else if (key.Type == 'n')
            EncodeNumberField(data + (key.Position - 1), key.Length, key.Length, forms.Thousands,
                              key.Sequence, out);
        else
            EncodeTextField(data + (key.Position - 1), key.Length, key.Type, key.Sequence, out);
        out += EncodedKeyWidth(key);
    }
    return out;
}

// Differs from AssembleLineKey only in its suffix, WideLineKeySuffixBytes long and taken from a
// 64-bit number.
void AssembleWideLineKey(const KeyFields &fields, const unsigned char *data, int32_t length,
                         uint64_t number, unsigned char *out) {
    out = AssembleLineFields(fields, data, length, number, out);
    for (int b = WideLineKeySuffixBytes - 1; b >= 0; b--, number >>= 8)
        out[b] = (unsigned char)number;
}

// The four-byte suffix makes lines with equal fields differ by number, so they keep their input
// order.
void AssembleLineKey(const KeyFields &fields, const unsigned char *data, int32_t length,
                     uint32_t number, unsigned char *out) {
    out = AssembleLineFields(fields, data, length, number, out);
    out[0] = (unsigned char)(number >> 24);
    out[1] = (unsigned char)(number >> 16);
    out[2] = (unsigned char)(number >> 8);
    out[3] = (unsigned char)number;
}

/* ---- The run's keys ------------------------------------------------------- */

const KeyForms *JobForms(const SortJob &job) {
    // Once FormsTaken is set the job's own forms win over the request's; a job with neither gets
    // the plain ones.
    if (job.FormsTaken)
        return &job.Forms;
    return job.Request != nullptr ? &job.Request->Forms : &PlainKeyForms;
}

KeyFields JobKeyFields(const SortJob &job) {
    KeyFields fields{job.Keys, job.KeyCount, JobForms(job)};
    // Line keys get their number from AssembleLineKey, so a variable-length job asks for none
    // here.
    fields.NumberBytes = job.VariableLength ? 0 : job.StableNumber;
    return fields;
}

void EncodeFixedKey(SortJob &job) {
    // KeyIndex is both the record's number and its slot in KeyTable, so it moves on only after the
    // copy. RecordBuffer must already hold the record.
    AssembleNumberedRecordKey(JobKeyFields(job), job.RecordBuffer, job.KeyIndex, job.KeyBuffer);
    memcpy(job.KeyTable + (size_t)job.KeyIndex * (size_t)job.KeyWidth, job.KeyBuffer,
           (size_t)job.KeyWidth);
    job.KeyIndex++;
}

// Writes only to out and leaves KeyIndex and KeyBuffer alone, so the caller chooses the slot and
// the number.
void EncodeLineKey(const SortJob &job, const unsigned char *data, int32_t length, uint32_t number,
                   unsigned char *out) {
    AssembleLineKey(KeyFields{job.Keys, job.KeyCount, JobForms(job)}, data, length, number, out);
}
