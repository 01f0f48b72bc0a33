/*
** The encoded key of every type and sequence: the published examples byte by
** byte, and the order the keys give over many values of each numeric type.
*/
#include "engine/key_encoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Checks that the byte keys EncodeField makes for single fields give the order of the values when
// compared byte by byte. Encode is the common path: it turns a type letter and a sequence letter,
// a for ascending or d for descending, into a one-field KeySpec and returns the key. A table of
// cases compares keys with fixed hex strings, while the order tests generate values, sort them on
// their keys alone and then look at the values again. The last test holds FieldEncodesAsItself to
// what Encode really returns. The tests share no state, and their random generators have fixed
// seeds.
typedef std::vector<uint8_t> Bytes;

Bytes Encode(const Bytes &field, char type, char sequence) {
    KeySpec key{1, (int32_t)field.size(), type, sequence};
    // The key is as long as the field. The 0xAA filling makes a byte that EncodeField leaves
    // unwritten show up as AA; a zero filling could pass for a correct 00, as in the key of +0, 80
    // 00 00 00.
    Bytes out(field.size(), 0xAA);
    EncodeField(field.data(), key, out.data());
    return out;
}

Bytes Text(const char *text) {
    return Bytes(text, text + strlen(text));
}

// Copies the value's memory as it stands, so the result is little-endian on a little-endian host,
// which the expected strings rely on: a uint16_t of 258 gives 02 01.
template <typename T> Bytes LittleEndian(T value) {
    Bytes bytes(sizeof(T));
    memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Takes a float by its bit pattern, for values a literal cannot name exactly, such as one
// particular NaN or subnormal. 0xBFF33334 becomes the field 34 33 F3 BF.
Bytes FromBits32(uint32_t bits) {
    return LittleEndian(bits);
}

std::string Hex(const Bytes &bytes) {
    std::string out;
    // Room for a space, two hex digits and the closing NUL. The space is left out while the string
    // is still empty, so the result neither starts nor ends with one.
    char part[4];
    for (uint8_t b : bytes) {
        snprintf(part, sizeof part, "%s%02X", out.empty() ? "" : " ", b);
        out += part;
    }
    return out;
}

struct EncodingCase {
    const char *What;
    Bytes Field;
    char Type;
    char Sequence;
    // Must be written just as Hex writes it, in capitals with single spaces, because the two are
    // compared as text.
    const char *Expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// EncodingCase. Without it a case would be printed as a dump of its raw bytes.
void PrintTo(const EncodingCase &c, std::ostream *os) {
    *os << c.What;
}

class EncodingExamples : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(EncodingExamples, EncodeAsPublished) {
    const EncodingCase &c = GetParam();
    EXPECT_EQ(Hex(Encode(c.Field, c.Type, c.Sequence)), c.Expected) << c.What;
}

// The numeric keys can be worked out by hand. For i, -1 is FF FF and flipping the sign bit gives
// 7F FF, just below 80 00 for 0. For f, 1.0 has the bits 3F800000 and gets the sign bit set, BF 80
// 00 00; -1.0 has BF800000 and is complemented, 40 7F FF FF. Minus zero is the exception: it takes
// the key of +0, not the complement of its own bits.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, EncodingExamples,
    ::testing::Values(
        EncodingCase{"c abc folds", Text("abc"), 'c', 'a', "41 42 43"},
        EncodingCase{"c ABC", Text("ABC"), 'c', 'a', "41 42 43"},
        EncodingCase{"c aBc", Text("aBc"), 'c', 'a', "41 42 43"},
        EncodingCase{"c AB1", Text("AB1"), 'c', 'a', "41 42 31"},
        EncodingCase{"c brace not folded", Bytes{0x7B}, 'c', 'a', "7B"},
        EncodingCase{"c E9 not folded", Bytes{0xE9}, 'c', 'a', "E9"},
        EncodingCase{"c backquote not folded", Bytes{0x60}, 'c', 'a', "60"},
        EncodingCase{"c descending B", Text("B"), 'c', 'd', "BD"},
        EncodingCase{"c descending a folds then complements", Text("a"), 'c', 'd', "BE"},
        EncodingCase{"a keeps case", Text("abc"), 'a', 'a', "61 62 63"},
        EncodingCase{"a descending A", Text("A"), 'a', 'd', "BE"},
        EncodingCase{"u 255", Bytes{0xFF, 0x00}, 'u', 'a', "00 FF"},
        EncodingCase{"u 256", Bytes{0x00, 0x01}, 'u', 'a', "01 00"},
        EncodingCase{"i -1", Bytes{0xFF, 0xFF}, 'i', 'a', "7F FF"},
        EncodingCase{"i 0", Bytes{0x00, 0x00}, 'i', 'a', "80 00"},
        EncodingCase{"i 1", Bytes{0x01, 0x00}, 'i', 'a', "80 01"},
        EncodingCase{"i -1 descending", Bytes{0xFF, 0xFF}, 'i', 'd', "80 00"},
        EncodingCase{"i 0 descending", Bytes{0x00, 0x00}, 'i', 'd', "7F FF"},
        EncodingCase{"i 1 descending", Bytes{0x01, 0x00}, 'i', 'd', "7F FE"},
        EncodingCase{"u 258 descending", Bytes{0x02, 0x01}, 'u', 'd', "FE FD"},
        EncodingCase{"u 259 descending", Bytes{0x03, 0x01}, 'u', 'd', "FE FC"},
        /* Floats: the bits with the sign bit set, or every bit complemented
        ** for a negative value; descending is the complement of ascending. */
        EncodingCase{"f -2.0", LittleEndian(-2.0f), 'f', 'a', "3F FF FF FF"},
        EncodingCase{"f -1.0", LittleEndian(-1.0f), 'f', 'a', "40 7F FF FF"},
        EncodingCase{"f -0.5", LittleEndian(-0.5f), 'f', 'a', "40 FF FF FF"},
        EncodingCase{"f +0", LittleEndian(0.0f), 'f', 'a', "80 00 00 00"},
        EncodingCase{"f 0.5", LittleEndian(0.5f), 'f', 'a', "BF 00 00 00"},
        EncodingCase{"f 1.0", LittleEndian(1.0f), 'f', 'a', "BF 80 00 00"},
        EncodingCase{"f 2.0", LittleEndian(2.0f), 'f', 'a', "C0 00 00 00"},
        EncodingCase{"f 2.0 descending", LittleEndian(2.0f), 'f', 'd', "3F FF FF FF"},
        EncodingCase{"f 1.0 descending", LittleEndian(1.0f), 'f', 'd', "40 7F FF FF"},
        EncodingCase{"f 0.5 descending", LittleEndian(0.5f), 'f', 'd', "40 FF FF FF"},
        EncodingCase{"f +0 descending", LittleEndian(0.0f), 'f', 'd', "7F FF FF FF"},
        EncodingCase{"f -0.5 descending", LittleEndian(-0.5f), 'f', 'd', "BF 00 00 00"},
        EncodingCase{"f -1.0 descending", LittleEndian(-1.0f), 'f', 'd', "BF 80 00 00"},
        EncodingCase{"f -2.0 descending", LittleEndian(-2.0f), 'f', 'd', "C0 00 00 00"},
        EncodingCase{"f -0 descending", LittleEndian(-0.0f), 'f', 'd', "7F FF FF FF"},
        EncodingCase{"f8 -2.0", LittleEndian(-2.0), 'f', 'a', "3F FF FF FF FF FF FF FF"},
        EncodingCase{"f8 2.0", LittleEndian(2.0), 'f', 'a', "C0 00 00 00 00 00 00 00"},
        /* Adjacent negative values keep keys of their own, in their order. */
        EncodingCase{"f about -1.9000001", FromBits32(0xBFF33334), 'f', 'a', "40 0C CC CB"},
        EncodingCase{"f about -1.9000002", FromBits32(0xBFF33335), 'f', 'a', "40 0C CC CA"},
        EncodingCase{"f tiny negative subnormal", FromBits32(0x80000001), 'f', 'a', "7F FF FF FE"},
        EncodingCase{"f other negative subnormal", FromBits32(0x80000002), 'f', 'a', "7F FF FF FD"},
        /* Zeros, infinities and NaNs sit where numbers belong. */
        EncodingCase{"f -0 ascending equals +0", LittleEndian(-0.0f), 'f', 'a', "80 00 00 00"},
        EncodingCase{"f -inf ascending first", FromBits32(0xFF800000), 'f', 'a', "00 7F FF FF"},
        EncodingCase{"f +inf ascending after finite", FromBits32(0x7F800000), 'f', 'a',
                     "FF 80 00 00"},
        EncodingCase{"f +inf descending first of numbers", FromBits32(0x7F800000), 'f', 'd',
                     "00 7F FF FF"},
        EncodingCase{"f -inf descending last", FromBits32(0xFF800000), 'f', 'd', "FF 80 00 00"},
        EncodingCase{"f NaN ascending last", FromBits32(0x7FC00000), 'f', 'a', "FF FF FF FF"},
        EncodingCase{"f negative NaN ascending last", FromBits32(0xFFC00000), 'f', 'a',
                     "FF FF FF FF"},
        EncodingCase{"f NaN descending first", FromBits32(0x7FC00000), 'f', 'd', "00 00 00 00"},
        EncodingCase{"f8 -0 descending", LittleEndian(-0.0), 'f', 'd', "7F FF FF FF FF FF FF FF"}));

/* Encoded keys compared as bytes must give the numeric order of the values:
** never a larger value before a smaller one. */
template <typename T>
void ExpectNumericOrder(const std::vector<T> &values, char type, char sequence) {
    // Value and key travel together through the sort, so that the order made by the key can be
    // judged by the value.
    struct Item {
        T Value;
        Bytes Key;
    };
    std::vector<Item> items;
    for (T v : values)
        items.push_back({v, Encode(LittleEndian(v), type, sequence)});
    /* Byte by byte rather than through std::vector's operator<, whose inlined
    ** memcmp trips a false -Wstringop-overread at -O3. */
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        // The bytes are unsigned, so 80 sorts after 7F; with signed bytes the keys of negative and
        // positive numbers would change places.
        for (size_t i = 0; i < a.Key.size() && i < b.Key.size(); i++)
            if (a.Key[i] != b.Key[i])
                return a.Key[i] < b.Key[i];
        // Keys of one list have the same length, so this returns false for equal keys, as
        // std::sort requires of its comparison.
        return a.Key.size() < b.Key.size();
    });
    // Checking neighbours is enough, since the order of numbers is transitive. A list of one value
    // or none passes unchecked.
    for (size_t i = 1; i < items.size(); i++) {
        // The values must not include a NaN: it compares false with everything, so the check below
        // would fail wherever it landed. A failed ASSERT leaves only this function, and the
        // calling test goes on to its next list.
        T previous = items[i - 1].Value, current = items[i].Value;
        if (sequence == 'a')
            ASSERT_LE(previous, current) << "type " << type << " at " << i;
        else
            ASSERT_GE(previous, current) << "type " << type << " at " << i;
        /* Different numbers never share a key: a tie would leave them in
        ** input order, out of numeric order. */
        if (previous != current) {
            // Equal values are exempt, which duplicates need and also the two zeros: -0 and +0
            // compare equal and share one key.
            ASSERT_NE(items[i - 1].Key, items[i].Key)
                << "type " << type << " " << sequence << " at " << i;
        }
    }
}

