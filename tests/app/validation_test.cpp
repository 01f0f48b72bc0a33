/*
** The validation over a table of field strings: exact ErrorText, result and
** CurrentParameters for the main paths, every error, the early stops and a
** run of messages longer than ErrorText.
*/
#include "app/process_state.h"
#include "app/validation.h"

#include "common/error_text.h"
#include "common/shared_state.h"
#include "params/sort_parameter_record.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* A packed field by value: comparing it must not bind a reference to it. */
template <class T> T Copy(T value) {
    return value;
}

// One key as the user would type it, all text so that blanks, letters and empty entries can be
// tried. The tables below fill it by position in the order position, length, type, sequence.
struct KeyEntry {
    std::string Position, Length, Type, Sequence;
};

// GoogleTest builds a new fixture for each test, so state and Fields start fresh there. Inside a
// table loop they carry over from case to case, which is why the loops refill or clear what the
// previous case left.
class ValidationTest : public ::testing::Test, public TempDir {
  protected:
    AppState state;
    // Validation also writes here: an accepted record length is put back in its normal form and a
    // changed output name replaces the typed one. A later run in the same test starts from those
    // texts.
    TableFields Fields;

    void SetUp() override {
        Make("tovel-valid");
        // The default titles set after the reset supply the "Key 1:" in front of the expected
        // messages. The tests that need longer texts overwrite them through SetTitle.
        ResetProcessState(state);
        SetDefaultKeyTitles(state.StagingRecord);
    }
    void TearDown() override { Remove(); }

    /* A data file of size bytes in the test directory; its full path. */
    std::string DataFile(const std::string &name, size_t size) {
        // The content does not matter to these tests. The size does, since it is set against the
        // record length to find empty files, single records and remainders.
        WriteFile(name, std::string(size, 'x'));
        return Path(name);
    }

    /* Names, record length and keys into the fields. */
    void Fill(const std::string &input, const std::string &output, const std::string &length,
              const std::vector<KeyEntry> &keys) {
        Fields.Set(InputFileField, input);
        Fields.Set(OutputFileField, output);
        Fields.Set(RecordLengthField, length);
        // Keys beyond the given list keep their old text, because the loop stops at keys.size(). A
        // test that runs several key lists must empty the key fields itself before calling this.
        for (size_t k = 0; k < keys.size(); k++) {
            Fields.Set(KeyPositionField(k), keys[k].Position);
            Fields.Set(KeyLengthField(k), keys[k].Length);
            Fields.Set(KeyTypeField(k), keys[k].Type);
            Fields.Set(KeySequenceField(k), keys[k].Sequence);
        }
    }

    /* Valid names over a file of size bytes, then the given length and keys. */
    void FillWithFile(size_t size, const std::string &length, const std::vector<KeyEntry> &keys) {
        // The input file really exists, so the last step, the check of the file, can pass when
        // size is a multiple of the record length and holds more than one record.
        Fill(DataFile("in.dat", size), Path("out.dat"), length, keys);
    }

    /* Mark every part of CurrentParameters that the steps set, so that a test
    ** sees which of them a validation left alone. */
    void MarkParameters() {
        // None of the tests that use these marks enters the same values, so a mark still found
        // after a run means the step that sets that part was not reached, or left it as it was.
        state.CurrentParameters.RecordLength = 77;
        state.CurrentParameters.KeyCount = 5;
        for (KeySpec &key : state.CurrentParameters.Keys) {
            key.Position = 66;
            key.Length = 55;
            key.Type = 'z';
            key.Sequence = 'z';
        }
    }

    void SetTitle(int k, const std::string &title) {
        // Clearing the whole title first leaves no rest of a longer one and also provides the
        // terminator, since the copy below brings none. The title must therefore be shorter than
        // KeyTitleSize.
        memset(state.StagingRecord.KeyTitles[k], 0, KeyTitleSize);
        memcpy(state.StagingRecord.KeyTitles[k], title.data(), title.size());
    }
};

TEST_F(ValidationTest, AllFieldsEmptyReportsOnlyTheNamesAndStops) {
    MarkParameters();
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    EXPECT_STREQ(state.ErrorText,
                 "Suspicious Syntax of Input File Name!\nSuspicious Syntax of Output File Name!\n");
    // An empty length field reads as 0 when that step runs, so the 77 here shows that the bad
    // names ended the validation before it. The key positions are untouched for the same reason.
    EXPECT_EQ(state.CurrentParameters.RecordLength, 77);
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Position), 66);
    EXPECT_EQ(Fields.Text(RecordLengthField), "");
}

