/*
** The parameter-file operations: saving the last-used set and user entries,
** listing, loading and removing saved entries, the start-up preload, and the
** naming helpers the batch run shares.
*/
#include "tests/app/saved_entries_fixture.h"

#include <sys/stat.h>

using namespace params_test;

namespace {

// The box tests compare title and text as whole strings, so the leading blanks, the two spaces
// after the line break and the final newline in these constants are part of what is checked.
const char CouldNotOpenSpt[] = "Internal Program Error:\n  Could NOT Open SPT File!\n";
const char Warning[] = "* * Warning * *";
const char Error[] = "  * * ERROR * *";
const char Exceeded[] = "Exceeded Max of 26 spt Entries!";

// Runs the file operations with user files switched on. The switch is set after the base set-up
// because that puts the state back to its start-up values first; in the other order the reset
// could undo it. Tests of the last-used file alone turn it off again themselves.
class FilesTest : public ParamsTest {
  protected:
    void SetUp() override {
        ParamsTest::SetUp();
        state.Settings.CreateUserSptFiles = 1;
    }

    /* n distinct saves for one input file. */
    void SaveDistinct(const char *inputPath, int n, int firstLength = 1) {
        // The sets differ in nothing but their record length, which is enough for each save to
        // append an entry. Entry i then holds firstLength + i: a call with 3 and 80 leaves 80, 81
        // and 82 in entries 0, 1 and 2. From the 27th entry on each save also shows a warning box,
        // which the caller has to take.
        for (int i = 0; i < n; i++)
            Save(inputPath, firstLength + i);
    }