template <typename T> std::vector<T> RandomIntegers(std::mt19937_64 &random) {
    // The two ends of the range and the values around zero are where a wrong sign bit shows first;
    // random draws of 32 or 64 bits would hardly ever hit them.
    std::vector<T> values = {std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), 0, 1};
    if (std::numeric_limits<T>::is_signed)
        values.push_back((T)-1);
    // Draws over 64 bits whatever T is; the cast then keeps the low bits. This reaches the whole
    // range of each T, the upper half of uint64_t included, as negative draws convert to large
    // values.
    std::uniform_int_distribution<int64_t> wide(std::numeric_limits<int64_t>::min(),
                                                std::numeric_limits<int64_t>::max());
    for (int i = 0; i < 2000; i++)
        values.push_back((T)wide(random));
    return values;
}

TEST(KeyOrder, IntegersOfEveryLengthSortNumerically) {
    // One generator runs through both sequences, so the descending lists hold other random values
    // than the ascending ones.
    std::mt19937_64 random(7);
    for (char sequence : {'a', 'd'}) {
        ExpectNumericOrder(RandomIntegers<int16_t>(random), 'i', sequence);
        ExpectNumericOrder(RandomIntegers<int32_t>(random), 'i', sequence);
        ExpectNumericOrder(RandomIntegers<int64_t>(random), 'i', sequence);
        ExpectNumericOrder(RandomIntegers<uint16_t>(random), 'u', sequence);
        ExpectNumericOrder(RandomIntegers<uint32_t>(random), 'u', sequence);
        ExpectNumericOrder(RandomIntegers<uint64_t>(random), 'u', sequence);
    }
}