// The input name needs at least four characters and a dot: "a.b" is refused for its three
// characters, "abcdef" for the missing dot, while "a.b.c.d" passes. The output name needs exactly
// one dot but has no such shortest length: "o." passes, "x.y.z" and "xyz" do not.
TEST_F(ValidationTest, NameSyntax) {
    struct Case {
        const char *Input, *Output;
        bool InputSuspicious, OutputSuspicious;
    } cases[] = {
        {"a.b", "out.dat", true, false},    {"ab.c", "out.dat", false, false},
        {"abcdef", "out.dat", true, false}, {"a.b.c.d", "out.dat", false, false},
        {"in.dat", "x.y.z", false, true},   {"in.dat", "xyz", false, true},
        {".dat", ".dat2", false, false},    {"", "o.", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Input) + " -> " + c.Output);
        Fill(c.Input, c.Output, "", {});
        ValidateSortParameters(state, Fields);
        std::string text = state.ErrorText;
        // The text is searched, not compared whole, because cases with two good names go on to the
        // empty record length, which adds a message of its own.
        EXPECT_EQ(text.find("Suspicious Syntax of Input File Name!\n") != std::string::npos,
                  c.InputSuspicious);
        EXPECT_EQ(text.find("Suspicious Syntax of Output File Name!\n") != std::string::npos,
                  c.OutputSuspicious);
        // The names are stored as typed even when their syntax is refused.
        EXPECT_STREQ(state.CurrentParameters.InputPath, c.Input);
        EXPECT_STREQ(state.CurrentParameters.OutputPath, c.Output);
    }
}

/* The dot rules look at the file name, the last component of the path: dots
** in directories neither count nor stand in for the file name's own. The
** shortest-name rule stays on the whole path. */
TEST_F(ValidationTest, NameSyntaxLooksAtTheFileNameOfAPath) {
    // Two cases to trace: "/srv/v1.2/o" is refused as output because the dot in "v1.2" does not
    // count, and "d/a.b" passes as input although "a.b" alone does not, since the whole path has
    // five characters. "v1.2/" ends in an empty file name and so has no dot at all.
    struct Case {
        const char *Input, *Output;
        bool InputSuspicious, OutputSuspicious;
    } cases[] = {
        {"./in.dat", "./out.dat", false, false},
        {"../data/in.dat", "../data/o.dat", false, false},
        {"/srv/v1.2/in.dat", "/srv/v1.2/o.dat", false, false},
        {"/home/a.b/.cache/in.a.b.c", "/tmp/tmp.Xy3z/o.dat", false, false},
        {"d.x/in", "d.x/out", true, true},
        {"v1.2/", "v1.2/", true, true},
        {"./in.dat", "v1.2/a.b.dat", false, true},
        {"./in.dat", "v1.2/a..dat", false, true},
        {"./in.dat", "/srv/v1.2/o", false, true},
        {"d/a.b", "d/o.", false, false},
        {"/a", "out.dat", true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.Input) + " -> " + c.Output);
        Fill(c.Input, c.Output, "", {});
        ValidateSortParameters(state, Fields);
        std::string text = state.ErrorText;
        EXPECT_EQ(text.find("Suspicious Syntax of Input File Name!\n") != std::string::npos,
                  c.InputSuspicious);
        EXPECT_EQ(text.find("Suspicious Syntax of Output File Name!\n") != std::string::npos,
                  c.OutputSuspicious);
        EXPECT_STREQ(state.CurrentParameters.InputPath, c.Input);
        EXPECT_STREQ(state.CurrentParameters.OutputPath, c.Output);
    }
}

