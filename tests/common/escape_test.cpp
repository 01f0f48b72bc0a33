/*
** The escaping of untrusted text for a terminal: what stands as it is, what
** becomes \xNN, and where the text ends.
*/
#include "common/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A sequence that is refused is escaped byte by byte, not as one unit: the two bytes C0 AF come
// out as the eight characters \xc0\xaf. Well-formed UTF-8 can be refused too, as the C1 control,
// the line separator and the direction marks show.
TEST(Escape, OnlyWellFormedHarmlessTextStandsAsItIs) {
    struct Case {
        const char *what;
        // A hex escape takes in every hex digit after it, so a literal is split where the letter b
        // follows one; joined, \xae and b would be read as a single escape.
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "sales_b", "sales_b"},
        {"tab and line feed", "a\tb\n", "a\\x09b\\x0a"},
        {"escape sequence", "\x1b[31mred", "\\x1b[31mred"},
        {"delete", "a\x7f", "a\\x7f"},
        {"two-byte letter", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"four-byte sign", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"cut sequence", "a\xc3", "a\\xc3"},
        {"stray continuation", "\xa9x", "\\xa9x"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past the last code point", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"C1 control", "\xc2\x9b", "\\xc2\\x9b"},
        {"right-to-left override",
         "a\xe2\x80\xae"
         "b",
         "a\\xe2\\x80\\xaeb"},
        {"line separator", "\xe2\x80\xa8", "\\xe2\\x80\\xa8"},
        {"isolate", "\xe2\x81\xa6", "\\xe2\\x81\\xa6"},
        {"no-break space",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Printable(c.text.data(), c.text.size(), false), c.shown) << c.what;
}

// The last argument decides only about quotes and backslashes here; the byte 01 becomes \x01
// either way.
TEST(Escape, QuotedTextEscapesItsQuotesAndBackslashes) {
    std::string text = "say \"hi\" \\ \x01";
    EXPECT_EQ(Printable(text.data(), text.size(), true), "say \\\"hi\\\" \\\\ \\x01");
    EXPECT_EQ(Printable(text.data(), text.size(), false), "say \"hi\" \\ \\x01");
}

TEST(Escape, TheTextEndsAtItsSizeOrItsZero) {
    EXPECT_EQ(Printable("abcdef", 3, false), "abc");
    // The size of 5 reaches past the zero at index 2, and the zero wins.
    EXPECT_EQ(Printable("ab\0cd", 5, false), "ab");
    /* A sequence cut by the size is not taken whole from beyond it. */
    EXPECT_EQ(Printable("\xc3\xa9", 1, false), "\\xc3");
    // E2 82 AC is one three-byte character: with two bytes available the length is 0, not a
    // partial 2.
    EXPECT_EQ(SafeUtf8Length((const unsigned char *)"\xe2\x82\xac", 2), 0u);
    EXPECT_EQ(SafeUtf8Length((const unsigned char *)"\xe2\x82\xac", 3), 3u);
}

} // namespace