    // Builds the expected names by plain character arithmetic, so they run on past 'z': for n = 27
    // the last one ends in '{', for n = 30 in '~'.
    std::vector<std::string> Identifiers(const std::string &base, int n) const {
        std::vector<std::string> ids;
        for (int i = 0; i < n; i++)
            ids.push_back(base + "_" + (char)('a' + i));
        // Sorted by bytes, as SortedListItems does, so that the comparison does not depend on the
        // order the list box itself uses.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

// LoadedHook is a bare function pointer with no room for a context, so the hook leaves its
// findings in globals. They outlive a single test; a test that counts calls must set HookCalls to
// zero first.
int HookCalls;
HWND HookDialog;
void RecordHook(HWND dialog) {
    HookCalls++;
    HookDialog = dialog;
}

/* ---- Naming helpers ---------------------------------------------------- */

TEST(NamingTest, BaseNameIsTheLastComponentWithoutItsLastExtension) {
    struct Case {
        const char *path;
        const char *base;
    };
    // The name is cut at the last slash first and then at the last dot behind it. In "/d/.profile"
    // that dot is the first character, so nothing remains and the result is an empty name with a
    // result of 0, not a refusal.
    const Case cases[] = {
        {"/data/sales.dat", "sales"},
        {"/data/sales.2006.dat", "sales.2006"},
        {"/data.old/v1.2/noext", "noext"}, /* dots in directories play no part */
        {"plain", "plain"},
        {"plain.txt", "plain"},
        {"/d/trailing.", "trailing"},
        {"/d/.profile", ""},
        {"/d/", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        char base[IdentifierSize];
        // Filled with a non-zero character so that a missing terminator or an untouched buffer
        // shows up, above all in the rows that expect an empty name.
        memset(base, 'z', sizeof base);
        EXPECT_EQ(CutBaseName(c.path, base), 0) << c.path;
        EXPECT_STREQ(base, c.base) << c.path;
    }
}

TEST(NamingTest, BaseNameLongerThan125IsRefused) {
    char base[IdentifierSize];
    // The limit leaves room for what an identifier adds: 125 characters, the underscore and the
    // letter make 127, and the terminating zero fills byte 128.
    std::string fits = "/d/" + std::string(125, 'b') + ".dat";
    EXPECT_EQ(CutBaseName(fits.c_str(), base), 0);
    EXPECT_EQ(strlen(base), 125u);
    std::string tooLong = "/d/" + std::string(126, 'b') + ".dat";
    EXPECT_EQ(CutBaseName(tooLong.c_str(), base), 1);
    // A refused name comes back empty instead of cut to 125 characters, since a cut name could be
    // that of another input file.
    EXPECT_STREQ(base, "");
}

TEST(NamingTest, IdentifiersRunFromAToTilde) {
    char id[IdentifierSize];
    struct Case {
        int index;
        const char *id;
    };
    // The last character is 'a' plus the index. In ASCII 'a' is 97, so index 25 gives 'z' (122),
    // 26 gives '{' (123) and 29 gives '~' (126).
    for (Case c : {Case{0, "sales_a"}, Case{1, "sales_b"}, Case{25, "sales_z"}, Case{26, "sales_{"},
                   Case{27, "sales_|"}, Case{28, "sales_}"}, Case{29, "sales_~"}}) {
        ASSERT_EQ(BuildIdentifier("sales", c.index, id), 0) << c.index;
        EXPECT_STREQ(id, c.id);
    }
    // Index 30 would give character 127, which is a control character and not printable. This
    // bounds the number of entries that can be named in one file to 30.
    EXPECT_EQ(BuildIdentifier("sales", 30, id), 1);
    EXPECT_EQ(BuildIdentifier("sales", -1, id), 1);
    std::string longest(125, 'b');
    EXPECT_EQ(BuildIdentifier(longest.c_str(), 0, id), 0);
    EXPECT_EQ(strlen(id), 127u);
    std::string tooLong(126, 'b');
    EXPECT_EQ(BuildIdentifier(tooLong.c_str(), 0, id), 1);
}

TEST(NamingTest, SplitAtTheLastUnderscore) {
    struct Case {
        std::string identifier;
        int result;
        std::string fileName;
        int index;
    };
    // The index is the single character behind the last underscore minus 'a', with no range check:
    // 'B' gives 66 - 97 = -31 and a bare trailing underscore gives 0 - 97 = -97, both with result
    // 0. A caller must therefore hold the index against the entry count itself. What follows that
    // character is ignored, which is why the closing quote vanishes while the opening one stays in
    // the file name.
    const Case cases[] = {
        {"sales_b", 0, "sales.spt", 1},
        {"sales_a", 0, "sales.spt", 0},
        {"sales_{", 0, "sales.spt", 26},
        {"sales_b x_y", 0, "sales_b x.spt", 'y' - 'a'},
        {"sales_B", 0, "sales.spt", 'B' - 'a'},
        {"sales_", 0, "sales.spt", -'a'}, /* the terminating zero */
        {"/abs/dir/sales_c", 0, "/abs/dir/sales.spt", 2},
        {"_a", 0, ".spt", 0},
        {"\"sales_b\"", 0, "\"sales.spt", 'b' - 'a'},
        {"sales", 1, "sales.spt", -1},
        {std::string(125, 'b') + "_a", 0, std::string(125, 'b') + ".spt", 0},
        {std::string(126, 'b') + "_a", 2, std::string(126, 'b') + ".spt", 0},
    };
    for (const Case &c : cases) {
        char fileName[ParameterFileNameSize];
        // A value no row expects, so that an index left unwritten cannot pass for a right one.
        int index = 12345;
        EXPECT_EQ(SplitIdentifier(c.identifier.c_str(), fileName, &index), c.result)
            << c.identifier;
        EXPECT_EQ(std::string(fileName), c.fileName) << c.identifier;
        // With result 2 the name is too long and the index is not checked; the 0 in that row is a
        // filler.
        if (c.result != 2) {
            EXPECT_EQ(index, c.index) << c.identifier;
        }
    }
    /* A name far too long for the buffer is cut, terminated, and refused. */
    std::string huge(400, 'h');
    huge += "_a";
    char fileName[ParameterFileNameSize];
    int index;
    EXPECT_EQ(SplitIdentifier(huge.c_str(), fileName, &index), 2);
    EXPECT_LT(strlen(fileName), (size_t)ParameterFileNameSize);
}

/* ---- Pack and unpack --------------------------------------------------- */

TEST_F(FilesTest, PackMakesStartDirectoryCurrentAndKeepsTitles) {
    // The set-up has already made StartDirectory current, so the test has to move away first for
    // the change made by the pack to be visible.
    std::filesystem::create_directory(PathOf("elsewhere"));
    ASSERT_EQ(chdir(PathOf("elsewhere").c_str()), 0);
    strcpy(state.StagingRecord.KeyTitles[3], "Region:");
    // The spoiled magic proves that the pack writes it anew and does not rely on what the staging
    // record held before.
    memset(state.StagingRecord.Magic, 'x', 4);
    SetCurrent("/data/in.dat", 80);
    PackParameters(state);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(Dir));
    EXPECT_TRUE(HasRecordMagic(state.StagingRecord));
    EXPECT_STREQ(state.StagingRecord.InputPath, "/data/in.dat");
    EXPECT_EQ(+state.StagingRecord.RecordLength, 80);
    EXPECT_EQ(memcmp(state.StagingRecord.Keys, state.CurrentParameters.Keys,
                     sizeof state.StagingRecord.Keys),
              0);
    // SetCurrent does not touch the staging record, so the titles set there beforehand must
    // survive the pack. The saving tests rely on this when they change a title before packing.
    EXPECT_STREQ(state.StagingRecord.KeyTitles[3], "Region:");
    EXPECT_STREQ(state.StagingRecord.KeyTitles[0], "Key 1:");
}

TEST_F(FilesTest, UnpackBoundsPathsThatLackTheirTerminator) {
    // Both fields are filled to their last byte, leaving no zero for a string copy to stop at.
    // Without a bound, the copy of InputPath would run on into whatever follows it in the record.
    memset(state.StagingRecord.InputPath, 'i', sizeof state.StagingRecord.InputPath);
    memset(state.StagingRecord.OutputPath, 'o', sizeof state.StagingRecord.OutputPath);
    UnpackParameters(state);
    // The whole 255-byte field comes through and the terminator is put behind it, so the receiving
    // field needs at least 256 bytes.
    EXPECT_EQ(strlen(state.CurrentParameters.InputPath), 255u);
    EXPECT_EQ(strlen(state.CurrentParameters.OutputPath), 255u);
}

/* ---- Saving ------------------------------------------------------------ */

TEST_F(FilesTest, FirstSaveCreatesTheUserFileAndListsTheEntry) {
    // An item that is present and selected beforehand shows two things: that a save adds to the
    // list without clearing it, and that it takes the selection away. LB_GETCURSEL answers LB_ERR
    // when nothing is selected.
    SendMessageA(List, LB_ADDSTRING, 0, (LPARAM) "other_a");
    SendMessageA(List, LB_SETCURSEL, 0, 0);
    Save("/data/in/sales.dat", 80);
    EXPECT_TRUE(TakeBoxes().empty());
    Bytes user = ReadBytes(PathOf("sales.spt"));
    // Written as numbers and not with sizeof on purpose of the check: a file is a 4-byte count
    // followed by records of 766 bytes. If a change to the record or its packing alters that size,
    // this fails, and files already stored would no longer be read correctly.
    ASSERT_EQ(user.size(), 4u + 766u);
    EXPECT_EQ(Int32At(user, 0), 1);
    // The save leaves the packed record in the staging record, which therefore serves as the
    // expected content of both files.
    EXPECT_TRUE(SameRecord(EntryOf(user, 0), state.StagingRecord));
    Bytes last = ReadBytes(PathOf("spt.spt"));
    ASSERT_EQ(last.size(), 4u + 766u);
    EXPECT_EQ(Int32At(last, 0), 1);
    EXPECT_TRUE(SameRecord(EntryOf(last, 0), state.StagingRecord));
    EXPECT_EQ(SortedListItems(), (std::vector<std::string>{"other_a", "sales_a"}));
    EXPECT_EQ(SendMessageA(List, LB_GETCURSEL, 0, 0), LB_ERR);
    EXPECT_EQ(GetFocus(), List);
}

TEST_F(FilesTest, WithUserFilesOffOnlySptSptIsWritten) {
    state.Settings.CreateUserSptFiles = 0;
    Save("/data/in/sales.dat", 80);
    // The second save differs in its length, yet the count stays 1 and 81 replaces 80: the
    // last-used file is rewritten each time, not appended to.
    Save("/data/in/sales.dat", 81);
    EXPECT_FALSE(Exists("sales.spt"));
    Bytes last = ReadBytes(PathOf("spt.spt"));
    ASSERT_EQ(last.size(), 4u + 766u);
    EXPECT_EQ(Int32At(last, 0), 1);
    EXPECT_EQ(+EntryOf(last, 0).RecordLength, 81);
    EXPECT_TRUE(ListItems().empty());
}

TEST_F(FilesTest, SameParametersTwiceLeaveOneEntry) {
    Save("/data/sales.dat", 80);
    // The second save finds its own set already stored, so it neither raises the count nor adds a
    // second "sales_a" to the list.
    Save("/data/sales.dat", 80);
    Bytes user = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(user.size(), 4u + 766u);
    EXPECT_EQ(Int32At(user, 0), 1);
    EXPECT_EQ(ListItems(), std::vector<std::string>{"sales_a"});
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, OtherTitlesReplaceTheEntryInPlace) {
    // The entries get the lengths 80, 81 and 82, so the set with 81 built next meets entry 1.
    SaveDistinct("/data/sales.dat", 3, 80);
    SetCurrent("/data/sales.dat", 81); /* equal to entry 1 */
    // Titles do not take part in the search for an equal entry. The set is recognised in spite of
    // the new title, and its record is written over the old one, here at offset 4 + 766 = 770,
    // with count and neighbours unchanged.
    strcpy(state.StagingRecord.KeyTitles[0], "Customer:");
    PackParameters(state);
    SaveLastUsedFrom(state, Dialog);
    Bytes user = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(user, 0), 3);
    EXPECT_EQ(user.size(), 4u + 3 * 766u);
    EXPECT_STREQ(EntryOf(user, 1).KeyTitles[0], "Customer:");
    EXPECT_STREQ(EntryOf(user, 0).KeyTitles[0], "Key 1:");
    EXPECT_STREQ(EntryOf(user, 2).KeyTitles[0], "Key 1:");
    EXPECT_EQ(SortedListItems(), Identifiers("sales", 3));
}

TEST_F(FilesTest, BytesBehindAPathsTerminatorMakeADifferentEntry) {
    Save("/data/sales.dat", 80);
    /* A longer path once stood in the field; its tail stays behind the zero. */
    strcpy(state.StagingRecord.OutputPath, "/data/a/much/longer/output/path.dat");
    // The pack copies a path up to its zero and leaves the rest of the field alone.
    // "/data/out.dat" has 13 characters, so its zero lands at byte 13 and the old path's
    // characters from byte 14 on remain.
    SetCurrent("/data/sales.dat", 80);
    PackParameters(state);
    ASSERT_STREQ(state.StagingRecord.OutputPath, "/data/out.dat");
    // The search compares the path fields in full and not as strings, so the leftover tail is
    // enough to make this a new entry, although both output paths read the same.
    SaveLastUsedFrom(state, Dialog);
    Bytes user = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(user, 0), 2);
    EXPECT_EQ(SortedListItems(), Identifiers("sales", 2));
    EXPECT_STREQ(EntryOf(user, 0).OutputPath, EntryOf(user, 1).OutputPath);
}

TEST_F(FilesTest, The27thEntryIsStoredWithAWarningAndNotListed) {
    // Lengths 1 to 26 take the letters 'a' to 'z'. Up to here no box is due and each save adds its
    // list item.
    SaveDistinct("/data/sales.dat", 26);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(ListItems().size(), 26u);

    // A length not used so far, so no stored entry matches and the save has to append at index 26.
    Save("/data/sales.dat", 100);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, Exceeded}}));
    EXPECT_TRUE(AllBoxesOwnedBy(Dialog));
    Bytes user = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(user, 0), 27);
    EXPECT_EQ(+EntryOf(user, 26).RecordLength, 100);
    EXPECT_EQ(ListItems().size(), 26u);
    /* spt.spt is still rewritten. */
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("spt.spt")), 0).RecordLength, 100);

    // The limit of 26 applies to the item a save adds, not to a fresh listing. Listing from the
    // file shows the 27th entry under '{'.
    std::vector<std::string> listed = Relist();
    EXPECT_EQ(listed, Identifiers("sales", 27));
    EXPECT_NE(std::find(listed.begin(), listed.end(), "sales_{"), listed.end());
}