TEST_F(ValidationTest, ValidFixedLengthJobFillsCurrentParameters) {
    // Thirty bytes make three records of 10. Key 1 covers columns 1 to 4 and key 2 covers 5 to 6,
    // so they touch without overlapping. The entries also try upper case letters, blanks around a
    // number, an empty sequence that takes its default, and a key left out.
    Fill(DataFile("in.dat", 30), Path("out.dat"), "10",
         {{"1", "4", "A", "D"}, {" 5 ", "2", "u", ""}, {"", "", "", ""}});
    Fields.Tick(StatisticsField);
    ASSERT_EQ(ValidateSortParameters(state, Fields), Validation::Valid) << state.ErrorText;
    // A valid job leaves one newline, not an empty text. The result, not the emptiness of
    // ErrorText, tells whether the job was accepted.
    EXPECT_STREQ(state.ErrorText, "\n");
    const ParameterSet &p = state.CurrentParameters;
    EXPECT_STREQ(p.InputPath, Path("in.dat").c_str());
    EXPECT_STREQ(p.OutputPath, Path("out.dat").c_str());
    EXPECT_EQ(p.RecordLength, 10);
    EXPECT_EQ(p.KeyCount, 2);
    EXPECT_EQ(p.StatisticsOn, 1);
    EXPECT_EQ(Copy(p.Keys[0].Position), 1);
    EXPECT_EQ(Copy(p.Keys[0].Length), 4);
    EXPECT_EQ(Copy(p.Keys[0].Type), 'a');
    EXPECT_EQ(Copy(p.Keys[0].Sequence), 'd');
    EXPECT_EQ(Copy(p.Keys[1].Position), 5);
    EXPECT_EQ(Copy(p.Keys[1].Type), 'u');
    EXPECT_EQ(Copy(p.Keys[1].Sequence), 'a');
    // Keys not in use get position 0 and blanks for their letters, without the defaults 'c' and
    // 'a' that a key in use receives.
    for (int k = 2; k < MaxKeys; k++) {
        EXPECT_EQ(Copy(p.Keys[k].Position), 0);
        EXPECT_EQ(Copy(p.Keys[k].Type), ' ');
        EXPECT_EQ(Copy(p.Keys[k].Sequence), ' ');
    }
    /* Defaults go into the parameters only, never into the fields. */
    EXPECT_EQ(Fields.Text(KeySequenceField(1)), "");
    EXPECT_EQ(Fields.Text(RecordLengthField), "10");

    // The second run uses the same state, so a flag left from the first run would show here.
    Fields.Tick(StatisticsField, false);
    ASSERT_EQ(ValidateSortParameters(state, Fields), Validation::Valid);
    EXPECT_EQ(state.CurrentParameters.StatisticsOn, 0);
}

// When input and output are the same name, the identifier goes in front of the dot of the file
// name: "pay.dat" with "Srt" gives "paySrt.dat". With "v1.2/data/pay.dat" the dot of the directory
// is left alone, and ".dat" becomes "Srt.dat".
TEST_F(ValidationTest, SameNamesGetTheIdentifierBeforeTheExtension) {
    struct Case {
        const char *Name, *Identifier, *Expected;
    } cases[] = {
        {"dx/pay.dat", "Srt", "dx/paySrt.dat"},
        {"dx/pay.dat", "Q", "dx/payQ.dat"},
        {"dx/.dat", "Srt", "dx/Srt.dat"},
        {"v1.2/data/pay.dat", "Srt", "v1.2/data/paySrt.dat"},
        {"a.b/pay.dat", "Out", "a.b/payOut.dat"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        strcpy(state.OutputNameIdentifier, c.Identifier);
        std::string input = DataFile(c.Name, 20);
        // The output field must be filled again for each case, since the run before replaced its
        // text by the new name.
        Fill(input, input, "10", {{"1", "2", "", ""}});
        EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Valid) << state.ErrorText;
        EXPECT_STREQ(state.ErrorText, "\n");
        EXPECT_EQ(std::string(state.CurrentParameters.OutputPath), Path(c.Expected));
        // Unlike the defaults for type and sequence, the changed output name does go back into the
        // field, so the user sees where the result will be written.
        EXPECT_EQ(Fields.Text(OutputFileField), Path(c.Expected));
        EXPECT_EQ(std::string(state.CurrentParameters.InputPath), input);
    }
}

