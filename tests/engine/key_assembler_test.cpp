/*
** The key assembler: a byte comparison of assembled keys orders records as
** their fields ask, the first field first, each by its own type and
** sequence; a text line's key ends in its record number, so that equal
** fields keep input order whatever the numbers' bytes.
*/
#include "engine/key_assembler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

KeySpec Field(int position, int length, char type, char sequence) {
    KeySpec key = {};
    key.Position = position;
    key.Length = length;
    key.Type = type;
    key.Sequence = sequence;
    return key;
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

/* A 6-byte record: a signed 16-bit little-endian number at 1, four ASCII
** bytes at 3. */
std::string Record(int16_t number, const char *text) {
    std::string record(6, '\0');
    record[0] = (char)(number & 0xff);
    record[1] = (char)((uint16_t)number >> 8);
    memcpy(&record[2], text, 4);
    return record;
}

/* Order by the number descending, then the text ascending, worked out
** without the encoders. */
int ExpectedOrder(int16_t na, const char *ta, int16_t nb, const char *tb) {
    if (na != nb)
        return na > nb ? -1 : 1;
    return Sign(memcmp(ta, tb, 4));
}

TEST(KeyAssembler, FixedKeysOrderByTheirFieldsInKeyOrder) {
    const KeySpec keys[] = {Field(1, 2, 'i', 'd'), Field(3, 4, 'a', 'a')};
    const KeyFields fields = {keys, 2, nullptr};
    ASSERT_EQ(KeyFieldsWidth(fields), 6);
    struct Entry {
        int16_t Number;
        const char *Text;
    };
    const Entry entries[] = {{0, "abcd"},
                             {-1, "abcd"},
                             {1, "abcd"},
                             {256, "aaaa"},
                             {255, "zzzz"},
                             {-32768, "b\0\0\0"},
                             {32767, "\x80\x80\x80\x80"},
                             {1, "abce"},
                             {-256, "abcd"},
                             {0, "\x01xyz"}};
    std::vector<std::string> assembled;
    for (const Entry &e : entries) {
        std::string key(6, '#');
        AssembleRecordKey(fields, (const unsigned char *)Record(e.Number, e.Text).data(),
                          (unsigned char *)&key[0]);
        assembled.push_back(key);
    }
    for (size_t a = 0; a < std::size(entries); a++)
        for (size_t b = 0; b < std::size(entries); b++)
            EXPECT_EQ(Sign(memcmp(assembled[a].data(), assembled[b].data(), 6)),
                      ExpectedOrder(entries[a].Number, entries[a].Text, entries[b].Number,
                                    entries[b].Text))
                << a << " vs " << b;
}

TEST(KeyAssembler, LineKeysBreakTiesByRecordNumber) {
    const KeySpec keys[] = {Field(2, 3, 'a', 'a')};
    const KeyFields fields = {keys, 1, nullptr};
    const uint32_t numbers[] = {0, 1, 255, 256, 65535, 65536, 16777216, 4294967295u};
    /* Same field bytes: the numbers alone order the keys. */
    for (size_t a = 0; a + 1 < std::size(numbers); a++) {
        unsigned char low[7], high[7];
        AssembleLineKey(fields, (const unsigned char *)"xabc\0\0\0\0", 4, numbers[a], low);
        AssembleLineKey(fields, (const unsigned char *)"xabc\0\0\0\0", 4, numbers[a + 1], high);
        EXPECT_LT(memcmp(low, high, sizeof low), 0) << numbers[a] << " vs " << numbers[a + 1];
        EXPECT_EQ(memcmp(low, "abc", 3), 0);
    }
    /* The fields come first: a lower field with a higher number sorts first,
    ** and a short record's missing bytes (zeros) sort before any byte. */
    unsigned char first[7], second[7], shorter[7];
    AssembleLineKey(fields, (const unsigned char *)"xabb\0\0\0\0", 4, 4294967295u, first);
    AssembleLineKey(fields, (const unsigned char *)"xabc\0\0\0\0", 4, 0, second);
    AssembleLineKey(fields, (const unsigned char *)"xa\0\0\0\0\0\0", 2, 9, shorter);
    EXPECT_LT(memcmp(first, second, 7), 0);
    EXPECT_LT(memcmp(shorter, first, 7), 0);
}

/* A wide line key (a sort past the budget) orders line numbers past 2^32
** as the input has them, and its fields are those of the narrow key. */
TEST(KeyAssembler, WideLineKeysOrderNumbersPast32Bits) {
    const KeySpec keys[] = {Field(2, 3, 'c', 'd')};
    const KeyFields fields = {keys, 1, nullptr};
    const uint64_t numbers[] = {0,           1,           4294967294u,    4294967295u,
                                4294967296u, 4294967297u, 1099511627776u, (uint64_t(1) << 48) - 1};
    const unsigned char *line = (const unsigned char *)"xAbc\0\0\0\0";
    unsigned char narrow[7];
    AssembleLineKey(fields, line, 4, 7, narrow);
    for (size_t a = 0; a + 1 < std::size(numbers); a++) {
        unsigned char low[3 + WideLineKeySuffixBytes], high[3 + WideLineKeySuffixBytes];
        AssembleWideLineKey(fields, line, 4, numbers[a], low);
        AssembleWideLineKey(fields, line, 4, numbers[a + 1], high);
        EXPECT_LT(memcmp(low, high, sizeof low), 0) << numbers[a] << " vs " << numbers[a + 1];
        EXPECT_EQ(memcmp(low, narrow, 3), 0) << "the fields as the narrow key has them";
        /* The suffix is the number, most significant byte first. */
        uint64_t back = 0;
        for (int b = 0; b < WideLineKeySuffixBytes; b++)
            back = back << 8 | low[3 + b];
        EXPECT_EQ(back, numbers[a]);
    }
}

/* The text rules of a line key are those of a fixed key of the same
** character and ASCII fields, descending included. */
TEST(KeyAssembler, LineAndRecordKeysAgreeOnTextFields) {
    const KeySpec keys[] = {Field(1, 3, 'c', 'a'), Field(4, 2, 'a', 'd'), Field(2, 4, 'c', 'd')};
    const KeyFields fields = {keys, 3, nullptr};
    const char *records[] = {"abcdef", "ABCdef", "a1 z\x7f\xff", "\x00\x01\x02\x03\x04\x05",
                             "zzzzzz"};
    for (const char *record : records) {
        unsigned char fixed[9], line[13];
        std::string bytes(record, 6);
        bytes.append(8, '\0');
        AssembleRecordKey(fields, (const unsigned char *)bytes.data(), fixed);
        AssembleLineKey(fields, (const unsigned char *)bytes.data(), 6, 0x01020304u, line);
        EXPECT_EQ(memcmp(fixed, line, 9), 0) << record;
        EXPECT_EQ(memcmp(line + 9, "\x01\x02\x03\x04", 4), 0) << record;
    }
}

} // namespace
