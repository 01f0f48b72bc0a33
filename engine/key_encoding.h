/*
** The per-type field encoders shared by the fixed-length and the
** variable-length key builders.
*/
#ifndef TOVEL_ENGINE_KEY_ENCODING_H
#define TOVEL_ENGINE_KEY_ENCODING_H

#include "common/key_spec.h"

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

#endif