// "var" or any longer beginning of "variable", in either case, selects variable records: the flag
// becomes 1, the length -1, and the field is completed to "variable". A number must be digits
// throughout; "0042" is stored as 42 and shown as "42".
TEST_F(ValidationTest, RecordLengthEntries) {
    struct Case {
        const char *Entry;
        // The setting before the call, which a bad entry falls back to. "8O" after a length of 80
        // puts "80" back in the field, and after variable records it puts back "variable". With a
        // previous length of 0 there is nothing to put back, so "x" stays and the check for > 0
        // reports as well.
        int PreviousVariable, PreviousLength;
        int Variable, Length;
        const char *Messages, *FieldAfter;
    } cases[] = {
        {"80", 0, 0, 0, 80, "", "80"},
        {"VAR", 0, 80, 1, -1, "", "variable"},
        {"Vari", 0, 80, 1, -1, "", "variable"},
        {"variable", 0, 80, 1, -1, "", "variable"},
        {"80", 1, -1, 0, 80, "", "80"},
        {"va", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {"variablex", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {"vat", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {" 80", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {"80 ", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {"8O", 0, 80, 0, 80, "Invalid Input in Record Length Field!\n", "80"},
        {"8O", 1, -1, 1, -1, "Invalid Input in Record Length Field!\n", "variable"},
        {"x", 0, 0, 0, 0, "Invalid Input in Record Length Field!\nRecord Length Must be > 0!\n",
         "x"},
        {"4299", 0, 0, 0, 4299, "", "4299"},
        {"4300", 0, 0, 0, 4300, "Record Length Must be < 4300!\n", "4300"},
        {"", 0, 80, 0, 0, "Record Length Must be > 0!\n", ""},
        {"000", 0, 80, 0, 0, "Record Length Must be > 0!\n", "000"},
        {"0042", 0, 0, 0, 42, "", "42"},
        /* Only nine characters are read; the number does not wrap round. */
        {"99999999999", 0, 0, 0, 2147483647, "Record Length Must be < 4300!\n", "2147483647"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Entry);
        state.VariableRecords = c.PreviousVariable;
        state.CurrentParameters.RecordLength = c.PreviousLength;
        Fields.Set(RecordLengthField, c.Entry);
        // ReadRecordLength is called directly here, so the text is cleared by hand. The runs of
        // ValidateSortParameters in the other loops start afresh without this.
        ClearErrorText(state.ErrorText);
        // The result is a flag and not a count: "x" yields two messages and still returns 1.
        EXPECT_EQ(ReadRecordLength(state, Fields), c.Messages[0] != '\0' ? 1 : 0);
        EXPECT_STREQ(state.ErrorText, c.Messages);
        EXPECT_EQ(state.VariableRecords, c.Variable);
        EXPECT_EQ(state.CurrentParameters.RecordLength, c.Length);
        EXPECT_EQ(Fields.Text(RecordLengthField), c.FieldAfter);
    }
}

TEST_F(ValidationTest, RecordLengthErrorStopsBeforeTheKeys) {
    MarkParameters();
    // The entry is the digit 8 and a letter O. The refused entry is replaced by the length already
    // held, here the mark 77, and none of the key parts is read.
    FillWithFile(20, "8O", {{"1", "2", "c", "a"}});
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    EXPECT_STREQ(state.ErrorText, "Invalid Input in Record Length Field!\n");
    EXPECT_EQ(state.CurrentParameters.RecordLength, 77);
    EXPECT_EQ(Fields.Text(RecordLengthField), "77");
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Position), 66);
    EXPECT_EQ(state.CurrentParameters.KeyCount, 5);
}

TEST_F(ValidationTest, PathLength) {
    /* A name of exactly n characters under the test directory. */
    auto name = [&](size_t n, char filler) {
        // The 4 is the length of ".dat": with a directory path of 30 characters, n = 250 gives 216
        // filler characters. n must be at least base.size() + 4, or the unsigned subtraction wraps
        // round to a huge count.
        std::string base = Path("");
        return base + std::string(n - base.size() - 4, filler) + ".dat";
    };
    struct Case {
        size_t Input, Output;
        bool TooLong;
    } cases[] = {{250, 250, false}, {251, 250, true}, {250, 251, true}, {253, 10 + 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.Input) + " " + std::to_string(c.Output));
        MarkParameters();
        std::string output = c.Output > 10 ? name(c.Output, 'o') : Path("o.dat");
        // Different fillers keep two names of 250 characters apart. Equal names would have the
        // identifier inserted and grow beyond the limit.
        Fill(name(c.Input, 'i'), output, "10", {{"1", "2", "", ""}});
        // The result is not checked, because the input file is never created. The case within the
        // limit is therefore still refused, but for a different reason.
        ValidateSortParameters(state, Fields);
        if (c.TooLong) {
            EXPECT_STREQ(state.ErrorText, "Input or Output File Name\\Path too LONG!\n");
            EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Position), 66);
        } else {
            EXPECT_EQ(std::string(state.ErrorText).find("too LONG"), std::string::npos);
        }
    }
}

TEST_F(ValidationTest, SameNameThatGrowsTooLongIsRefused) {
    std::string base = Path("");
    // At 253 characters the name is already above the accepted 250 before the identifier is added.
    std::string input = base + std::string(253 - base.size() - 4, 'n') + ".dat";
    Fill(input, input, "10", {{"1", "2", "", ""}});
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    EXPECT_STREQ(state.ErrorText, "Input or Output File Name\\Path too LONG!\n");
    // The lengthened name fills the buffer up to its last place before the terminator, and the
    // field receives the text as it is stored.
    EXPECT_EQ(strlen(state.CurrentParameters.OutputPath), (size_t)PathBufferSize - 1);
    EXPECT_EQ(Fields.Text(OutputFileField), state.CurrentParameters.OutputPath);
}