TEST_F(FilesTest, The31stEntryIsRefusedAndTheFileStaysAsItWas) {
    // Lengths 1 to 30 fill the file up to the last index that has an identifier character.
    SaveDistinct("/data/sales.dat", 30);
    EXPECT_EQ(TakeBoxes().size(), 4u); /* entries 27 to 30 */
    Bytes before = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(before, 0), 30);

    // The new entry would be index 30, for which no identifier can be built. The warning is the
    // same as for entries 27 to 30, so the text alone does not tell whether the entry was stored;
    // the file comparison does.
    Save("/data/sales.dat", 500);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, Exceeded}}));
    EXPECT_EQ(ReadBytes(PathOf("sales.spt")), before);
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("spt.spt")), 0).RecordLength, 500);

    /* A set already stored is still replaced in place, silently. */
    SetCurrent("/data/sales.dat", 30);
    strcpy(state.StagingRecord.KeyTitles[1], "Updated:");
    PackParameters(state);
    SaveLastUsedFrom(state, Dialog);
    EXPECT_TRUE(TakeBoxes().empty());
    Bytes after = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(after, 0), 30);
    // Length 30 was the 30th save and so sits in entry 29. It can still be updated because a match
    // is looked for before the limit counts.
    EXPECT_STREQ(EntryOf(after, 29).KeyTitles[1], "Updated:");

    std::vector<std::string> listed = Relist();
    EXPECT_EQ(listed, Identifiers("sales", 30));
    EXPECT_EQ(listed.back(), "sales_~");
}

/* The files a listing calls corrupted. A save or a removal would build on a
** count that cannot be trusted (a count of 2^31-1 in a short file once had
** a removal write zeros over an entry), so both leave them as they are. */
struct DamagedFile {
    const char *Name;
    Bytes File;
};

// Builds the damaged files for the save and the removal test. Their whole entries use the lengths
// 1 and 2 so that a save with length 3 meets no match and would have to append.
std::vector<DamagedFile> DamagedFiles() {
    SortParameterRecord a = SampleRecord("/data/sales.dat", 1);
    SortParameterRecord b = SampleRecord("/data/sales.dat", 2);
    SortParameterRecord bad = a;
    bad.Magic[1] = 'V';
    // The count says 5, but the file holds two whole records and 300 bytes of a third: 4 + 2 * 766
    // + 300 = 1836 bytes.
    Bytes promisesMore = FileOf(5, {a, b});
    promisesMore.resize(promisesMore.size() + 300, 0x77); /* half a third entry */
    // An offset computed from this count, 766 times 2147483647, does not fit in 32 bits. The count
    // has to be held against the file's size before it is used for arithmetic.
    Bytes hugeCount = FileOf(INT32_MAX, {a, b});
    // The first record alone is spoiled in "bad magic"; the one behind it is good. The two-byte
    // file cannot even hold its count, and the last one has a count of 1 with no bytes behind it.
    return {{"count promises more", promisesMore}, {"count of 2^31-1", hugeCount},
            {"bad magic", FileOf(2, {bad, a})},    {"negative count", FileOf(-3, {a})},
            {"shorter than a count", Bytes{1, 0}}, {"count but no entry", FileOf(1, {})}};
}