template <typename T> std::vector<T> RandomFloats(std::mt19937_64 &random) {
    // For floating types min() is the smallest positive normal value, not the lowest one, hence
    // the negated max() for the lower end. Both zeros are in the list, and NaN is left out because
    // ExpectNumericOrder cannot take it.
    std::vector<T> values = {(T)0,
                             (T)-0.0,
                             std::numeric_limits<T>::max(),
                             -std::numeric_limits<T>::max(),
                             std::numeric_limits<T>::min(),
                             -std::numeric_limits<T>::min(),
                             std::numeric_limits<T>::denorm_min(),
                             -std::numeric_limits<T>::denorm_min(),
                             std::numeric_limits<T>::infinity(),
                             -std::numeric_limits<T>::infinity(),
                             (T)1,
                             (T)-1};
    // Mantissa and exponent are drawn apart so that the values spread over many magnitudes, which
    // one uniform range would not give: 0.75 with exponent 3 makes 6, and with -3 makes 0.09375.
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-30, 30);
    for (int i = 0; i < 2000; i++)
        values.push_back((T)std::ldexp(mantissa(random), exponent(random)));
    return values;
}

TEST(KeyOrder, FloatsOfBothPrecisionsSortNumerically) {
    std::mt19937_64 random(11);
    for (char sequence : {'a', 'd'}) {
        ExpectNumericOrder(RandomFloats<float>(random), 'f', sequence);
        ExpectNumericOrder(RandomFloats<double>(random), 'f', sequence);
    }
}

