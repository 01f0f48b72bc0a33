/*
** The stored byte layouts: a parameter file and a settings file built byte by
** byte load as they should, and what the program writes has every field at
** its offset, in little-endian order, with no padding.
*/
#include "tests/app/saved_entries_fixture.h"

using namespace params_test;

namespace {

/* Offsets within one stored record. */
enum : size_t {
    // The offsets are plain numbers, not taken from the struct, so a changed or padded struct
    // fails the tests. They add up as 4 bytes of magic, two paths of 255 (514), three integers of
    // 4 (526), six keys of 10 (586) and six titles of 30 (766).
    MagicAt = 0,
    InputAt = 4,
    OutputAt = 259,
    RecordLengthAt = 514,
    KeyCountAt = 518,
    StatisticsAt = 522,
    KeysAt = 526,
    TitlesAt = 586,
    RecordSize = 766,
};

class LayoutTest : public ParamsTest {};

TEST_F(LayoutTest, HandBuiltEntryLoadsIntoStagingAndCurrentParameters) {
    // A parameter file is a 4-byte entry count followed by the records back to back: 4 + 2 * 766 =
    // 1536 bytes here, with entry 1 starting at 770.
    Bytes file(4 + 2 * RecordSize, 0);
    PutInt32(file, 0, 2);
    size_t e = 4 + RecordSize;          /* entry 1, so the entry offset counts too */
    PutText(file, 4 + MagicAt, "junk"); /* entry 0 is never read */
    PutText(file, e + MagicAt, "tvp");
    PutText(file, e + InputAt, "/data/in/sales.dat");
    PutText(file, e + OutputAt, "/data/out/sales.Srt.dat");
    // The low three bytes differ, so a wrong byte order gives another number.
    PutInt32(file, e + RecordLengthAt, 0x00012345);
    PutInt32(file, e + KeyCountAt, 2);
    PutInt32(file, e + StatisticsAt, 1);
    // A key takes 10 bytes: position at 0, length at 4, type at 8 and sequence at 9. Key 1
    // therefore starts at KeysAt + 10.
    PutInt32(file, e + KeysAt + 0, 7);
    PutInt32(file, e + KeysAt + 4, 0x0102);
    file[e + KeysAt + 8] = 'i';
    file[e + KeysAt + 9] = 'd';
    PutInt32(file, e + KeysAt + 10, 300);
    PutInt32(file, e + KeysAt + 14, 2);
    file[e + KeysAt + 18] = 'u';
    file[e + KeysAt + 19] = 'a';
    // The unused keys have blanks for type and sequence while position and length stay 0, the same
    // form the save test expects of an unused key.
    for (int k = 2; k < MaxKeys; k++) {
        file[e + KeysAt + 10 * k + 8] = ' ';
        file[e + KeysAt + 10 * k + 9] = ' ';
    }
    PutText(file, e + TitlesAt, "Amount:");
    // The sixth title starts at 586 + 150 = 736 and its field ends at 766, so this checks the very
    // end of the record.
    PutText(file, e + TitlesAt + 5 * 30, "Last one:");
    WriteBytes(PathOf("sales.spt"), file);

    // The letter after the underscore picks the entry, counted from a, so b is entry 1 of
    // sales.spt.
    LoadInto("sales_b");

    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_STREQ(state.CurrentParameters.InputPath, "/data/in/sales.dat");
    EXPECT_STREQ(state.CurrentParameters.OutputPath, "/data/out/sales.Srt.dat");
    // EXPECT_EQ takes its arguments by reference. The unary plus passes a copy of the value
    // instead, so no reference to an unaligned integer is formed.
    EXPECT_EQ(+state.CurrentParameters.RecordLength, 0x00012345);
    EXPECT_EQ(+state.CurrentParameters.KeyCount, 2);
    EXPECT_EQ(+state.CurrentParameters.StatisticsOn, 1);
    EXPECT_EQ(+state.CurrentParameters.Keys[0].Position, 7);
    EXPECT_EQ(+state.CurrentParameters.Keys[0].Length, 0x0102);
    EXPECT_EQ(state.CurrentParameters.Keys[0].Type, 'i');
    EXPECT_EQ(state.CurrentParameters.Keys[0].Sequence, 'd');
    EXPECT_EQ(+state.CurrentParameters.Keys[1].Position, 300);
    EXPECT_EQ(+state.CurrentParameters.Keys[1].Length, 2);
    EXPECT_EQ(state.CurrentParameters.Keys[1].Type, 'u');
    EXPECT_EQ(state.CurrentParameters.Keys[1].Sequence, 'a');
    EXPECT_EQ(state.CurrentParameters.Keys[2].Type, ' ');
    EXPECT_STREQ(state.StagingRecord.KeyTitles[0], "Amount:");
    // A title stored as zero bytes loads as an empty string; no "Key 2:" is put in its place.
    EXPECT_STREQ(state.StagingRecord.KeyTitles[1], "");
    EXPECT_STREQ(state.StagingRecord.KeyTitles[5], "Last one:");
    /* The staging record is the stored block itself. */
    EXPECT_EQ(memcmp(&state.StagingRecord, file.data() + e, RecordSize), 0);
}

TEST_F(LayoutTest, SavedRecordHasEveryFieldAtItsOffset) {
    SetCurrent("/data/in/sales.dat", 0x0A0B0C0D);
    strcpy(state.CurrentParameters.OutputPath, "/data/out/sales.Srt.dat");
    state.CurrentParameters.KeyCount = 3;
    state.CurrentParameters.StatisticsOn = 1;
    state.CurrentParameters.Keys[0] = KeySpec{0x11223344, 0x55667788, 'f', 'd'};
    state.CurrentParameters.Keys[1] = KeySpec{9, 1, 'a', 'a'};
    // Key 5 lies beyond the KeyCount of 3 and is still expected in its own slot, so the count does
    // not limit which keys are stored. The negative position checks that the sign survives.
    state.CurrentParameters.Keys[5] = KeySpec{-2, 3, 'c', 'd'};
    strcpy(state.StagingRecord.KeyTitles[2], "Third title");
    // Packing comes before saving, so that the values set in CurrentParameters reach the record
    // that is written. The title set directly in the staging record has to survive this step.
    PackParameters(state);
    SaveLastUsedFrom(state, Dialog);
    ASSERT_TRUE(TakeBoxes().empty());

    Bytes file = ReadBytes(PathOf("spt.spt"));
    // One count and one record make 770 bytes; any padding would make the file longer.
    ASSERT_EQ(file.size(), 4u + RecordSize);
    EXPECT_EQ(Int32At(file, 0), 1);
    const size_t e = 4;
    EXPECT_EQ(memcmp(file.data() + e + MagicAt, "tvp\0", 4), 0);
    EXPECT_EQ(TextAt(file, e + InputAt, 255), "/data/in/sales.dat");
    EXPECT_EQ(TextAt(file, e + OutputAt, 255), "/data/out/sales.Srt.dat");
    /* Unaligned and least significant byte first. */
    EXPECT_EQ(file[e + RecordLengthAt + 0], 0x0D);
    EXPECT_EQ(file[e + RecordLengthAt + 1], 0x0C);
    EXPECT_EQ(file[e + RecordLengthAt + 2], 0x0B);
    EXPECT_EQ(file[e + RecordLengthAt + 3], 0x0A);
    EXPECT_EQ(Int32At(file, e + KeyCountAt), 3);
    EXPECT_EQ(Int32At(file, e + StatisticsAt), 1);
    // Position 0x11223344 is stored as 44 33 22 11. Length has digits of its own, so swapped
    // fields would show as well.
    EXPECT_EQ(file[e + KeysAt + 0], 0x44);
    EXPECT_EQ(file[e + KeysAt + 3], 0x11);
    EXPECT_EQ(file[e + KeysAt + 4], 0x88);
    EXPECT_EQ(file[e + KeysAt + 7], 0x55);
    EXPECT_EQ(file[e + KeysAt + 8], 'f');
    EXPECT_EQ(file[e + KeysAt + 9], 'd');
    EXPECT_EQ(Int32At(file, e + KeysAt + 10), 9);
    EXPECT_EQ(Int32At(file, e + KeysAt + 14), 1);
    EXPECT_EQ(file[e + KeysAt + 18], 'a');
    EXPECT_EQ(file[e + KeysAt + 19], 'a');
    // Key 2 was never set: its numbers are 0 and its type, at 20 + 8, is a blank.
    EXPECT_EQ(Int32At(file, e + KeysAt + 20), 0);
    EXPECT_EQ(file[e + KeysAt + 28], ' ');
    EXPECT_EQ(Int32At(file, e + KeysAt + 50), -2);
    EXPECT_EQ(Int32At(file, e + KeysAt + 54), 3);
    EXPECT_EQ(file[e + KeysAt + 58], 'c');
    EXPECT_EQ(file[e + KeysAt + 59], 'd');
    for (int k = 0; k < MaxKeys; k++) {
        // Titles the test did not set are expected as numbered defaults counted from 1, so k = 0
        // gives "Key 1:".
        std::string expected = k == 2 ? "Third title" : "Key " + std::to_string(k + 1) + ":";
        EXPECT_EQ(TextAt(file, e + TitlesAt + 30 * k, 30), expected) << k;
    }
}

TEST_F(LayoutTest, HandBuiltSettingsFileLoads) {
    // The fill is not zero, so a text ends only where the test puts a terminator. The writes below
    // cover the whole file: 4 + 254 + 4 + ten integers of 4 = 302.
    Bytes file(302, 0xEE);
    PutText(file, 0, "tvp");
    file[3] = 0;
    memset(file.data() + 4, 0, 254);
    PutText(file, 4, "/srv/data/incoming");
    // The next byte is the 1 of the integer at 262, so a reader that looked for a terminator would
    // take in a fifth character.
    PutText(file, 258, "ABCD"); /* no terminator; the next field's bytes follow */
    PutInt32(file, 262, 1);
    PutInt32(file, 266, 1);
    PutInt32(file, 270, 0);
    // The edges are stored as top, bottom, left, right, which is not the order of a RECT. Four
    // different values make a mix-up visible.
    PutInt32(file, 274, 101);
    PutInt32(file, 278, 402);
    PutInt32(file, 282, 53);
    PutInt32(file, 286, 654);
    PutInt32(file, 290, 1);
    PutInt32(file, 294, 2);
    PutInt32(file, 298, 1);
    WriteBytes(PathOf("Tovel.ini"), file);

    LoadSettings(state);

    EXPECT_STREQ(state.SettingsPath, PathOf("Tovel.ini").c_str());
    // The working copy is terminated after four characters, although the stored field has no room
    // for a terminator.
    EXPECT_STREQ(state.OutputNameIdentifier, "ABCD");
    EXPECT_STREQ(state.BrowseDirectory, "/srv/data/incoming");
    EXPECT_EQ(state.ActiveDelimiterKind, 2);
    EXPECT_EQ(+state.Settings.SortDialogOnStartup, 1);
    EXPECT_EQ(+state.Settings.CreateUserSptFiles, 1);
    EXPECT_EQ(+state.Settings.StayInSortDialog, 0);
    EXPECT_EQ(+state.Settings.WindowTop, 101);
    EXPECT_EQ(+state.Settings.WindowBottom, 402);
    EXPECT_EQ(+state.Settings.WindowLeft, 53);
    EXPECT_EQ(+state.Settings.WindowRight, 654);
    EXPECT_EQ(+state.Settings.UseLastPath, 1);
    EXPECT_EQ(+state.Settings.DelimiterKind, 2);
    EXPECT_EQ(+state.Settings.KeyTitling, 1);
    EXPECT_EQ(memcmp(&state.Settings, file.data(), 302), 0);
}

TEST_F(LayoutTest, SavedSettingsHaveEveryFieldAtItsOffset) {
    // Loading comes first because it sets SettingsPath and fills the record that the lines below
    // change.
    LoadSettings(state);
    ASSERT_EQ(StoreDefaultBrowseDirectory(state, "/srv/browse"), 0);
    // Exactly four bytes are copied; strcpy would put its terminator into SortDialogOnStartup, the
    // next field.
    memcpy(state.Settings.NameIdentifier, "WXYZ", 4);
    state.Settings.SortDialogOnStartup = 1;
    state.Settings.CreateUserSptFiles = 0;
    state.Settings.StayInSortDialog = 1;
    state.Settings.UseLastPath = 1;
    state.Settings.DelimiterKind = 1;
    state.Settings.KeyTitling = 1;
    // The edges are read from the window passed in, so the expected values below come from
    // GetWindowRect on the same window.
    ASSERT_EQ(SaveWindowSettings(state, Dialog), 0);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(Dialog, &rect));
    /* Four different edges, so that their order shows. */
    ASSERT_EQ(std::set<LONG>({rect.left, rect.top, rect.right, rect.bottom}).size(), 4u);