TEST_F(FilesTest, SavingIntoADamagedFileChangesNothing) {
    for (const DamagedFile &c : DamagedFiles()) {
        SCOPED_TRACE(c.Name);
        WriteBytes(PathOf("sales.spt"), c.File);
        // The cases share one fixture, so the list is emptied for each to keep items of one case
        // out of the next.
        ResetList();
        Save("/data/sales.dat", 3);
        EXPECT_EQ(ReadBytes(PathOf("sales.spt")), c.File);
        EXPECT_TRUE(ListItems().empty());
        EXPECT_EQ(TakeBoxes(), (BoxList{{Error, "Corrupted SPT File!"}}));
        /* The set is still kept as the last-used one. */
        Bytes last = ReadBytes(PathOf("spt.spt"));
        // The damage stops the user file alone; the last-used file is written independently of it.
        ASSERT_EQ(last.size(), 4u + 766u);
        EXPECT_TRUE(SameRecord(EntryOf(last, 0), state.StagingRecord));
    }
}

TEST_F(FilesTest, RemovingFromADamagedFileChangesNothing) {
    for (const DamagedFile &c : DamagedFiles()) {
        SCOPED_TRACE(c.Name);
        WriteBytes(PathOf("sales.spt"), c.File);
        // One identifier names the first entry and one the second, so the refusal must depend on
        // the state of the file and not on the entry asked for.
        for (const char *id : {"sales_a", "sales_b"}) {
            SCOPED_TRACE(id);
            RemoveSavedEntryFrom(state, Dialog, id);
            EXPECT_EQ(ReadBytes(PathOf("sales.spt")), c.File);
            BoxList boxes = TakeBoxes();
            // The number of boxes is left open, but at least one must appear and each must be the
            // corruption report.
            ASSERT_FALSE(boxes.empty());
            /* The removal's own refusal, then the listing's. */
            for (const auto &box : boxes)
                EXPECT_EQ(box, (std::pair<std::string, std::string>{Error, "Corrupted SPT File!"}));
        }
    }
}

TEST_F(FilesTest, AnEmptyFileGetsTheNewEntryAtZero) {
    // A file of no bytes counts as one with no entries, unlike a file of one to three bytes, which
    // is damaged because its count is incomplete.
    WriteBytes(PathOf("sales.spt"), Bytes());
    ResetList();
    Save("/data/sales.dat", 80);
    Bytes user = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(user, 0), 1);
    EXPECT_TRUE(SameRecord(EntryOf(user, 0), state.StagingRecord));
    EXPECT_EQ(ListItems(), std::vector<std::string>{"sales_a"});
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, BaseNameSptSharesSptSpt) {
    WriteBytes(PathOf("spt.spt"), FileOf(1, {SampleRecord("/old/other.dat", 7)}));
    // The base name "spt" makes the user file and the last-used file one and the same. The entry
    // is appended first and the rewrite follows, so the old entry with length 7 is gone as well
    // and one record remains.
    Save("/data/spt.dat", 80);
    EXPECT_TRUE(TakeBoxes().empty());
    Bytes last = ReadBytes(PathOf("spt.spt"));
    ASSERT_EQ(last.size(), 4u + 766u);
    EXPECT_EQ(Int32At(last, 0), 1);
    EXPECT_TRUE(SameRecord(EntryOf(last, 0), state.StagingRecord));
    /* The entry just appended to it is gone again with the rewrite, so it
    ** is not offered in the list. */
    EXPECT_TRUE(ListItems().empty());
    EXPECT_TRUE(Relist().empty());
}

TEST_F(FilesTest, BaseNameRulesNameTheUserFile) {
    // Dots in directory names and inner dots of the file name must survive: only ".dat" is taken
    // off, which gives "sales.2006.spt".
    Save("/data.old/v1.2/sales.2006.dat", 80);
    Save("/data.old/noext", 81);
    EXPECT_TRUE(Exists("sales.2006.spt"));
    EXPECT_TRUE(Exists("noext.spt"));
    std::vector<std::string> expected = {"noext_a", "sales.2006_a"};
    EXPECT_EQ(SortedListItems(), expected);
    EXPECT_EQ(Relist(), expected);
    // The way back splits at the last underscore and not at a dot, so "sales.2006_a" leads to
    // "sales.2006.spt" again.
    LoadInto("sales.2006_a");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_STREQ(state.CurrentParameters.InputPath, "/data.old/v1.2/sales.2006.dat");
}

TEST_F(FilesTest, OverlongBaseNameGetsNoUserFile) {
    std::string base126(126, 'n');
    // One character over the limit: no user file and no list item, but the last-used set is still
    // kept.
    Save(("/d/" + base126 + ".dat").c_str(), 80);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, "Input File Name too Long for a User .spt File!"}}));
    EXPECT_FALSE(Exists(base126 + ".spt"));
    EXPECT_TRUE(ListItems().empty());
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("spt.spt")), 0).RecordLength, 80);

    /* 125 characters still fit, and the entry can be loaded by its name. */
    std::string base125(125, 'n');
    Save(("/d/" + base125 + ".dat").c_str(), 81);
    EXPECT_TRUE(TakeBoxes().empty());
    std::string id = base125 + "_a";
    EXPECT_EQ(ListItems(), std::vector<std::string>{id});
    // Replaces the current set so that the length 81 checked below can come from nowhere but the
    // loaded entry.
    SetCurrent("/x", 1);
    LoadInto(id.c_str());
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 81);
}

TEST_F(FilesTest, SaveFailuresWarnAndLeaveTheOtherFileWritten) {
    /* The user file's name is taken by a directory: it can be neither
    ** opened for update nor created. */
    std::filesystem::create_directory(PathOf("sales.spt"));
    Save("/data/sales.dat", 80);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("spt.spt")), 0).RecordLength, 80);
    EXPECT_TRUE(ListItems().empty());

    /* Now spt.spt cannot be created; the user entry is saved all the same. */
    std::filesystem::remove(PathOf("sales.spt"));
    std::filesystem::remove(PathOf("spt.spt"));
    std::filesystem::create_directory(PathOf("spt.spt"));
    Save("/data/sales.dat", 81);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
    EXPECT_TRUE(AllBoxesOwnedBy(Dialog));
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("sales.spt")), 0).RecordLength, 81);
}