// The newlines are part of what is checked. A passing job leaves one; a type message stands before
// it and a sequence message after it. The float message brings no newline of its own, so the next
// message follows it directly.
TEST_F(ValidationTest, KeyMessages) {
    struct Case {
        const char *Name, *RecordLength;
        // A key's last column is position + length - 1. With a record of 10, a key at 6 of length
        // 6 ends at 11 and is refused, while one at 5 of length 6 ends at 10 and fits. Two lengths
        // of 6 each fit, but their total of 12 exceeds the record and brings the extra message
        // about overlapping fields.
        std::vector<KeyEntry> Keys;
        // A null pointer stands for a valid job. Overlaps are looked for between neighbours in
        // order of position: with keys at 1-10, 2-3 and 5-6, the third also lies inside the first,
        // yet it is compared with 2-3 and not reported.
        const char *Expected;
        // The count follows the positions and ends at the first key without one. A key at 3
        // without a length still counts, position 0 with a length of 5 does not, and keys 1 and 3
        // without key 2 give 1.
        int KeyCount;
    } cases[] = {
        {"position 0 with a length",
         "10",
         {{"0", "5", "", ""}},
         "Key 1: Key Position Must be > 0!\n\nKey 1: Key Position - Invalid for Key 1: Key "
         "Length!\n\n\n",
         0},
        {"key 1 empty",
         "10",
         {},
         "Key 1: Key Position Must be > 0!\n\nKey 1: Key Length Must be > 0!\n\n\n",
         0},
        {"position and length letters",
         "10",
         {{"1x", "2 y", "", ""}},
         "Invalid Input in Key 1: Key Position Field!\n\nInvalid Input in Key 1: Key Length "
         "Field!\n\n\n",
         1},
        {"past the record",
         "10",
         {{"11", "11", "", ""}},
         "Key 1: Key Position > Record Length!\n\nKey 1: Key Length > Record Length!\nKey 1: Key "
         "Position + Length > Record Length!\n\n\n",
         1},
        {"end past the record",
         "10",
         {{"6", "6", "", ""}},
         "Key 1: Key Position + Length > Record Length!\n\n\n",
         1},
        {"position without length",
         "10",
         {{"1", "2", "", ""}, {"3", "", "", ""}},
         "Key 2: Key Length - Invalid for Key 2: Key Position!\n\n\n",
         2},
        {"not sequential",
         "20",
         {{"1", "2", "", ""}, {"", "", "", ""}, {"5", "2", "", ""}},
         "\nKey Declaration Must be Sequential!\n",
         1},
        {"overlap",
         "20",
         {{"1", "10", "", ""}, {"5", "3", "", ""}},
         "\nKey 2: Key Overlaps with Key 1: Key\n",
         2},
        {"same position",
         "20",
         {{"3", "2", "", ""}, {"3", "2", "", ""}},
         "\nKey 2: Key Overlaps with Key 1: Key\n",
         2},
        {"total above the record",
         "10",
         {{"1", "6", "", ""}, {"5", "6", "", ""}},
         "\n\nOverlapping Key Fields NOT Allowed!\n\nKey 2: Key Overlaps with Key 1: Key\n",
         2},
        {"only neighbours",
         "20",
         {{"1", "10", "", ""}, {"2", "2", "", ""}, {"5", "2", "", ""}},
         "\nKey 2: Key Overlaps with Key 1: Key\n",
         3},
        {"neighbours by position",
         "20",
         {{"5", "2", "", ""}, {"1", "10", "", ""}, {"15", "2", "", ""}},
         "\nKey 1: Key Overlaps with Key 2: Key\n",
         3},
        {"huge numbers do not wrap",
         "10",
         {{"1", "999999999", "", ""}},
         "Key 1: Key Length > Record Length!\nKey 1: Key Position + Length > Record "
         "Length!\n\n\n",
         1},
        {"type C and cx", "10", {{"1", "2", "C", ""}, {"3", "2", "cx", " D "}}, nullptr, 2},
        {"single blank type",
         "10",
         {{"1", "2", " ", ""}},
         "Key 1: Key Type Must have a Valid Entry!\nInvalid Input in Key 1: Key Type Field!\n\n",
         1},
        {"two blanks type", "10", {{"1", "2", "  ", "  "}}, nullptr, 1},
        {"bad type of key 2",
         "10",
         {{"1", "2", "", ""}, {"3", "2", "x", ""}},
         "Invalid Input in Key 2: Key Type Field!\n\n",
         2},
        {"odd integer",
         "10",
         {{"1", "3", "i", ""}, {"4", "2", "u", ""}},
         "Key 1: Integer Type Must have a even Lenth!\n  Usually 2 or 4!\n\n",
         2},
        {"float of 6",
         "10",
         {{"1", "6", "f", ""}, {"7", "2", "x", ""}},
         "Key 1: Float Type Length must be 4 or 8!Invalid Input in Key 2: Key Type Field!\n\n",
         2},
        {"float key not in use",
         "10",
         {{"1", "4", "f", ""}, {"", "", "f", ""}},
         "Key 2: Float Type Length must be 4 or 8!\n",
         1},
        {"bad sequence of key 1",
         "10",
         {{"1", "2", "", "x"}},
         "\nKey 1: Key Sequence Must have a Valid Entry!\nInvalid Input in Key 1: Key Sequence "
         "Field!\n",
         1},
        {"single blank sequence",
         "10",
         {{"1", "2", "", ""}, {"3", "2", "", " "}},
         "\nInvalid Input in Key 2: Key Sequence Field!\n",
         2},
        {"unused key's letters", "10", {{"1", "2", "", ""}, {"", "", "x", "x"}}, nullptr, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        // Fill writes the listed keys alone, so a third key from one case would otherwise remain
        // and change the messages and KeyCount of the next.
        for (int k = 0; k < MaxKeys; k++)
            for (SortField field :
                 {KeyPositionField(k), KeyLengthField(k), KeyTypeField(k), KeySequenceField(k)})
                Fields.Set(field, "");
        // Three full records, for example 30 bytes for a length of 10, keep the file check from
        // adding a message to the expected text.
        FillWithFile(std::stoi(c.RecordLength) * 3, c.RecordLength, c.Keys);
        Validation result = ValidateSortParameters(state, Fields);
        EXPECT_STREQ(state.ErrorText, c.Expected != nullptr ? c.Expected : "\n");
        EXPECT_EQ(result, c.Expected != nullptr ? Validation::Invalid : Validation::Valid);
        EXPECT_EQ(state.CurrentParameters.KeyCount, c.KeyCount);
    }
}

TEST_F(ValidationTest, LettersAndOrderOfTheKeysAsStored) {
    // Sorted by position the keys cover 1-2, 3-4 and 11-12, so nothing overlaps although they are
    // entered the other way round. Two blanks count as no entry and take the default, and "cx" is
    // taken by its first letter.
    FillWithFile(60, "20", {{"11", "2", "C", ""}, {"3", "2", "cx", " D "}, {"1", "2", "  ", "  "}});
    ASSERT_EQ(ValidateSortParameters(state, Fields), Validation::Valid) << state.ErrorText;
    const KeySpec *keys = state.CurrentParameters.Keys;
    EXPECT_EQ(Copy(keys[0].Type), 'c');
    EXPECT_EQ(Copy(keys[0].Sequence), 'a');
    EXPECT_EQ(Copy(keys[1].Type), 'c');
    EXPECT_EQ(Copy(keys[1].Sequence), 'd');
    EXPECT_EQ(Copy(keys[2].Type), 'c');
    EXPECT_EQ(Copy(keys[2].Sequence), 'a');
    /* The overlap check looks at the keys by position; their precedence
    ** stays as the user gave it. */
    EXPECT_EQ(Copy(keys[0].Position), 11);
    EXPECT_EQ(Copy(keys[1].Position), 3);
    EXPECT_EQ(Copy(keys[2].Position), 1);
}

// With variable records there is no record length to hold a key against, so a key at 900 is
// accepted. In its place the key lengths together must stay below 250: 200 + 49 passes and 200 +
// 50 does not. Types other than 'c' and 'a' are refused.
TEST_F(ValidationTest, VariableLengthRecords) {
    struct Case {
        const char *Name;
        std::vector<KeyEntry> Keys;
        const char *Expected;
    } cases[] = {
        {"integer key",
         {{"1", "2", "i", ""}},
         "Key 1: Key Type Must BE `c` or `a` for Variable Record Length!\n\n"},
        {"float key 2",
         {{"1", "2", "a", ""}, {"3", "4", "f", ""}},
         "Key 2: Key Type Must BE `c` or `a` for Variable Record Length!\n\n"},
        {"no bound by the record length", {{"900", "200", "", ""}}, nullptr},
        {"total 249", {{"1", "200", "", ""}, {"201", "49", "a", ""}}, nullptr},
        {"total 250",
         {{"1", "200", "", ""}, {"201", "50", "", ""}},
         "\n\nTotal Key Lengths on Variable Length Records \nMust be < 250!\n"},
        {"overlap still checked",
         {{"1", "5", "", ""}, {"3", "5", "", ""}},
         "\nKey 2: Key Overlaps with Key 1: Key\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        for (int k = 0; k < MaxKeys; k++)
            for (SortField field :
                 {KeyPositionField(k), KeyLengthField(k), KeyTypeField(k), KeySequenceField(k)})
                Fields.Set(field, "");
        // For variable records the 25 bytes need not divide by anything, so the file check stays
        // silent.
        FillWithFile(25, "var", c.Keys);
        Validation result = ValidateSortParameters(state, Fields);
        EXPECT_STREQ(state.ErrorText, c.Expected != nullptr ? c.Expected : "\n");
        EXPECT_EQ(result, c.Expected != nullptr ? Validation::Invalid : Validation::Valid);
        EXPECT_EQ(state.VariableRecords, 1);
        // The -1 remains even when the keys are refused, since the length step has accepted "var"
        // by then.
        EXPECT_EQ(state.CurrentParameters.RecordLength, -1);
        EXPECT_EQ(Fields.Text(RecordLengthField), "variable");
    }
}

// The names, length and key are good in each case, so the run reaches the file itself. The
// remainder and single record checks apply to fixed lengths: 250 bytes leave 50 over at 100 a
// record, while 7 bytes pass as variable. An empty file is refused for both kinds.
TEST_F(ValidationTest, InputFileChecks) {
    struct Case {
        const char *Name;
        int Size; /* -1: no file; -2: a directory */
        const char *Length;
        std::string Expected; /* %s stands for the input path */
    } cases[] = {
        {"ok", 300, "100", ""},
        {"not divisible", 250, "100", "\nFile Size NOT Equally Divisible by Record Length!\n"},
        {"one record", 100, "100", "\nOnly ONE Record in File - No Need To Sort!\n"},
        {"empty", 0, "100", "\n%s File is Empty - No Records to Sort!\n"},
        {"empty variable", 0, "var", "\n%s File is Empty - No Records to Sort!\n"},
        {"any size variable", 7, "var", ""},
        {"missing", -1, "100", "\nCould NOT Open Input File: %s!\n"},
        {"a directory", -2, "100", "\nCould NOT Open Input File: %s!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::string input = Path(std::string(c.Name) + ".in");
        if (c.Size >= 0)
            DataFile(std::string(c.Name) + ".in", (size_t)c.Size);
        // The path exists in this case but is no file, so finding the name is not enough; it must
        // be reported like an input that cannot be opened.
        if (c.Size == -2)
            std::filesystem::create_directory(input);
        Fill(input, Path("out.dat"), c.Length, {{"1", "2", "", ""}});
        Validation result = ValidateSortParameters(state, Fields);
        // The first newline is the one that passing key checks leave; the file message follows it
        // and begins with a newline of its own.
        std::string expected = "\n" + c.Expected;
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, input);
        EXPECT_EQ(std::string(state.ErrorText), expected);
        EXPECT_EQ(result, c.Expected.empty() ? Validation::Valid : Validation::Invalid);
    }
}

TEST_F(ValidationTest, BrowsedInputStandsUntilBrowseIsCancelled) {
    // The name has no dot, which would be suspicious in a typed input name. That it is accepted
    // below shows that the name rule is not applied to a browsed input.
    std::string browsed = DataFile("browsed_input", 30);
    strcpy(state.CurrentParameters.InputPath, browsed.c_str());
    state.InputBrowsed = 1;
    Fill("typed.txt", Path("out.dat"), "10", {{"1", "2", "", ""}});
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Valid) << state.ErrorText;
    EXPECT_EQ(std::string(state.CurrentParameters.InputPath), browsed);

    // With the flag off, the same fields are read again and the typed name replaces the browsed
    // path. No such file was made, so the job is now refused.
    state.InputBrowsed = 0;
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    EXPECT_STREQ(state.CurrentParameters.InputPath, "typed.txt");
}

TEST_F(ValidationTest, StopAfterThePositions) {
    // The long titles are needed to reach the stop. Each key gives two messages of about 119
    // characters together, so six keys pass 670; with the short default titles they would stay
    // below 500.
    for (int k = 0; k < MaxKeys; k++)
        SetTitle(k, "Title " + std::to_string(k + 1) + std::string(17, '.') + ":");
    MarkParameters();
    std::vector<KeyEntry> keys(MaxKeys, {"9x", "9x", "x", "x"});
    FillWithFile(10, "1", keys);
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    std::string text = state.ErrorText;
    EXPECT_GT(text.size(), 670u);
    std::string last = "Title 6" + std::string(17, '.') + ": Key Position > Record Length!\n\n";
    ASSERT_GE(text.size(), last.size());
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.find("Length Field"), std::string::npos);
    // The last key's position was still read, so the step runs through all keys and the stop comes
    // after it, not in the middle. The length mark of key 1 shows that the next step never began.
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[5].Position), 9);
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Length), 55);
}