/* Runs of neighbouring values, each the next representable one, around the
** places where a rounded encoding would make them equal: near -2, close to
** zero among the subnormals and at the ends of the finite range. */
template <typename T> std::vector<T> Neighbours(T from, int count) {
    std::vector<T> values;
    // The steps go towards plus infinity, so a run from a negative start moves towards zero. From
    // -2 as a float, bits C0000000, the next value has BFFFFFFF: the exponent changes at the very
    // first step.
    T v = from;
    for (int i = 0; i < count; i++, v = std::nextafter(v, std::numeric_limits<T>::infinity()))
        values.push_back(v);
    return values;
}

template <typename T> void ExpectNeighboursInOrder() {
    // The starts are placed so that runs cross a boundary. Fifty subnormals below zero, a run of
    // 1000 passes through zero into the positive subnormals; from max() / 2 the first step enters
    // the next power of two.
    const T starts[] = {(T)-2,
                        (T)-1.9999,
                        -std::numeric_limits<T>::denorm_min() * 50,
                        -std::numeric_limits<T>::min(),
                        -std::numeric_limits<T>::max(),
                        std::numeric_limits<T>::max() / 2,
                        (T)1};
    for (T start : starts)
        for (char sequence : {'a', 'd'}) {
            SCOPED_TRACE(std::to_string((double)start) + " " + sequence);
            std::vector<T> values = Neighbours(start, 1000);
            // Shuffled so that the final order can come only from the keys and not from the run,
            // which is built in ascending order.
            std::shuffle(values.begin(), values.end(), std::mt19937(5));
            ExpectNumericOrder(values, 'f', sequence);
        }
}

TEST(KeyOrder, NeighbouringFloatsKeepTheirOrder) {
    ExpectNeighboursInOrder<float>();
    ExpectNeighboursInOrder<double>();
}

TEST(KeyOrder, RandomFloatBitPatternsSortExactly) {
    /* Every bit pattern is possible in a file: any two distinct numbers must
    ** compare as their values do. */
    std::mt19937 random(17);
    std::vector<float> floats;
    // Counts the numbers kept, not the draws: about one pattern in 256 is a NaN and is drawn
    // again. Infinities, subnormals and both zeros are kept.
    while (floats.size() < 100000) {
        uint32_t bits = (uint32_t)random();
        float v;
        // Copies the bits unchanged, where a cast would convert the integer to the float nearest
        // its value.
        memcpy(&v, &bits, 4);
        if (!std::isnan(v))
            floats.push_back(v);
    }
    for (char sequence : {'a', 'd'})
        ExpectNumericOrder(floats, 'f', sequence);
}

