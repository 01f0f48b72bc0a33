/*
** Sort key encoding for fixed-length records.
**
** Every record gets one key of KeyWidth bytes that orders correctly under a
** plain unsigned byte comparison (memcmp): its key fields in key order, each
** encoded by type and sequence. All type handling happens here, once per
** record, so that the many comparisons of the sort know nothing of types.
*/
#include "engine/key_encoding.h"
#include "engine/sort_job.h"

#include <cmath>
#include <cstring>

/* Lower-case letters fold onto upper case; every other byte, 0x80 and above
** included, stands as it is. */
static inline unsigned char FoldCharacter(unsigned char b) {
    return (b >= 0x61 && b <= 0x7A) ? (unsigned char)(b & 0x5F) : b;
}

void EncodeTextField(const unsigned char *field, int length, char type, char sequence,
                     unsigned char *out) {
    unsigned char mask = (sequence == 'd') ? 0xFF : 0x00;
    if (type == 'c') {
        for (int i = 0; i < length; i++)
            out[i] = FoldCharacter(field[i]) ^ mask;
    } else {
        for (int i = 0; i < length; i++)
            out[i] = field[i] ^ mask;
    }
}

/* A little-endian integer becomes most significant byte first; a signed one
** has its sign bit flipped so that negative values sort below the others. */
static void EncodeIntegerField(const unsigned char *field, int length, char type, char sequence,
                               unsigned char *out) {
    for (int i = 0; i < length; i++)
        out[i] = field[length - 1 - i];
    if (type == 'i')
        out[0] ^= 0x80;
    if (sequence == 'd')
        for (int i = 0; i < length; i++)
            out[i] ^= 0xFF;
}

/* Floating point: the value's bits, most significant byte first, turned so
** that an unsigned comparison gives the exact numeric order: a value with a
** clear sign bit gets its sign bit set, a negative value has every bit
** complemented (a larger magnitude then gives a smaller key). Every finite
** value keeps a key of its own; close values never fall together.
**
** The values outside the finite non-zero ones are placed as a user expects
** of numbers: both zeros are one value between the negative and the positive
** values; an infinity sorts beyond every finite value of its sign; a NaN
** sorts after everything in ascending order and before everything in
** descending order. Descending order is the complement of ascending. */
template <typename Float, typename Bits>
static void EncodeFloatField(const unsigned char *field, char sequence, unsigned char *out) {
    constexpr int length = sizeof(Float);
    constexpr Bits signBit = (Bits)1 << (8 * length - 1);
    Float value;
    Bits bits;
    memcpy(&value, field, length);
    memcpy(&bits, field, length);
    if (std::isnan(value))
        bits = ~(Bits)0;
    else if (value == 0)
        bits = signBit;
    else if (bits & signBit)
        bits = ~bits;
    else
        bits |= signBit;
    if (sequence == 'd')
        bits = ~bits;
    for (int i = 0; i < length; i++)
        out[i] = (unsigned char)(bits >> (8 * (length - 1 - i)));
}

void EncodeField(const unsigned char *field, const KeySpec &key, unsigned char *out) {
    switch (key.Type) {
    case 'i':
    case 'u':
        EncodeIntegerField(field, key.Length, key.Type, key.Sequence, out);
        break;
    case 'f':
        if (key.Length == 4)
            EncodeFloatField<float, uint32_t>(field, key.Sequence, out);
        else if (key.Length == 8)
            EncodeFloatField<double, uint64_t>(field, key.Sequence, out);
        else
            EncodeTextField(field, key.Length, 'a', key.Sequence, out);
        break;
    default:
        EncodeTextField(field, key.Length, key.Type, key.Sequence, out);
        break;
    }
}

bool FieldEncodesAsItself(const KeySpec &key) {
    if (key.Sequence == 'd')
        return false;
    switch (key.Type) {
    case 'c':
    case 'i':
        return false;
    case 'u':
        return key.Length == 1; /* one byte has no order to turn round */
    case 'f':
        return key.Length != 4 && key.Length != 8;
    default:
        return true;
    }
}
