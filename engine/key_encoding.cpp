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

int32_t NumericKeyWidth(int32_t length) {
    return 3 + (length + 1) / 2;
}

int32_t EncodedKeyWidth(const KeySpec &key) {
    return key.Type == 'n' ? NumericKeyWidth(key.Length) : key.Length;
}

static inline bool IsDigit(unsigned char b) {
    return b >= '0' && b <= '9';
}

/* The digits of a number in text, two to a byte as digit + 1 (a missing
** digit, 0, sorts below every digit). */
struct DigitWriter {
    unsigned char *Out;
    int32_t Count;
    void Put(unsigned char digit) {
        const unsigned char nibble = (unsigned char)(digit - '0' + 1);
        if (Count % 2 == 0)
            Out[Count / 2] = (unsigned char)(nibble << 4);
        else
            Out[Count / 2] |= nibble;
        Count++;
    }
};

void EncodeNumberField(const unsigned char *field, int32_t available, int32_t length, int thousands,
                       char sequence, unsigned char *out) {
    const int32_t width = NumericKeyWidth(length);
    const int32_t n = available < length ? (available < 0 ? 0 : available) : length;
    memset(out, 0, (size_t)width);
    int32_t i = 0;
    while (i < n && (field[i] == ' ' || field[i] == '\t'))
        i++;
    bool negative = false;
    if (i < n && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    DigitWriter digits{out + 3, 0};
    int32_t integerDigits = 0;
    /* Integer digits without leading zeros; a thousands separator may follow a digit. */
    while (i < n && IsDigit(field[i])) {
        if (integerDigits > 0 || field[i] != '0') {
            digits.Put(field[i]);
            integerDigits++;
        }
        i++;
        while (thousands >= 0 && i < n && field[i] == (unsigned char)thousands)
            i++;
    }
    if (i < n && field[i] == '.') {
        int32_t end = ++i;
        while (end < n && IsDigit(field[end]))
            end++;
        while (end > i && field[end - 1] == '0')
            end--; /* trailing zeros change no value */
        for (; i < end; i++)
            digits.Put(field[i]);
    }
    if (digits.Count == 0) {
        out[0] = 0x02; /* zero, however written: between the negative and the positive values */
    } else {
        out[0] = negative ? 0x01 : 0x03;
        out[1] = (unsigned char)(integerDigits >> 8);
        out[2] = (unsigned char)integerDigits;
        /* A larger magnitude is a smaller negative value. */
        if (negative)
            for (int32_t b = 1; b < width; b++)
                out[b] ^= 0xFF;
    }
    if (sequence == 'd')
        for (int32_t b = 0; b < width; b++)
            out[b] ^= 0xFF;
}

void EncodeField(const unsigned char *field, const KeySpec &key, unsigned char *out) {
    switch (key.Type) {
    case 'n':
        EncodeNumberField(field, key.Length, key.Length, -1, key.Sequence, out);
        break;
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
    case 'n':
        return false;
    case 'u':
        return key.Length == 1; /* one byte has no order to turn round */
    case 'f':
        return key.Length != 4 && key.Length != 8;
    default:
        return true;
    }
}