TEST_F(FilesTest, ExistingFileThatCannotBeOpenedKeepsItsEntries) {
    Bytes file = FileOf(1, {SampleRecord("/data/sales.dat", 7)});
    WriteBytes(PathOf("sales.spt"), file);
    // With this mode an open for update fails while creating the file anew could succeed and would
    // cut it to nothing. The save must therefore not take a failed open as a sign that the file is
    // missing.
    chmod(PathOf("sales.spt").c_str(), 0200); /* writable, not readable */
    {
        // The inner block ends the reduced rights before the mode is set back and the file is
        // read. Root is not held back by mode bits, so without this the open would succeed under
        // root.
        WithoutRootRights user(Dir);
        Save("/data/sales.dat", 80);
    }
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
    chmod(PathOf("sales.spt").c_str(), 0600);
    EXPECT_EQ(ReadBytes(PathOf("sales.spt")), file);
}

TEST_F(FilesTest, WriteFailureIsReportedNotTakenForSuccess) {
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // With user files off the save attempts spt.spt alone, so exactly one box is expected.
    state.Settings.CreateUserSptFiles = 0;
    std::filesystem::create_symlink("/dev/full", PathOf("spt.spt"));
    Save("/data/sales.dat", 80);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
}

TEST_F(FilesTest, StartDirectoryThatIsGoneWritesNothingElsewhere) {
    std::filesystem::create_directory(PathOf("gone"));
    // The pack cannot change to this directory, so the fixture's own directory stays the current
    // one. A save that went on with relative names would leave its files there, which is why the
    // checks below look in it.
    strcpy(state.StartDirectory, PathOf("gone").c_str());
    std::filesystem::remove(PathOf("gone"));
    Save("/data/sales.dat", 80);
    // One box for the user file and one for spt.spt: the first failure does not end the save.
    BoxList expected = {{Warning, CouldNotOpenSpt}, {Warning, CouldNotOpenSpt}};
    EXPECT_EQ(TakeBoxes(), expected);
    EXPECT_FALSE(Exists("sales.spt"));
    EXPECT_FALSE(Exists("spt.spt"));
}

/* ---- Listing ----------------------------------------------------------- */

TEST_F(FilesTest, ListingShowsEveryEntryOfEveryUserFileButSptSpt) {
    WriteBytes(PathOf("alpha.spt"),
               FileOf(2, {SampleRecord("/a.dat", 1), SampleRecord("/a.dat", 2)}));
    WriteBytes(PathOf("beta.gamma.spt"), FileOf(1, {SampleRecord("/b.dat", 1)}));
    WriteBytes(PathOf("spt.spt"), FileOf(1, {SampleRecord("/c.dat", 1)}));
    // The extension is matched with its case, so this valid file is left out.
    WriteBytes(PathOf("upper.SPT"), FileOf(1, {SampleRecord("/u.dat", 1)}));
    WriteBytes(PathOf("empty.spt"), Bytes());
    // Four zero bytes are a complete count of 0. Like the empty file before it, this is a file
    // without entries and not a damaged one, so no box appears.
    WriteBytes(PathOf("zero.spt"), Bytes(4, 0));
    /* Removal leaves the former last entry behind the count. */
    WriteBytes(PathOf("left.spt"),
               FileOf(1, {SampleRecord("/l.dat", 1), SampleRecord("/l.dat", 2)}));
    std::filesystem::create_directory(PathOf("dir.spt"));

    ListSavedEntriesInto(state, Dialog);
    // "left" gives a single name although two whole records are stored: the count decides, not the
    // file's size.
    std::vector<std::string> expected = {"alpha_a", "alpha_b", "beta.gamma_a", "left_a"};
    EXPECT_EQ(SortedListItems(), expected);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(GetFocus(), List);
}

TEST_F(FilesTest, ListingWithNoFilesAddsNothing) {
    ListSavedEntriesInto(state, Dialog);
    EXPECT_TRUE(ListItems().empty());
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, DamagedFilesAreReportedAndListOnlyWholeEntries) {
    struct Case {
        const char *name;
        Bytes file;
        std::vector<std::string> listed;
    };
    SortParameterRecord good = SampleRecord("/s.dat", 1);
    SortParameterRecord bad = good;
    bad.Magic[1] = 'V';
    Bytes promisesMore = FileOf(4, {good, good});
    // Two whole entries and 100 bytes of a third under a count of 4. The whole ones are listed and
    // the file is reported all the same.
    promisesMore.resize(promisesMore.size() + 100, 0x33);
    std::vector<Case> cases = {
        {"bad magic", FileOf(2, {bad, good}), {}},
        {"count promises more", promisesMore, {"sales_a", "sales_b"}},
        {"negative count", FileOf(-1, {good}), {}},
        {"shorter than a count", Bytes{1, 0, 0}, {}},
        {"count but no entry", FileOf(1, {}), {}},
        {"entry cut inside the magic", Bytes{1, 0, 0, 0, 't', 'v'}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(PathOf("sales.spt"), c.file);
        // A good file beside the damaged one shows that the listing goes on after a report. Its
        // name also sorts before "sales", which is why "fine_a" goes to the front of the expected
        // names.
        WriteBytes(PathOf("fine.spt"), FileOf(1, {good}));
        std::vector<std::string> expected = c.listed;
        expected.insert(expected.begin(), "fine_a");
        EXPECT_EQ(Relist(), expected);
        // One box for the file, not one for each entry that is missing.
        EXPECT_EQ(TakeBoxes(), (BoxList{{Error, "Corrupted SPT File!"}}));
    }
}

TEST_F(FilesTest, ListingNeverNamesMoreThan30Entries) {
    std::vector<SortParameterRecord> entries;
    for (int i = 0; i < 40; i++)
        entries.push_back(SampleRecord("/s.dat", i + 1));
    // The count and the size agree, so the file is not damaged; the names end at 30 because index
    // 30 has no identifier character.
    WriteBytes(PathOf("many.spt"), FileOf(40, entries));
    std::vector<std::string> listed = Relist();
    EXPECT_EQ(listed, Identifiers("many", 30));
}

/* ---- Loading ----------------------------------------------------------- */

TEST_F(FilesTest, LoadTakesTheNamedEntry) {
    SaveDistinct("/data/in/sales.dat", 3, 80);
    // The current set is emptied and a title changed, so the values checked afterwards must come
    // from the file. The titles return through the staging record, which the load replaces too.
    SetCurrent("", 0);
    strcpy(state.StagingRecord.KeyTitles[0], "Changed:");
    LoadedHook = RecordHook;
    HookCalls = 0;
    HookDialog = nullptr;
    // The focus is moved off the list first, so finding it there at the end shows that the load
    // put it back.
    SetFocus(Dialog);
    LoadInto("sales_b");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 81);
    EXPECT_STREQ(state.CurrentParameters.InputPath, "/data/in/sales.dat");
    EXPECT_STREQ(state.StagingRecord.KeyTitles[0], "Key 1:");
    EXPECT_EQ(HookCalls, 1);
    EXPECT_EQ(HookDialog, Dialog);
    EXPECT_EQ(GetFocus(), List);
}

