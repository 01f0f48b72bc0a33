/*
** The encoded key of one record, assembled from its fields: the fields in
** key order, each encoded by the per-type encoders of key_encoding.cpp, and
** for text lines the record number that breaks ties in input order. Every
** engine builds its keys here, so that all of them sort by the same bytes.
*/
#ifndef TOVEL_ENGINE_KEY_ASSEMBLER_H
#define TOVEL_ENGINE_KEY_ASSEMBLER_H

#include "common/key_spec.h"
#include "engine/run_sort.h"

#include <cstdint>

/* Bytes of the tie-breaking suffix of a text line's key. */
constexpr int LineKeySuffixBytes = 4;

/* The fields a key is assembled from. The keys must have been checked
** against the record (they lie inside it; 'f' keys of 4 or 8 bytes). Forms
** says which keys are fields of a text line and how numbers are read; null
** reads as PlainKeyForms. */
struct KeyFields {
    const KeySpec *Keys;
    int32_t Count;
    const KeyForms *Forms = nullptr;
    /* Fixed-length records of a stable sort: bytes of the record number that
    ** follows the fields (StableNumberBytes), 0 for the program's own order. */
    int32_t NumberBytes = 0;
};

/* Bytes of the record number that a stable sort of fixed-length records
** appends to each key: 48 bits, as many records as any engine numbers. */
constexpr int StableNumberBytes = 6;

/* The width of the fields' encoded bytes (a text key adds its suffix). */
int32_t KeyFieldsWidth(const KeyFields &fields);

/* A fixed-length record's key, by every field's type and sequence, into out
** (KeyFieldsWidth bytes). */
void AssembleRecordKey(const KeyFields &fields, const unsigned char *record, unsigned char *out);

/* The same, then, when fields.NumberBytes asks for it, the record's number,
** most significant byte first and never complemented, so that equal fields
** keep input order (KeyFieldsWidth + NumberBytes bytes). */
void AssembleNumberedRecordKey(const KeyFields &fields, const unsigned char *record,
                               uint64_t number, unsigned char *out);

/* A text line's key into out (KeyFieldsWidth + LineKeySuffixBytes bytes):
** the fields by the character and ASCII rules (the line has length bytes;
** bytes past them must read as zero), then number, most significant byte
** first and never complemented, so that equal keys keep input order and the
** suffix orders as the record's offset would. A record numbered below the
** forms' HeaderLines gets fields of zeros: the header sorts first. */
void AssembleLineKey(const KeyFields &fields, const unsigned char *data, int32_t length,
                     uint32_t number, unsigned char *out);

/* Bytes of the suffix of a wide line key: a sort past the budget numbers
** any count of lines it can hold on disk. */
constexpr int WideLineKeySuffixBytes = 6;
/* The same with a 48-bit number (KeyFieldsWidth + WideLineKeySuffixBytes
** bytes): number must be below 2^48. */
void AssembleWideLineKey(const KeyFields &fields, const unsigned char *data, int32_t length,
                         uint64_t number, unsigned char *out);

/* Where field (1-based) of the length bytes of line lies, [*begin, *end);
** both length when the line has fewer fields. With Quoted forms the value
** is unquoted into value (length bytes at least) and *begin is 0 there;
** returns the bytes the key reads from: line or value. *openQuote is set
** when a quoted field runs to the line's end. */
const unsigned char *FindLineField(const KeyForms &forms, const unsigned char *line, int32_t length,
                                   int32_t field, unsigned char *value, int32_t *begin,
                                   int32_t *end, bool *openQuote);

/* Whether a quoted field of the line is still open at its end. */
bool LineHasOpenQuote(const KeyForms &forms, const unsigned char *line, int32_t length);

/* The fields of a run's keys (engine/sort_job.h): its forms, and the record
** number of a stable fixed-length run. */
struct SortJob;
KeyFields JobKeyFields(const SortJob &job);

#endif