TEST(KeyOrder, NaNSortsAfterEveryNumberAscendingAndBeforeDescending) {
    for (double v : {-(double)INFINITY, -1e300, -0.0, 0.0, 5e-324, 1.0, 1e300, (double)INFINITY}) {
        // Infinity is the closest case. As floats, ascending, its key FF 80 00 00 must still be
        // below the NaN key FF FF FF FF; descending, 00 7F FF FF must be above 00 00 00 00.
        EXPECT_LT(Encode(LittleEndian(v), 'f', 'a'), Encode(LittleEndian((double)NAN), 'f', 'a'));
        EXPECT_GT(Encode(LittleEndian(v), 'f', 'd'), Encode(LittleEndian((double)NAN), 'f', 'd'));
        // Narrowing to float turns 1e300 into infinity and 5e-324 into zero, so those values
        // repeat other cases here.
        EXPECT_LT(Encode(LittleEndian((float)v), 'f', 'a'),
                  Encode(LittleEndian((float)NAN), 'f', 'a'));
        EXPECT_GT(Encode(LittleEndian((float)v), 'f', 'd'),
                  Encode(LittleEndian((float)NAN), 'f', 'd'));
    }
}

TEST(KeyOrder, CharacterKeysFoldOnlyLowerCaseLetters) {
    /* Every byte value: c orders as a with a-z folded onto A-Z. */
    for (int x = 0; x < 256; x++) {
        for (int y = 0; y < 256; y++) {
            // Works on ints from 0 to 255, so bytes from 0x80 up stay above the letters: 'a', 97,
            // becomes 65, while 0xE9, 233, stays as it is.
            auto fold = [](int b) { return (b >= 'a' && b <= 'z') ? b - 32 : b; };
            Bytes kx = Encode(Bytes{(uint8_t)x}, 'c', 'a');
            Bytes ky = Encode(Bytes{(uint8_t)y}, 'c', 'a');
            // Both (x, y) and (y, x) come up, so equality is tested too: for 'a' and 'A' neither
            // key may be less than the other.
            ASSERT_EQ(kx < ky, fold(x) < fold(y)) << x << " " << y;
        }
    }
}

TEST(KeyOrder, KeysThatEncodeAsThemselvesAreTheirOwnBytes) {
    /* Every type letter and both sequences, at the lengths where a type
    ** changes its rule: the fast engine compares a field that claims to be
    ** its own key in the record itself, so the claim must hold for every
    ** byte, and a field whose encoding changes bytes must not claim it. */
    std::mt19937 random(3);
    // The letter x has no example in the table above; here it need only agree with its own claim.
    for (char type : {'a', 'c', 'i', 'u', 'f', 'x'}) {
        for (char sequence : {'a', 'd'}) {
            for (int length : {1, 2, 3, 4, 5, 8, 10}) {
                SCOPED_TRACE(std::string(1, type) + sequence + " of " + std::to_string(length));
                const KeySpec key{1, length, type, sequence};
                bool same = true;
                // One changed field settles the answer as false, so the loop stops there; only a
                // field that does encode as itself goes through the 512 rounds.
                for (int round = 0; round < 512 && same; round++) {
                    Bytes field((size_t)length);
                    // The first 256 rounds fill the field with one repeated byte, which puts each
                    // byte value at each position; the rest mix random bytes. Both are needed:
                    // round 97 fills a c field with 'a' and shows the folding, but a reversed byte
                    // order cannot show in equal bytes. An ascending u field of 02 01 gives 01 02,
                    // which only a mixed field reveals.
                    for (uint8_t &b : field)
                        b = round < 256 ? (uint8_t)round : (uint8_t)random();
                    same = Encode(field, type, sequence) == field;
                }
                // Fails in both directions: when a claimed field changes, and also when a field
                // that never changed is not claimed.
                EXPECT_EQ(FieldEncodesAsItself(key), same);
            }
        }
    }
}

} // namespace