    Bytes file = ReadBytes(PathOf("Tovel.ini"));
    ASSERT_EQ(file.size(), 302u);
    EXPECT_EQ(memcmp(file.data(), "tvp\0", 4), 0);
    EXPECT_EQ(TextAt(file, 4, 254), "/srv/browse");
    EXPECT_EQ(memcmp(file.data() + 258, "WXYZ", 4), 0);
    EXPECT_EQ(Int32At(file, 262), 1);
    // The one 0 among the flags shows if neighbouring fields were swapped.
    EXPECT_EQ(Int32At(file, 266), 0);
    EXPECT_EQ(Int32At(file, 270), 1);
    EXPECT_EQ(Int32At(file, 274), rect.top);
    EXPECT_EQ(Int32At(file, 278), rect.bottom);
    EXPECT_EQ(Int32At(file, 282), rect.left);
    EXPECT_EQ(Int32At(file, 286), rect.right);
    EXPECT_EQ(Int32At(file, 290), 1);
    EXPECT_EQ(Int32At(file, 294), 1);
    EXPECT_EQ(Int32At(file, 298), 1);

    /* And the four-character identifier comes back whole. */
    strcpy(state.OutputNameIdentifier, "Srt");
    // The working copy was overwritten just before, so "WXYZ" can only come from the file.
    LoadSettings(state);
    EXPECT_STREQ(state.OutputNameIdentifier, "WXYZ");
}

} // namespace