TEST_F(FilesTest, LoadWithoutHookStillLoads) {
    Save("/data/sales.dat", 80);
    SetCurrent("", 0);
    LoadInto("sales_a");
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 80);
}

TEST_F(FilesTest, UnopenableFileIsNamedInTheBox) {
    // The file name is formed from the identifier, "nothere_a" giving "nothere.spt". The message
    // stands in the title of the box and the name in its text.
    LoadInto("nothere_a");
    EXPECT_EQ(TakeBoxes(), (BoxList{{"Could Not Open File!", "nothere.spt"}}));
    EXPECT_TRUE(AllBoxesOwnedBy(Dialog));
}

TEST_F(FilesTest, TooLongIdentifierIsRefusedLikeAnUnopenableFile) {
    /* A file whose name the overlong identifier would give does exist. */
    std::string base(126, 'q');
    WriteBytes(PathOf(base + ".spt"), FileOf(1, {SampleRecord("/q.dat", 5)}));
    LoadedHook = RecordHook;
    HookCalls = 0;
    std::string id = base + "_a";
    // SplitIdentifier answers 2 here but still delivers the full file name, and that file exists.
    // The load has to go by the result and not try the name, otherwise the length 5 would arrive
    // in the current set.
    LoadInto(id.c_str());
    EXPECT_EQ(TakeBoxes(), (BoxList{{"Could Not Open File!", base + ".spt"}}));
    EXPECT_EQ(HookCalls, 0);
    EXPECT_NE(+state.CurrentParameters.RecordLength, 5);

    // The file holds a single entry, so a removal that ignored the refused identifier would delete
    // it. Unlike the load, the removal says nothing.
    RemoveSavedEntryFrom(state, Dialog, id.c_str());
    EXPECT_TRUE(Exists(base + ".spt"));
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, NothingOfAnUnreadableEntryReachesTheStagingRecord) {
    LoadedHook = RecordHook;
    SortParameterRecord good = SampleRecord("/s.dat", 1);
    SortParameterRecord bad = SampleRecord("/bad.dat", 2);
    bad.Magic[0] = 'X';
    strcpy(bad.KeyTitles[0], "Garbage");
    Bytes halfEntry = FileOf(2, {good, good});
    // Entry 1 starts at 4 + 766 = 770, and 400 of its 766 bytes are there. Its magic and input
    // path look right; the missing end alone makes it unreadable.
    halfEntry.resize(4 + 766 + 400);
    // Entry 1 is whole and valid but lies beyond the count of 1, as after a removal. It must not
    // be loaded.
    Bytes staleEntry = FileOf(1, {good, SampleRecord("/stale.dat", 3)});
    struct Case {
        const char *name;
        Bytes file;
        const char *identifier;
    };
    // The two odd identifiers split without error but give the indexes 'A' - 'a' = -32 and 0 - 'a'
    // = -97. Used unchecked, they would lead to an offset before the start of the file.
    std::vector<Case> cases = {
        {"bad magic", FileOf(2, {good, bad}), "sales_b"},
        {"half an entry", halfEntry, "sales_b"},
        {"behind the count", staleEntry, "sales_b"},
        {"upper-case letter", FileOf(1, {good}), "sales_A"},
        {"nothing after the underscore", FileOf(1, {good}), "sales_"},
        {"empty file", Bytes(), "sales_a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(PathOf("sales.spt"), c.file);
        SetCurrent("/kept.dat", 42);
        strcpy(state.StagingRecord.KeyTitles[0], "Kept:");
        // Both records are kept whole and compared byte for byte afterwards. A load that read
        // straight into the staging record and checked it there would fail, even if it left the
        // current set alone.
        SortParameterRecord stagingBefore = state.StagingRecord;
        ParameterSet currentBefore = state.CurrentParameters;
        HookCalls = 0;
        LoadInto(c.identifier);
        EXPECT_EQ(TakeBoxes(), (BoxList{{Error, "(b) Corrupted SPT File!"}}));
        EXPECT_TRUE(SameRecord(state.StagingRecord, stagingBefore));
        EXPECT_EQ(memcmp(&state.CurrentParameters, &currentBefore, sizeof currentBefore), 0);
        EXPECT_EQ(HookCalls, 0);
    }
}

TEST_F(FilesTest, LoadedTextsAreTerminatedWithinTheirFields) {
    SortParameterRecord record = SampleRecord("/s.dat", 1);
    memset(record.InputPath, 'i', 254); /* the longest path a field holds */
    // The zero takes the last of the 255 bytes, so this path is still complete and must be
    // accepted.
    record.InputPath[254] = '\0';
    // The title fills its field with no zero. A title is merely shown, so it is cut by one
    // character and the entry is taken, where an unterminated path makes the load refuse it.
    memset(record.KeyTitles[2], 'T', KeyTitleSize);
    WriteBytes(PathOf("sales.spt"), FileOf(1, {record}));
    LoadInto("sales_a");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(strnlen(state.StagingRecord.KeyTitles[2], KeyTitleSize), (size_t)KeyTitleSize - 1);
    EXPECT_EQ(strnlen(state.StagingRecord.InputPath, 255), 254u);
    EXPECT_EQ(strlen(state.CurrentParameters.InputPath), 254u);
    // The neighbouring title is intact, so ending the overfull one did not reach into the next
    // field.
    EXPECT_STREQ(state.StagingRecord.KeyTitles[3], "Key 4:");
}

TEST_F(FilesTest, PathThatFillsItsFieldMarksTheEntryDamaged) {
    /* Cut to fit, such a path would name some other file: neither the load
    ** nor the start-up preload takes the entry. */
    for (int field : {0, 1}) {
        SCOPED_TRACE(field == 0 ? "input path" : "output path");
        SortParameterRecord record = SampleRecord("/s.dat", 1);
        // RecordPathSize characters leave no room for a zero, one more than the longest path
        // allowed. Each path is tried alone so that a check on one field cannot cover for the
        // other.
        memset(field == 0 ? record.InputPath : record.OutputPath, 'p', RecordPathSize);
        WriteBytes(PathOf("sales.spt"), FileOf(1, {record}));
        WriteBytes(PathOf("spt.spt"), FileOf(1, {record}));
        SetCurrent("/kept.dat", 7);
        SortParameterRecord staged = state.StagingRecord;

        LoadInto("sales_a");
        EXPECT_EQ(TakeBoxes(), (BoxList{{"  * * ERROR * *", "(b) Corrupted SPT File!"}}));
        LoadLastUsedParameters(state);
        EXPECT_TRUE(TakeBoxes().empty());

        EXPECT_TRUE(SameRecord(state.StagingRecord, staged));
        EXPECT_STREQ(state.CurrentParameters.InputPath, "/kept.dat");
        EXPECT_EQ(state.CurrentParameters.RecordLength, 7);
        EXPECT_EQ(state.ParametersPresent, 0);
    }
}

TEST_F(FilesTest, ReadOnlyOpenIsNotEnoughToLoad) {
    WriteBytes(PathOf("sales.spt"), FileOf(1, {SampleRecord("/s.dat", 9)}));
    // Reading is allowed, but the load opens the file for update and so needs the right to write
    // as well.
    chmod(PathOf("sales.spt").c_str(), 0444);
    {
        WithoutRootRights user(Dir);
        LoadInto("sales_a");
    }
    EXPECT_EQ(TakeBoxes(), (BoxList{{"Could Not Open File!", "sales.spt"}}));
}

/* ---- Removing ---------------------------------------------------------- */

TEST_F(FilesTest, RemovingMovesTheLastEntryIntoTheSlot) {
    SaveDistinct("/data/sales.dat", 5, 80);
    Bytes before = ReadBytes(PathOf("sales.spt"));
    // The entries hold 80 to 84. Entry 1 gets the record with 84 from the end and the count falls
    // to 4; the file keeps its 4 + 5 * 766 = 3834 bytes, with the old copy left behind the count.
    RemoveSavedEntryFrom(state, Dialog, "sales_b");
    Bytes after = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(after, 0), 4);
    EXPECT_EQ(after.size(), before.size()); /* not shortened */
    EXPECT_TRUE(SameRecord(EntryOf(after, 1), EntryOf(before, 4)));
    for (int i : {0, 2, 3})
        EXPECT_TRUE(SameRecord(EntryOf(after, i), EntryOf(before, i))) << i;
    EXPECT_EQ(SortedListItems(), Identifiers("sales", 4));
    EXPECT_TRUE(TakeBoxes().empty());

    // An identifier names a position and not a set: after the removal "sales_b" loads the set that
    // used to be "sales_e". This is why the list must be filled anew after a removal.
    LoadInto("sales_b");
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 84);
}

