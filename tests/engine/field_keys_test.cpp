/*
** Keys by field of a text line, numbers in text (type n) and NUL-ended
** lines: the number's key orders exactly at any number of digits, a field
** is found by separator, blanks or CSV quoting, and the literal engine, the
** fast one and the one past the memory budget write the same bytes.
*/
#include "engine_fixture.h"

#include "engine/key_assembler.h"
#include "engine/key_encoding.h"

#include <random>

namespace {

/* ---- Numbers in text -------------------------------------------------------- */

int Sign(int c) {
    // memcmp promises only the sign of its result, so it is cut to -1, 0 or 1 before it is
    // compared with an Order.
    return (c > 0) - (c < 0);
}

// Encodes one text as a numeric key of the width a field of length bytes takes. The default of 64
// is longer than any text in NumberPairs, so there the whole number is read; thousands is -1 when
// no separator is to be skipped.
std::string NumberKey(const std::string &text, int thousands = -1, char sequence = 'a',
                      int length = 64) {
    // The '#' filling marks bytes the encoder leaves alone; ReadOnlyTheFieldAndFitItsWidth
    // searches for it.
    std::string key((size_t)NumericKeyWidth(length), '#');
    EncodeNumberField((const unsigned char *)text.data(), (int32_t)text.size(), length, thousands,
                      sequence, (unsigned char *)&key[0]);
    return key;
}

/* Pairs in ascending order, or equal (0). */
struct NumberPair {
    // With Order 0 the two names carry no ranking: both texts must give the same key.
    const char *Low, *High;
    int Order; /* -1 low below high, 0 equal */
    // The character skipped between digits, or -1 for none.
    int Thousands;
};

// The separator changes the value read. With -1, "1,500" stops at the comma and is 1, below "2";
// with ',' it is 1500, above "20". Digits need not stand in threes: "-2,5" is -2 without the
// separator and -25 with it. Text with no digits, such as "abc", "-" or the empty string, counts
// as zero.
const NumberPair NumberPairs[] = {
    {"9", "10", -1, -1},
    {"2", "100", -1, -1},
    {"-10", "-9", -1, -1},
    {"-1", "0", -1, -1},
    {"0", "0.001", -1, -1},
    {"-0.001", "0", -1, -1},
    {"0", "-0", 0, -1},
    {"-0.000", "", 0, -1},
    {"abc", "0", 0, -1},
    {"-", ".", 0, -1},
    {"007", "7", 0, -1},
    {"7.50", "7.5", 0, -1},
    {"+7", "7", 0, -1},
    {"  \t42", "42", 0, -1},
    {"42abc", "42", 0, -1},
    {"1e9", "2", -1, -1},
    {".5", "0.51", -1, -1},
    {"0.05", "0.5", -1, -1},
    {"-0.5", "-0.05", -1, -1},
    {"12345678901234567890123456789012345678901", "12345678901234567890123456789012345678902", -1,
     -1},
    {"-12345678901234567890123456789012345678902", "-12345678901234567890123456789012345678901", -1,
     -1},
    {"99999999999999999999999999999999999999999", "100000000000000000000000000000000000000000", -1,
     -1},
    {"0.10000000000000000000000000000000000000001", "0.1000000000000000000000000000000000000001",
     -1, -1},
    {"1,500", "2", -1, -1},
    {"20", "1,500", -1, ','},
    {"1,500.25", "1500.25", 0, ','},
    {"-2,5", "-2", 0, -1},
    {"-25", "-2,5", 0, ','},
};

TEST(NumberKeys, OrderExactlyAtAnyNumberOfDigits) {
    for (const NumberPair &p : NumberPairs) {
        const std::string low = NumberKey(p.Low, p.Thousands),
                          high = NumberKey(p.High, p.Thousands);
        // Both keys are made for the same length and so have the same width; low.size() covers the
        // two of them whole.
        EXPECT_EQ(Sign(memcmp(low.data(), high.data(), low.size())), p.Order)
            << "'" << p.Low << "' vs '" << p.High << "'";
        const std::string lowDown = NumberKey(p.Low, p.Thousands, 'd');
        const std::string highDown = NumberKey(p.High, p.Thousands, 'd');
        // Descending turns -1 into 1 but leaves 0 as it is, so equal numbers must still give
        // identical bytes.
        EXPECT_EQ(Sign(memcmp(lowDown.data(), highDown.data(), low.size())), -p.Order)
            << "descending: '" << p.Low << "' vs '" << p.High << "'";
    }
}

/* A field of length bytes reads no further, and a number that fills it
** whole still fits its key. */
TEST(NumberKeys, ReadOnlyTheFieldAndFitItsWidth) {
    // The text has six bytes but the field three: "456" must leave no trace in the key.
    EXPECT_EQ(NumberKey("123456", -1, 'a', 3), NumberKey("123", -1, 'a', 3));
    // std::string compares bytes as unsigned, as memcmp does. The key of 99 must sort below the
    // leading four bytes of the key of 100, although the two are made for different field lengths.
    EXPECT_LT(NumberKey("99", -1, 'a', 2), NumberKey("100", -1, 'a', 3).substr(0, 4));
    // A sign and seven digits use up all eight bytes of the field, so no room is left over.
    std::string key = NumberKey("-9999999", -1, 'a', 8);
    EXPECT_EQ(key.size(), (size_t)NumericKeyWidth(8));
    EXPECT_EQ(key.find('#'), std::string::npos) << "every byte of the key is written";
}

/* ---- Fields ---------------------------------------------------------------- */

struct FieldCase {
    const char *Line;
    // Field counts from 1. Separator is a byte or FieldsByBlanks, and a nonzero Quoted turns CSV
    // quoting on.
    int Separator, Quoted, Field;
    const char *Value; /* the field's bytes, unquoted */
    bool OpenQuote;
};

// By blanks, the blanks before a word belong to its field: "  a  bb c" splits into "  a", "  bb"
// and " c". A field past the last one is empty, not an error. A quote that is never closed takes
// the rest of the line, comma included, so field 3 of "a,\"open,c" is empty and the open quote is
// still reported.
const FieldCase FieldCases[] = {
    {"a,b,c", ',', 0, 2, "b", false},
    {"a,b,c", ',', 0, 3, "c", false},
    {"a,b,c", ',', 0, 4, "", false},
    {"a,,c", ',', 0, 2, "", false},
    {"a,b,", ',', 0, 3, "", false},
    {"abc", ',', 0, 1, "abc", false},
    {"  a  bb c", FieldsByBlanks, 0, 1, "  a", false},
    {"  a  bb c", FieldsByBlanks, 0, 2, "  bb", false},
    {"  a  bb c", FieldsByBlanks, 0, 3, " c", false},
    {"  a  bb c", FieldsByBlanks, 0, 4, "", false},
    {"a\tb", '\t', 0, 2, "b", false},
    {"\"x,y\",z", ',', 1, 1, "x,y", false},
    {"\"x,y\",z", ',', 1, 2, "z", false},
    {"\"say \"\"hi\"\"\",2", ',', 1, 1, "say \"hi\"", false},
    {"a,\"\",c", ',', 1, 2, "", false},
    {"a,\"open,c", ',', 1, 2, "open,c", true},
    {"a,\"open,c", ',', 1, 3, "", true},
};

TEST(LineFields, AreFoundBySeparatorBlanksOrQuoting) {
    for (const FieldCase &c : FieldCases) {
        KeyForms forms = PlainKeyForms;
        forms.Separator = c.Separator;
        forms.Quoted = c.Quoted;
        unsigned char value[MaxTextRecord + 1];
        int32_t begin = -1, end = -1;
        bool open = false;
        const int32_t length = (int32_t)strlen(c.Line);
        const unsigned char *from = FindLineField(forms, (const unsigned char *)c.Line, length,
                                                  c.Field, value, &begin, &end, &open);
        // The offsets count from the returned pointer, not from the line: a value with doubled
        // quotes, like say "hi", stands nowhere in the line in one piece. end is one past the last
        // byte.
        EXPECT_EQ(std::string((const char *)from + begin, (size_t)(end - begin)), c.Value)
            << c.Line << " field " << c.Field;
        EXPECT_EQ(open, c.OpenQuote) << c.Line << " field " << c.Field;
    }
}

/* F.C,LEN takes bytes of the field alone: a short field is padded, never
** continued into the next one. */
TEST(LineFields, APartOfAFieldStaysInsideIt) {
    KeyForms forms = PlainKeyForms;
    forms.Separator = ',';
    // Field[k] goes with keys[k]; here the key's position 2 is counted within field 1.
    forms.Field[0] = 1;
    const KeySpec keys[] = {Key(2, 3, 'a', 'a')};
    const KeyFields fields = {keys, 1, &forms};
    // Three key bytes, then the four of the record number.
    unsigned char shortField[7], longField[7];
    // Field 1 is "ab", so from its second byte only "b" is left. The other two key bytes must be
    // zeros, not the ",z" that follows in the line.
    AssembleLineKey(fields, (const unsigned char *)"ab,zzz\0\0\0\0", 6, 0, shortField);
    AssembleLineKey(fields, (const unsigned char *)"abcd,a\0\0\0\0", 6, 0, longField);
    EXPECT_EQ(memcmp(shortField, "b\0\0", 3), 0);
    EXPECT_EQ(memcmp(longField, "bcd", 3), 0);
}

/* ---- The engines --------------------------------------------------------- */

enum class Way { Literal, Fast, PastBudget };

std::string NumberWord(std::mt19937 &random) {
    static const char *const odd[] = {"", "-", "x", "-0", "0.0", " 5", "1e2", "-.5", "007"};
    if (random() % 4 == 0)
        return odd[random() % std::size(odd)];
    // Whole numbers from -10000 to 10000.
    std::string text = std::to_string((long)(random() % 20001) - 10000);
    // A third of these get a fraction of one or two digits, so one value can come in two
    // spellings, such as 3.5 and 3.50, which tie as numbers but differ as bytes.
    if (random() % 3 == 0)
        text.append(".").append(std::to_string(random() % 100));
    return text;
}

/* count lines of up to four fields, some quoted with the separator inside,
** ended by end (a NUL-ended line may hold line feeds). */
std::string QuotedLines(int count, char end) {
    // The fixed seed gives the same lines on each run, so a difference between engines can be
    // repeated.
    std::mt19937 random(7);
    std::string all;
    for (int i = 0; i < count; i++) {
        /* Appended piece by piece: g++ 12 at -O2 warns wrongly of "text" + string. */
        std::string line("r");
        // Only 500 first fields for thousands of lines: ties are certain, and the order of equal
        // keys is tested too.
        line.append(std::to_string(random() % 500));
        // None to three more fields, so some lines lack a field that a case sorts by.
        for (int f = (int)(random() % 4); f > 0; f--) {
            // A quoted 12 becomes "12,""q", whose value is 12,"q. With quoting off, the same bytes
            // split at the comma into two fields.
            const bool quoted = random() % 5 == 0;
            line.append(quoted ? ",\"" : ",").append(NumberWord(random));
            if (quoted)
                line.append(",\"\"q\"");
        }
        // Only a NUL-ended line may hold these bytes; in the other kind the line feed would cut
        // the line in two.
        if (end == '\0' && random() % 5 == 0)
            line += "\n\r";
        // The last line is ended as well, so a sorted output has exactly the input's size.
        all += line + end;
    }
    return all;
}

// One sort request to be run by each engine; Forms.Field[k] tells which field Keys[k] reads.
struct EngineCase {
    const char *What;
    KeyForms Forms;
    std::vector<KeySpec> Keys;
    int Kind;
};

void PrintTo(const EngineCase &c, std::ostream *os) {
    *os << c.What;
}

// Keys beyond the list keep the field setting of PlainKeyForms. A 0 in the list is for a key
// placed by byte in the line.
KeyForms Forms(int separator, int quoted, std::vector<int> fields) {
    KeyForms forms = PlainKeyForms;
    forms.Separator = separator;
    forms.Quoted = quoted;
    for (size_t k = 0; k < fields.size(); k++)
        forms.Field[k] = fields[k];
    return forms;
}

const EngineCase EngineCases[] = {
    {"field by number", Forms(',', 0, {2}), {Key(1, 60, 'n', 'a')}, DelimiterLfOnly},
    {"two fields, descending",
     Forms(',', 0, {3, 2}),
     {Key(1, 20, 'c', 'd'), Key(2, 5, 'a', 'a')},
     DelimiterLfOnly},
    {"quoted fields", Forms(',', 1, {2, 1}), {Key(1, 30, 'n', 'd'), Key(1, 30)}, DelimiterLfOnly},
    {"a byte key and a field",
     Forms(',', 0, {0, 2}),
     {Key(1, 2), Key(1, 40, 'n')},
     DelimiterLfOnly},
    {"NUL-ended lines", Forms(',', 1, {2}), {Key(1, 40, 'n', 'd')}, DelimiterNul},
};

class FieldEngines : public EngineTest, public ::testing::WithParamInterface<EngineCase> {
  protected:
    // Runs the case's sort one way and returns the output's bytes. Each run writes the same
    // out.txt, so the result has to be read before the next one starts.
    std::string SortWay(Way way) {
        const EngineCase &c = GetParam();
        SetJob(Path("in.txt"), Path("out.txt"), VariableRecordLength, {});
        for (size_t k = 0; k < c.Keys.size(); k++)
            Request.Keys[k] = c.Keys[k];
        Request.KeyCount = (int32_t)c.Keys.size();
        Request.DelimiterKind = c.Kind;
        Request.Forms = c.Forms;
        // Request is shared by the runs of a test, so the budget is set anew each time.
        Request.MemoryBudget = 0;
        if (way == Way::PastBudget) {
            Request.MemoryBudget = 64 << 10;
            Request.TemporaryDirectory = Dir.string();
        }
        const int result = RunWith(way == Way::Literal ? LiteralEngine
                                   : way == Way::Fast  ? FastEngine
                                                       : BudgetEngine);
        EXPECT_EQ(result, 0) << Outcome.Messages;
        if (way == Way::PastBudget) {
            // Equal bytes alone would not show that the sort left memory, so the choice itself is
            // checked.
            EXPECT_EQ(Job.External.Chosen, 1) << "the run stayed in memory";
        }
        return ReadFile("out.txt");
    }
};

TEST_P(FieldEngines, EveryEngineWritesTheSameBytes) {
    const std::string input = QuotedLines(3000, GetParam().Kind == DelimiterNul ? '\0' : '\n');
    WriteFile("in.txt", input);
    const std::string literal = SortWay(Way::Literal);
    // Sorting only moves lines, so a different size means bytes lost or added; the test stops
    // here, as the other two are measured against this result.
    ASSERT_EQ(literal.size(), input.size());
    // Compared inside EXPECT_TRUE so that a failure does not print both outputs whole.
    EXPECT_TRUE(SortWay(Way::Fast) == literal) << "the fast engine differs";
    EXPECT_TRUE(SortWay(Way::PastBudget) == literal) << "the sort past the budget differs";
}

INSTANTIATE_TEST_SUITE_P(Cases, FieldEngines, ::testing::ValuesIn(EngineCases));

} // namespace
