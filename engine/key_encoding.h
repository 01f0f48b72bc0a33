/*
** The per-type field encoders shared by the fixed-length and the
** variable-length key builders.
*/
#ifndef TOVEL_ENGINE_KEY_ENCODING_H
#define TOVEL_ENGINE_KEY_ENCODING_H

#include "common/key_spec.h"

#include <cstdint>

/* Encode one key field of key.Length bytes into out, by the key's type and
** sequence. The key must have been checked: length 4 or 8 for 'f'. */
void EncodeField(const unsigned char *field, const KeySpec &key, unsigned char *out);

/* True when EncodeField writes the field's own bytes unchanged (ASCII keys
** in ascending order), so that a key can be compared where it lies in its
** record, without a copy. */
bool FieldEncodesAsItself(const KeySpec &key);

/* The character ('c') and ASCII (any other type letter) rules alone, with the
** complement for sequence 'd'. */
void EncodeTextField(const unsigned char *field, int length, char type, char sequence,
                     unsigned char *out);

/* A number in text (type 'n'): optional blanks, an optional '-' or '+',
** digits with an optional '.' and fraction; whatever follows is not read,
** and text without a digit reads as 0. The key is exact at any number of
** digits: a sign class, the count of integer digits and the digits, two to
** a byte, without leading or trailing zeros. A field of length bytes takes
** NumericKeyWidth(length) bytes. */
int32_t NumericKeyWidth(int32_t length);
/* Read at most min(available, length) bytes of field; thousands is a byte
** skipped after an integer digit, or -1. */
void EncodeNumberField(const unsigned char *field, int32_t available, int32_t length, int thousands,
                       char sequence, unsigned char *out);

/* The bytes the encoded key of key takes. */
int32_t EncodedKeyWidth(const KeySpec &key);

#endif