TEST_F(ValidationTest, StopAfterTheTypes) {
    for (int k = 0; k < MaxKeys; k++)
        SetTitle(k, "Title " + std::to_string(k + 1) + std::string(17, '.') + ":");
    MarkParameters();
    std::vector<KeyEntry> keys;
    for (int k = 0; k < MaxKeys; k++)
        keys.push_back({std::to_string(1 + 10 * k), "3", "i", "x"});
    FillWithFile(120, "var", keys);
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    std::string text = state.ErrorText;
    EXPECT_GT(text.size(), 670u);
    EXPECT_EQ(text.substr(text.size() - 17), "Usually 2 or 4!\n\n");
    EXPECT_EQ(text.find("Sequence"), std::string::npos);
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[5].Type), 'i');
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Sequence), 'z');
}

TEST_F(ValidationTest, StopAfterTheSequences) {
    for (int k = 0; k < MaxKeys; k++)
        SetTitle(k, "Title " + std::to_string(k + 1) + std::string(17, '.') + ":");
    MarkParameters();
    std::vector<KeyEntry> keys;
    // Two odd integer keys add about 160 characters and the refused sequences about 380 more. The
    // sum lies between 512 and 670, so the types alone do not end the run and the sequences do.
    for (int k = 0; k < MaxKeys; k++)
        keys.push_back({std::to_string(1 + 10 * k), k < 2 ? "3" : "2", k < 2 ? "i" : "", "x"});
    /* Key 5 out of turn: the declaration check would report it, had the
    ** validation gone on. */
    keys[3].Position = "";
    keys[3].Length = "";
    FillWithFile(120, "60", keys);
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    std::string text = state.ErrorText;
    EXPECT_GT(text.size(), 512u);
    // This upper bound matters: the text is shorter than those in the two tests before, so the
    // stop after the sequences must come at a lower mark than theirs.
    EXPECT_LE(text.size(), 670u);
    std::string last =
        "Invalid Input in Title 6" + std::string(17, '.') + ": Key Sequence Field!\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    EXPECT_EQ(text.find("Sequential"), std::string::npos);
    // This 5 is the mark, not a count. Counting would have ended at the empty key 4 and given 3.
    EXPECT_EQ(state.CurrentParameters.KeyCount, 5);
    // A refused letter is stored all the same, so the parameters must not be used after an Invalid
    // result.
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[4].Sequence), 'x');
}