TEST_F(FilesTest, RemovingTheLastEntryOnlyLowersTheCount) {
    SaveDistinct("/data/sales.dat", 3, 80);
    Bytes before = ReadBytes(PathOf("sales.spt"));
    RemoveSavedEntryFrom(state, Dialog, "sales_c");
    Bytes after = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(after, 0), 2);
    // Apart from the four bytes of the count the file is identical, so nothing was moved or
    // cleared.
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4));
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(SortedListItems(), Identifiers("sales", 2));

    /* The next save overwrites the bytes left behind. */
    Save("/data/sales.dat", 90);
    Bytes again = ReadBytes(PathOf("sales.spt"));
    EXPECT_EQ(Int32At(again, 0), 3);
    // The new entry goes to the index given by the count, 2, at offset 4 + 2 * 766 = 1536. It
    // covers the leftover record exactly, so the file does not grow.
    EXPECT_EQ(again.size(), before.size());
    EXPECT_EQ(+EntryOf(again, 2).RecordLength, 90);
}

TEST_F(FilesTest, RemovingTheOnlyEntryDeletesTheFile) {
    Save("/data/sales.dat", 80);
    Save("/data/other.dat", 80);
    RemoveSavedEntryFrom(state, Dialog, "sales_a");
    // The file is deleted instead of staying behind with a count of 0.
    EXPECT_FALSE(Exists("sales.spt"));
    EXPECT_EQ(SortedListItems(), std::vector<std::string>{"other_a"});
}

TEST_F(FilesTest, RemovingWhatNamesNoEntryChangesNothing) {
    SaveDistinct("/data/sales.dat", 3, 80);
    Bytes before = ReadBytes(PathOf("sales.spt"));
    // With three entries "sales_d" is index 3, the first one past the end. The next two give
    // negative indexes, "sales" has no underscore, and the last names a file that does not exist.
    for (const char *id : {"sales_d", "sales_", "sales_A", "sales", "nothere_a"}) {
        SCOPED_TRACE(id);
        // An item with no entry behind it; it disappears only if the removal empties the list
        // before filling it.
        SendMessageA(List, LB_ADDSTRING, 0, (LPARAM) "stale_a");
        RemoveSavedEntryFrom(state, Dialog, id);
        EXPECT_EQ(ReadBytes(PathOf("sales.spt")), before);
        /* The list is filled afresh in every case. */
        EXPECT_EQ(SortedListItems(), Identifiers("sales", 3));
    }
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, ListingAndRemovingAgainAndAgainKeepsWorking) {
    /* The search left open by each listing is ended before the next. */
    SaveDistinct("/data/sales.dat", 8, 80);
    // Each round moves the last entry into slot 0 and lists again, so the same identifier stays
    // valid until one of the eight entries is left.
    for (int i = 0; i < 7; i++)
        RemoveSavedEntryFrom(state, Dialog, "sales_a");
    EXPECT_EQ(SortedListItems(), Identifiers("sales", 1));
    for (int i = 0; i < 5; i++)
        ListSavedEntriesInto(state, Dialog);
    EXPECT_EQ(Relist(), Identifiers("sales", 1));
}

/* ---- Start-up preload -------------------------------------------------- */

TEST_F(FilesTest, PreloadTakesSptSptWithUserFilesOff) {
    // The last-used set is preloaded only while user files are off.
    state.Settings.CreateUserSptFiles = 0;
    SortParameterRecord record = SampleRecord("/data/in/sales.dat", 120);
    strcpy(record.KeyTitles[1], "Date:");
    WriteBytes(PathOf("spt.spt"), FileOf(1, {record}));
    ASSERT_EQ(chdir("/"), 0); /* found by its full path */
    LoadLastUsedParameters(state);
    EXPECT_EQ(state.ParametersPresent, 1);
    EXPECT_STREQ(state.CurrentParameters.InputPath, "/data/in/sales.dat");
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 120);
    // The whole record is taken over, titles included, so a later pack and save carries the stored
    // titles on.
    EXPECT_TRUE(SameRecord(state.StagingRecord, record));
    // The directory is the input path up to and including its last slash.
    EXPECT_STREQ(state.LastDirectory, "/data/in/");
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, PreloadWithoutSlashKeepsLastDirectory) {
    state.Settings.CreateUserSptFiles = 0;
    WriteBytes(PathOf("spt.spt"), FileOf(1, {SampleRecord("sales.dat", 120)}));
    // The start-up value is kept for comparison: with no slash in the path there is no directory
    // to take, and the old one must not be emptied.
    std::string initial = state.LastDirectory;
    LoadLastUsedParameters(state);
    EXPECT_EQ(state.ParametersPresent, 1);
    EXPECT_EQ(std::string(state.LastDirectory), initial);
}

