/*
** The settings file: defaults, files that are not ours, what a valid file
** hands to the live values, and the two failure boxes of a write.
*/
#include "tests/app/saved_entries_fixture.h"

#include <sys/stat.h>

using namespace params_test;

namespace {

// Each test starts from a state and a directory set up by the base fixture. The class adds one
// file image that loads and one check for the full default state, so a test can damage a single
// field and see which of the two outcomes it gets.
class SettingsTest : public ParamsTest {
  protected:
    std::string Home() const { return Dir + "/home"; }

    /* A valid settings file with recognisable values. */
    Bytes ValidFile() const {
        // The image is built by byte offset instead of through SettingsRecord, so a change in the
        // record's layout makes the tests fail. The magic is at 0, the directory at 4 to 257, the
        // identifier at 258 to 261, and four-byte integers follow up to the total of 302.
        Bytes file(302, 0);
        PutText(file, 0, "tvp");
        PutText(file, 4, "/srv/stored/dir");
        PutText(file, 258, "Out");
        PutInt32(file, 266, 1);
        PutInt32(file, 274, 40);
        PutInt32(file, 290, 1);
        PutInt32(file, 294, 1);
        return file;
    }

    // Covers the stored record as well as the live values derived from it. Callers first set a
    // live value to something else, so that a load which leaves it untouched is noticed.
    void ExpectDefaults() const {
        EXPECT_EQ(memcmp(state.Settings.Magic, "tvp\0", 4), 0);
        EXPECT_STREQ(state.Settings.DefaultBrowseDirectory, Home().c_str());
        EXPECT_EQ(memcmp(state.Settings.NameIdentifier, "Srt\0", 4), 0);
        /* Every flag and edge 0; the delimiter kind is "lf only", the kind of
        ** Linux text files, and it is the kind in force. */
        EXPECT_EQ(+state.Settings.DelimiterKind, 2);
        EXPECT_EQ(state.ActiveDelimiterKind, 2);
        const uint8_t *p = (const uint8_t *)&state.Settings;
        // Walks raw bytes from the first flag to the end of the record, so fields not named here
        // are covered too.
        for (size_t i = offsetof(SettingsRecord, SortDialogOnStartup); i < sizeof state.Settings;
             i++) {
            // The four delimiter bytes are skipped because their default, 2, is not zero.
            bool kindByte = i >= offsetof(SettingsRecord, DelimiterKind) &&
                            i < offsetof(SettingsRecord, DelimiterKind) + 4;
            if (!kindByte) {
                EXPECT_EQ(p[i], 0) << "byte " << i;
            }
        }
        // Nothing may remain behind the directory text. With a 20-character home path, used is 24
        // and bytes 24 to 257 must be zero, so no tail of a longer, earlier directory can be
        // written to disk later.
        size_t used = 4 + strlen(state.Settings.DefaultBrowseDirectory);
        for (size_t i = used; i < 258; i++)
            EXPECT_EQ(p[i], 0) << "byte " << i;
        EXPECT_STREQ(state.OutputNameIdentifier, "Srt");
        EXPECT_STREQ(state.BrowseDirectory, Home().c_str());
    }
};

TEST_F(SettingsTest, MissingFileGivesDefaultsAndCreatesNothing) {
    // Differs from the default of 2, so the value checked afterwards must come from the load.
    state.ActiveDelimiterKind = 0;
    LoadSettings(state);
    ExpectDefaults();
    EXPECT_FALSE(Exists("Tovel.ini"));
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(SettingsTest, ForeignOrShortFilesGiveDefaultsAndStayOnDisk) {
    struct Case {
        const char *name;
        Bytes file;
    };
    Bytes badMagic = ValidFile();
    badMagic[2] = 'q';
    Bytes noZero = ValidFile();
    // The magic is four bytes: the zero after the three letters counts as much as the letters do.
    noZero[3] = 'X';
    Bytes shortFile = ValidFile();
    // A record is 302 bytes, so 301 is the largest size that must still be refused.
    shortFile.resize(301);
    Bytes magicOnly = ValidFile();
    magicOnly.resize(4);
    std::vector<Case> cases = {{"bad magic", badMagic},
                               {"magic without its zero", noZero},
                               {"one byte short", shortFile},
                               {"magic only", magicOnly},
                               {"empty", Bytes()}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(PathOf("Tovel.ini"), c.file);
        strcpy(state.OutputNameIdentifier, "Srt");
        state.ActiveDelimiterKind = 1; /* must be put back to the default kind */
        LoadSettings(state);
        ExpectDefaults();
        // Refusing a file must not overwrite it, so its bytes are compared with what was written.
        EXPECT_EQ(ReadBytes(PathOf("Tovel.ini")), c.file);
    }
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(SettingsTest, DamagedIdentifierGivesDefaults) {
    /* An identifier goes into the default output's file name: one with a
    ** '/' would move the output to another directory, an empty one would
    ** make the output the input itself. */
    struct Case {
        const char *name;
        // Four raw characters without a guaranteed terminator, hence memcpy below and not a string
        // copy.
        const char identifier[4];
    };
    // Two rules are tested: no slash and no empty text, and after the first zero only zeros may
    // follow. So S, r, 0, t is refused although it reads as "Sr" up to its zero.
    const Case cases[] = {
        {"a slash", {'s', '/', 'x', 0}},       {"a climbing slash", {'/', '.', '.', '/'}},
        {"a lone slash", {'/', 0, 0, 0}},      {"empty", {0, 0, 0, 0}},
        {"a zero inside", {'S', 0, 'r', 't'}}, {"a zero before the last byte", {'S', 'r', 0, 't'}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = ValidFile();
        // Only bytes 258 to 261 change in an otherwise valid image, so the identifier alone causes
        // the refusal.
        memcpy(file.data() + 258, c.identifier, 4);
        WriteBytes(PathOf("Tovel.ini"), file);
        strcpy(state.OutputNameIdentifier, "Srt");
        state.ActiveDelimiterKind = 1;
        EXPECT_EQ(LoadSettings(state), SettingsRead::Foreign);
        ExpectDefaults();
        EXPECT_EQ(ReadBytes(PathOf("Tovel.ini")), file);
    }
}

TEST_F(SettingsTest, IdentifiersThatFitTheirFieldAreKept) {
    struct Case {
        const char identifier[4];
        const char *live;
    };
    // "SrtX" uses all four bytes and has no zero in the file, so the live copy needs room for a
    // fifth byte to end it.
    const Case cases[] = {
        {{'S', 'r', 't', 'X'}, "SrtX"}, {{'O', 0, 0, 0}, "O"}, {{'_', '~', '-', 0}, "_~-"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.live);
        Bytes file = ValidFile();
        memcpy(file.data() + 258, c.identifier, 4);
        WriteBytes(PathOf("Tovel.ini"), file);
        EXPECT_EQ(LoadSettings(state), SettingsRead::Read);
        EXPECT_STREQ(state.OutputNameIdentifier, c.live);
    }
}

TEST_F(SettingsTest, ValidFileHandsItsFieldsToTheLiveValues) {
    WriteBytes(PathOf("Tovel.ini"), ValidFile());
    LoadSettings(state);
    EXPECT_STREQ(state.OutputNameIdentifier, "Out");
    // The stored directory becomes the live one because ValidFile sets the integer at 290 to 1.
    EXPECT_STREQ(state.BrowseDirectory, "/srv/stored/dir");
    EXPECT_EQ(state.ActiveDelimiterKind, 1);
    EXPECT_EQ(+state.Settings.CreateUserSptFiles, 1);
    EXPECT_EQ(+state.Settings.WindowTop, 40);
    // The record in memory must equal the file byte for byte, including the fields no other check
    // names.
    EXPECT_EQ(memcmp(&state.Settings, ValidFile().data(), 302), 0);
}

TEST_F(SettingsTest, StoredDirectoryAppliesOnlyWithUseLastPathOne) {
    // Only exactly 1 switches the stored directory on; other non-zero values such as 2 and -1
    // count as off.
    for (int32_t useLastPath : {0, 2, -1}) {
        SCOPED_TRACE(useLastPath);
        Bytes file = ValidFile();
        PutInt32(file, 290, useLastPath);
        WriteBytes(PathOf("Tovel.ini"), file);
        strcpy(state.BrowseDirectory, Home().c_str());
        LoadSettings(state);
        EXPECT_STREQ(state.BrowseDirectory, Home().c_str());
        // The stored text is kept in the record even when it is not applied, so a later save does
        // not lose it.
        EXPECT_STREQ(state.Settings.DefaultBrowseDirectory, "/srv/stored/dir");
    }
}

TEST_F(SettingsTest, DelimiterKindBecomesTheActiveKind) {
    struct Case {
        int32_t stored;
        int active;
    };
    /* A kind the engine does not know never reaches it: the default kind
    ** stands in for it. */
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{3, 2}, Case{-1, 2}, Case{0x100, 2}}) {
        SCOPED_TRACE(c.stored);
        Bytes file = ValidFile();
        PutInt32(file, 294, c.stored);
        WriteBytes(PathOf("Tovel.ini"), file);
        // No case expects 7, so a load that leaves the active kind alone fails in each of them.
        state.ActiveDelimiterKind = 7;
        LoadSettings(state);
        EXPECT_EQ(state.ActiveDelimiterKind, c.active);
        // The fallback touches only the active kind; the record keeps the number that was read.
        EXPECT_EQ(+state.Settings.DelimiterKind, c.stored);
    }
}

TEST_F(SettingsTest, TextsFromTheFileAreBounded) {
    /* A directory that fills its field with no terminator, and a full
    ** four-character identifier followed by non-zero bytes. */
    Bytes file = ValidFile();
    // Fills bytes 4 to 257, right up to the identifier, leaving no zero in the field. The
    // directory alone falls back to the default, while the identifier and the flags of the same
    // file are still taken.
    memset(file.data() + 4, 'd', 254);
    PutText(file, 258, "ABCD");
    // Puts 0xFF directly behind the identifier, so a copy that runs on to a terminator would show
    // extra characters.
    PutInt32(file, 262, -1);
    WriteBytes(PathOf("Tovel.ini"), file);
    LoadSettings(state);
    EXPECT_STREQ(state.OutputNameIdentifier, "ABCD");
    EXPECT_NE(memchr(state.Settings.DefaultBrowseDirectory, 0, 254), nullptr);
    EXPECT_STREQ(state.Settings.DefaultBrowseDirectory, Home().c_str());
    EXPECT_STREQ(state.BrowseDirectory, Home().c_str());
    EXPECT_EQ(+state.Settings.SortDialogOnStartup, -1);
}

TEST_F(SettingsTest, StoreDefaultBrowseDirectoryRefusesWhatDoesNotFit) {
    LoadSettings(state);
    // The field holds 254 bytes, so 253 characters plus the terminator is the longest text that
    // fits.
    std::string fits(253, 'f');
    fits[0] = '/';
    ASSERT_EQ(StoreDefaultBrowseDirectory(state, fits.c_str()), 0);
    EXPECT_EQ(std::string(state.Settings.DefaultBrowseDirectory), fits);
    // The identifier lies directly behind the directory. The terminator of a 254-character text
    // would land at 4 + 254 = 258, its first byte, and this marker would show it.
    memcpy(state.Settings.NameIdentifier, "ABCD", 4);

    std::string tooLong(254, 'g');
    EXPECT_EQ(StoreDefaultBrowseDirectory(state, tooLong.c_str()), 1);
    EXPECT_EQ(std::string(state.Settings.DefaultBrowseDirectory), fits);
    EXPECT_EQ(memcmp(state.Settings.NameIdentifier, "ABCD", 4), 0);

    /* The longest directory survives a write and a read whole. */
    state.Settings.UseLastPath = 1;
    // UseLastPath has to be 1 before this write: the defaults leave it 0, and the reload would
    // then ignore the stored directory.
    ASSERT_EQ(SaveWindowSettings(state, Dialog), 0);
    LoadSettings(state);
    EXPECT_EQ(std::string(state.BrowseDirectory), fits);
    EXPECT_STREQ(state.OutputNameIdentifier, "ABCD");
}

TEST_F(SettingsTest, SettingsPathIsFixedAtLoadWhateverTheCurrentDirectory) {
    LoadSettings(state);
    std::filesystem::create_directory(PathOf("elsewhere"));
    // The load comes before the change of directory, because it fixes the path that the save uses.
    ASSERT_EQ(chdir(PathOf("elsewhere").c_str()), 0);
    ASSERT_EQ(SaveWindowSettings(state, Dialog), 0);
    EXPECT_TRUE(Exists("Tovel.ini"));
    EXPECT_FALSE(Exists("elsewhere/Tovel.ini"));
}

TEST_F(SettingsTest, SaveRecordsTheWindowAndRewritesTheWholeFile) {
    Bytes old = ValidFile();
    old.resize(400, 'x'); /* longer than a record: "wb" truncates */
    WriteBytes(PathOf("Tovel.ini"), old);
    LoadSettings(state);
    ASSERT_TRUE(SetWindowPos(Dialog, nullptr, 70, 90, 333, 222, SWP_NOZORDER));
    RECT rect;
    // The edges are compared with what the window reports, since 333 and 222 are a width and a
    // height while the record stores right and bottom edges.
    ASSERT_TRUE(GetWindowRect(Dialog, &rect));
    ASSERT_EQ(SaveWindowSettings(state, Dialog), 0);
    EXPECT_EQ(+state.Settings.WindowTop, rect.top);
    EXPECT_EQ(+state.Settings.WindowBottom, rect.bottom);
    EXPECT_EQ(+state.Settings.WindowLeft, rect.left);
    EXPECT_EQ(+state.Settings.WindowRight, rect.right);
    Bytes file = ReadBytes(PathOf("Tovel.ini"));
    // The old 400 bytes must shrink to 302. The assertion also stops the test before the
    // comparison below could read past a shorter file.
    ASSERT_EQ(file.size(), 302u);
    EXPECT_EQ(memcmp(file.data(), &state.Settings, 302), 0);
    EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(SettingsTest, WriteFailuresShowBothBoxes) {
    struct Case {
        const char *name;
        std::string startDirectory;
        bool fullDisk;
    };
    std::vector<Case> cases = {
        {"parent directory missing", Dir + "/missing/dir", false},
        /* The open succeeds; the data cannot be flushed. */
        {"full disk", Dir, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        strcpy(state.StartDirectory, c.startDirectory.c_str());
        if (c.fullDisk) {
            // Systems without this device skip the case.
            if (!std::filesystem::exists("/dev/full"))
                continue;
            std::filesystem::create_symlink("/dev/full", PathOf("Tovel.ini"));
        }
        // Must follow the change of StartDirectory, as the load builds SettingsPath from it.
        LoadSettings(state);
        // A non-default value, so a failed save that fell back to the defaults would show up in
        // the comparison with the snapshot.
        state.Settings.KeyTitling = 1;
        SettingsRecord before = state.Settings;
        scripted::ClearBoxes();
        EXPECT_EQ(SaveWindowSettings(state, Dialog), 1);
        std::string path = c.startDirectory + "/Tovel.ini";
        EXPECT_STREQ(state.SettingsPath, path.c_str());
        EXPECT_TRUE(AllBoxesOwnedBy(Dialog));
        BoxList expected = {{"Status", "Cannot Write To Tovel.ini File!"},
                            {"Tovel.ini PrfName", path}};
        EXPECT_EQ(TakeBoxes(), expected);
        /* Only the window edges were taken; nothing else changed. */
        before.WindowTop = state.Settings.WindowTop;
        before.WindowBottom = state.Settings.WindowBottom;
        before.WindowLeft = state.Settings.WindowLeft;
        before.WindowRight = state.Settings.WindowRight;
        EXPECT_EQ(memcmp(&before, &state.Settings, sizeof before), 0);
    }
}

TEST_F(SettingsTest, StartDirectoryEndingInSlashGetsNoSecondSlash) {
    strcpy(state.StartDirectory, (Dir + "/").c_str());
    LoadSettings(state);
    EXPECT_STREQ(state.SettingsPath, (Dir + "/Tovel.ini").c_str());
}

TEST_F(SettingsTest, SettingsThatAreNoRegularFileGiveDefaultsAndAreNotWritten) {
    /* A FIFO would hold the start-up for ever; a device is no settings file.
    ** The alarm ends a test that hangs. */
    alarm(20);
    // Opening a FIFO normally waits for the other end, and nothing here opens it, so both the load
    // and the save must notice the file type without blocking.
    ASSERT_EQ(mkfifo(PathOf("Tovel.ini").c_str(), 0600), 0);
    state.ActiveDelimiterKind = 1;
    LoadSettings(state);
    ExpectDefaults();
    EXPECT_EQ(SaveWindowSettings(state, Dialog), 1);
    EXPECT_EQ(TakeBoxes().size(), 2u);
    struct stat info;
    // Uses lstat to look at the entry itself: a save that replaced the FIFO with a regular file
    // would be caught here.
    ASSERT_EQ(lstat(PathOf("Tovel.ini").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));

    std::filesystem::remove(PathOf("Tovel.ini"));
    // The device is reached through a link, so the type that matters is that of the link's target.
    std::filesystem::create_symlink("/dev/zero", PathOf("Tovel.ini"));
    LoadSettings(state);
    ExpectDefaults();
    // Cancels the pending alarm, which would otherwise end the process during a later test.
    alarm(0);
}

} // namespace