TEST_F(ValidationTest, MessagesBeyondTheBufferAreCutAtItsEnd) {
    /* Titles as long as a stored title can be. */
    for (int k = 0; k < MaxKeys; k++)
        SetTitle(k, std::string(KeyTitleSize - 1, (char)('A' + k)));
    MarkParameters();
    // The position "x" and length "9x" each bring messages. Those of the positions must leave room
    // to go on, so that the length messages are the ones that run into the end of the buffer.
    std::vector<KeyEntry> keys(MaxKeys, {"x", "9x", "", ""});
    FillWithFile(10, "1", keys);
    EXPECT_EQ(ValidateSortParameters(state, Fields), Validation::Invalid);
    // The search is bounded by the buffer size, so a missing terminator would fail the test and
    // not send the search past the array.
    EXPECT_EQ(strnlen(state.ErrorText, ErrorTextSize), ErrorTextSize - 1);
    EXPECT_EQ(state.ErrorText[ErrorTextSize - 1], '\0');
    std::string text(state.ErrorText);
    std::string firstLength =
        "Invalid Input in " + std::string(KeyTitleSize - 1, 'A') + " Key Length Field!\n";
    EXPECT_NE(text.find(firstLength), std::string::npos);
    /* The types were never read. */
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Type), 'z');
}