TEST_F(FilesTest, PreloadLoadsNothingWhenItShouldNot) {
    SortParameterRecord good = SampleRecord("/data/in/sales.dat", 120);
    SortParameterRecord bad = good;
    // The fourth byte of the magic is the zero behind "tvp". Spoiling it alone shows that the
    // check covers four bytes and not just the three letters.
    bad.Magic[3] = '!';
    Bytes half = FileOf(1, {good});
    // 504 bytes where a count and one record need 770.
    half.resize(4 + 500);
    struct Case {
        const char *name;
        int32_t createUserSptFiles;
        bool present;
        Bytes file;
    };
    // In "count zero" a valid record follows the count but does not belong to the file's entries.
    // In "user files on" the file is sound and the setting alone prevents the load.
    std::vector<Case> cases = {
        {"user files on", 1, true, FileOf(1, {good})}, {"missing", 0, false, Bytes()},
        {"bad magic", 0, true, FileOf(1, {bad})},      {"half an entry", 0, true, half},
        {"count zero", 0, true, FileOf(0, {good})},    {"empty", 0, true, Bytes()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PathOf("spt.spt"));
        if (c.present)
            WriteBytes(PathOf("spt.spt"), c.file);
        ResetAppState(state); /* the settings too: the case's preference comes after */
        state.Settings.CreateUserSptFiles = c.createUserSptFiles;
        memset(&state.StagingRecord, 0, sizeof state.StagingRecord);
        SetDefaultKeyTitles(state.StagingRecord);
        SortParameterRecord stagingBefore = state.StagingRecord;
        ParameterSet currentBefore = state.CurrentParameters;
        std::string lastBefore = state.LastDirectory;
        // Set again after the reset, because the preload builds the full path of spt.spt from it.
        strcpy(state.StartDirectory, Dir.c_str());
        LoadLastUsedParameters(state);
        EXPECT_EQ(state.ParametersPresent, 0);
        EXPECT_TRUE(SameRecord(state.StagingRecord, stagingBefore));
        EXPECT_EQ(memcmp(&state.CurrentParameters, &currentBefore, sizeof currentBefore), 0);
        EXPECT_EQ(std::string(state.LastDirectory), lastBefore);
    }
    // A preload that finds nothing usable stays silent, unlike a load the user asked for.
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FilesTest, WithUserFilesOnSptSptIsStillRewrittenButNotPreloaded) {
    Save("/data/sales.dat", 80);
    EXPECT_EQ(+EntryOf(ReadBytes(PathOf("spt.spt")), 0).RecordLength, 80);
    // Both records are emptied, so a preload that ran in spite of the setting would show as length
    // 80 instead of 0.
    SetCurrent("", 0);
    memset(&state.StagingRecord, 0, sizeof state.StagingRecord);
    LoadLastUsedParameters(state);
    EXPECT_EQ(state.ParametersPresent, 0);
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 0);
}

/* A FIFO or a device in the place of a parameter file is no file of ours:
** each operation treats it as a file it cannot open, and none waits for a
** writer that never comes. The alarm ends a test that hangs. */
TEST_F(FilesTest, WhatIsNoRegularFileIsNeverOpened) {
    // Opening a FIFO for reading alone blocks until a writer appears. SIGALRM ends the process by
    // default, so a hang becomes a failure after 20 seconds.
    alarm(20);
    ASSERT_EQ(mkfifo(PathOf("sales.spt").c_str(), 0600), 0);
    // This device is reached through a symbolic link and delivers zeros without end, so a read up
    // to the end of the file would not finish.
    std::filesystem::create_symlink("/dev/zero", PathOf("zero.spt"));
    WriteBytes(PathOf("good.spt"), FileOf(1, {SampleRecord("/data/good.dat", 9)}));

    EXPECT_EQ(Relist(), (std::vector<std::string>{"good_a"}));
    EXPECT_TRUE(TakeBoxes().empty());

    for (const char *identifier : {"sales_a", "zero_a"}) {
        SCOPED_TRACE(identifier);
        SetCurrent("/kept.dat", 7);
        LoadInto(identifier);
        // The last two characters, the underscore and the letter, are taken off: "sales_a" gives
        // "sales.spt".
        std::string file = std::string(identifier, strlen(identifier) - 2) + ".spt";
        EXPECT_EQ(TakeBoxes(), (BoxList{{"Could Not Open File!", file}}));
        EXPECT_STREQ(state.CurrentParameters.InputPath, "/kept.dat");
        RemoveSavedEntryFrom(state, Dialog, identifier);
        EXPECT_EQ(SortedListItems(), (std::vector<std::string>{"good_a"}));
        // What the removal shows is not checked here; the boxes are dropped so that they do not
        // count in the next round.
        TakeBoxes();
    }

    /* A save for the FIFO's base name keeps the FIFO and warns. */
    state.Settings.CreateUserSptFiles = 1;
    Save("/data/sales.dat", 80);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
    struct stat info;
    // lstat looks at the name itself, so the check sees whether the FIFO is still there and was
    // not replaced by a regular file.
    ASSERT_EQ(lstat(PathOf("sales.spt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(Int32At(ReadBytes(PathOf("spt.spt")), 0), 1) << "spt.spt is still written";

    /* spt.spt itself a FIFO: the preload passes over it, a save warns. */
    std::filesystem::remove(PathOf("spt.spt"));
    ASSERT_EQ(mkfifo(PathOf("spt.spt").c_str(), 0600), 0);
    // With user files on the preload would pass over spt.spt whatever it is, so they must be off
    // for this check to mean anything. It also limits the save below to one file and one box.
    state.Settings.CreateUserSptFiles = 0;
    SetCurrent("/kept.dat", 7);
    LoadLastUsedParameters(state);
    EXPECT_STREQ(state.CurrentParameters.InputPath, "/kept.dat");
    EXPECT_EQ(state.ParametersPresent, 0);
    Save("/data/other.dat", 80);
    EXPECT_EQ(TakeBoxes(), (BoxList{{Warning, CouldNotOpenSpt}}));
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

} // namespace