// Blanks in front are skipped and reading ends at the first character that is no digit, so "4 2"
// gives 4 and "-5" gives 0. Numbers above 4294967295 stay at that value and do not wrap:
// 4294967296 would otherwise become 0 and pass for an empty field.
TEST_F(ValidationTest, FieldNumberReading) {
    struct Case {
        const char *Text;
        unsigned Value;
    } cases[] = {{"", 0},
                 {"abc", 0},
                 {"  42", 42},
                 {"42abc", 42},
                 {"4 2", 4},
                 {"007", 7},
                 {"4294967295", 4294967295u},
                 {"-5", 0},
                 {"4294967296", 4294967295u},
                 {"99999999999999", 4294967295u}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(ReadFieldNumber(c.Text), c.Value);
        Fields.Set(RecordLengthField, c.Text);
        EXPECT_EQ(Fields.FieldNumber(RecordLengthField), c.Value);
    }
    // Room for three characters and the terminator: the 3 passed below counts characters of text,
    // so the buffer must be one larger.
    char cut[4];
    Fields.Set(InputFileField, "abcdef");
    Fields.FieldText(InputFileField, cut, 3);
    EXPECT_STREQ(cut, "abc");
    Fields.SetFieldNumber(OutputFileField, 4299);
    EXPECT_EQ(Fields.Text(OutputFileField), "4299");
    /* Each key's fields are fields of their own. */
    Fields.Set(KeyTypeField(0), "i");
    Fields.Set(KeyTypeField(5), "f");
    EXPECT_EQ(Fields.Text(KeyTypeField(0)), "i");
    EXPECT_EQ(Fields.Text(KeySequenceField(0)), "");
    EXPECT_EQ(Fields.Text(KeyTypeField(4)), "");
}

} // namespace
