/*
** What the parameter-file and settings operations return, with params/ and
** common/ alone: the identifier a save stored, the warnings it calls for,
** the identifiers and the damaged files of a listing, and the outcome of a
** load, a removal, a settings read and write. The dialogs' boxes and list
** built from these are tested with the program (tests/app). Each test keeps
** an application state of its own: params/ works on the state it is given.
*/
#include "common/shared_state.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs the parameter-file and settings calls against a temporary directory and compares both what
// they return and what they leave on disk. The fixture is itself the TempDir, and SetUp makes
// State.StartDirectory point at it, so the files a save writes turn up under File(). A test stages
// a set in State, calls a save, and then lists, loads or removes entries by the identifiers that
// save gave out. State carries over between the steps of one test, so their order matters; the
// next test starts with a fresh fixture.
class ResultsTest : public ::testing::Test, public TempDir {
  protected:
    AppState State;

    void SetUp() override {
        Make("tovel-params");
        /* A state of the test's own: params/ works on what it is given. */
        State = AppState{};
        for (KeySpec &key : State.CurrentParameters.Keys)
            key = KeySpec{0, 0, ' ', ' '};
        strcpy(State.OutputNameIdentifier, "Srt");
        strcpy(State.BrowseDirectory, "/home/someone");
        // The size must be strictly less, which leaves room for the terminating zero that the
        // strcpy below adds. When this fails, SetUp returns here and the test body does not run.
        ASSERT_LT(Dir.string().size(), sizeof State.StartDirectory);
        strcpy(State.StartDirectory, Dir.c_str());
        State.Settings.CreateUserSptFiles = 1;
    }
    // Leaves the directory before deleting it, so that the process never keeps a working directory
    // that is gone. If the change fails, the files stay.
    void TearDown() override {
        if (chdir("/") == 0)
            Remove();
    }

    /* CurrentParameters := a set told apart by its record length, packed. */
    void Stage(const char *inputPath, int32_t recordLength) {
        // Clears what an earlier Stage or a load left behind, so that equal arguments build equal
        // sets; the "equal set" case relies on that.
        memset(&State.CurrentParameters, 0, sizeof State.CurrentParameters);
        strcpy(State.CurrentParameters.InputPath, inputPath);
        strcpy(State.CurrentParameters.OutputPath, "/data/out.dat");
        State.CurrentParameters.RecordLength = recordLength;
        State.CurrentParameters.KeyCount = 1;
        for (KeySpec &key : State.CurrentParameters.Keys)
            key = KeySpec{0, 0, ' ', ' '};
        State.CurrentParameters.Keys[0] = KeySpec{1, 4, 'c', 'a'};
        // Packing comes last, when every field is in place. A test that edits State.StagingRecord
        // does so after Stage.
        PackParameters(State);
    }

    std::string File(const std::string &name) const { return Path(name); }
    // Replaces whatever the file held. The temporary stream closes at the end of the statement, so
    // the bytes are there for the next call to read.
    void Write(const std::string &name, const std::string &bytes) const {
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
};

// The outcome expected of one save. A save that stores nothing has index -1 and an empty
// identifier. The strings are borrowed and must outlive the check.
struct SaveCase {
    const char *what;
    UserEntrySave result;
    int index;
    const char *identifier;
    bool nearlyFull, listable, newEntryTried;
};

void ExpectSaved(const UserEntrySaved &saved, const SaveCase &c) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(saved.Result, c.result);
    EXPECT_EQ(saved.Index, c.index);
    EXPECT_STREQ(saved.Identifier, c.identifier);
    EXPECT_EQ(saved.NearlyFull, c.nearlyFull);
    EXPECT_EQ(saved.Listable, c.listable);
    EXPECT_EQ(saved.NewEntryTried, c.newEntryTried);
}

// The identifier is the input's base name, an underscore and a letter counted from 'a' by index:
// sales.dat at index 1 gives "sales_b". A different record length is enough to make a new entry.
TEST_F(ResultsTest, SaveReturnsTheIdentifierItStored) {
    Stage("/data/sales.dat", 10);
    ExpectSaved(SaveUserEntry(State),
                {"first", UserEntrySave::Added, 0, "sales_a", false, true, true});
    Stage("/data/sales.dat", 11);
    ExpectSaved(SaveUserEntry(State),
                {"second", UserEntrySave::Added, 1, "sales_b", false, true, true});
    /* The first set again, with another title: written over, same name. */
    Stage("/data/sales.dat", 10);
    // Titles take no part in deciding whether two sets are equal, so this save lands on index 0
    // again instead of adding index 2.
    strcpy(State.StagingRecord.KeyTitles[0], "Region:");
    ExpectSaved(SaveUserEntry(State),
                {"equal set", UserEntrySave::Replaced, 0, "sales_a", false, false, false});
}

TEST_F(ResultsTest, PastTwentySixEntriesTheSaveIsNearlyFullAndAtThirtyFull) {
    for (int i = 0; i < 26; i++) {
        Stage("/data/sales.dat", 100 + i);
        ASSERT_EQ(SaveUserEntry(State).Result, UserEntrySave::Added) << i;
    }
    // The characters that follow 'z' in ASCII: index 26 gives 'a' + 26 = 123, which is '{', and
    // index 29 gives 126, '~'. Such entries are stored but not listable.
    const char letters[] = "{|}~";
    for (int i = 26; i < 30; i++) {
        Stage("/data/sales.dat", 100 + i);
        std::string id = std::string("sales_") + letters[i - 26];
        ExpectSaved(SaveUserEntry(State),
                    {"nearly full", UserEntrySave::Added, i, id.c_str(), true, false, true});
    }
    std::string before;
    {
        std::ifstream in(File("sales.spt"), std::ios::binary);
        before.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Lengths 100 to 129 are taken, so 200 matches no entry and the save needs a thirty-first
    // place. The refused save must leave the file byte for byte as it was.
    Stage("/data/sales.dat", 200);
    ExpectSaved(SaveUserEntry(State), {"full", UserEntrySave::Full, -1, "", false, false, false});
    std::ifstream in(File("sales.spt"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(ResultsTest, SavesThatStoreNothingSayWhy) {
    Stage(("/d/" + std::string(126, 'b') + ".dat").c_str(), 5);
    ExpectSaved(SaveUserEntry(State),
                {"overlong base name", UserEntrySave::NameTooLong, -1, "", false, false, false});
    EXPECT_FALSE(std::filesystem::exists(File(std::string(126, 'b') + ".spt")));

    /* "spt.spt" is never listed: its entry is stored but not listable. */
    Stage("/data/spt.dat", 5);
    ExpectSaved(SaveUserEntry(State),
                {"spt", UserEntrySave::Added, 0, "spt_a", false, false, true});

    strcpy(State.StartDirectory, (Dir.string() + "/gone").c_str());
    Stage("/data/sales.dat", 5);
    ExpectSaved(SaveUserEntry(State),
                {"no start directory", UserEntrySave::NotWritten, -1, "", false, false, false});
    // SetUp turned user files on, so both writes are attempted, and each reports its own failure.
    LastUsedSaved last = SaveLastUsedParameters(State);
    EXPECT_TRUE(last.UserEntryTried);
    EXPECT_EQ(last.UserEntry.Result, UserEntrySave::NotWritten);
    EXPECT_FALSE(last.LastUsedWritten);
}

TEST_F(ResultsTest, LastUsedSaveTriesTheUserEntryOnlyWhenUserFilesAreOn) {
    State.Settings.CreateUserSptFiles = 0;
    Stage("/data/sales.dat", 5);
    LastUsedSaved saved = SaveLastUsedParameters(State);
    EXPECT_FALSE(saved.UserEntryTried);
    EXPECT_TRUE(saved.LastUsedWritten);
    EXPECT_FALSE(std::filesystem::exists(File("sales.spt")));
    // The exact size makes this test fail as soon as the stored layout grows or shrinks.
    EXPECT_EQ(std::filesystem::file_size(File("spt.spt")), 770u);
}

TEST_F(ResultsTest, ListingNamesEntriesInFileOrderAndCountsDamagedFiles) {
    // b is saved before a, yet a_a must come first in the listing: files go by name, and entries
    // within a file by their place.
    Stage("/data/b.dat", 1);
    SaveUserEntry(State);
    Stage("/data/b.dat", 2);
    SaveUserEntry(State);
    Stage("/data/a.dat", 3);
    SaveUserEntry(State);
    SaveLastUsedEntry(State);                             /* spt.spt: never listed */
    Write("bad.spt", std::string("\xff\xff\xff\xff", 4)); /* a count below zero */
    // A directory with a matching name is neither listed nor counted as damaged; the one corrupted
    // file is bad.spt.
    std::filesystem::create_directory(File("dir.spt"));

    SavedEntryListing listing = ListSavedEntries(State);
    EXPECT_TRUE(listing.Made);
    EXPECT_EQ(listing.Identifiers, (std::vector<std::string>{"a_a", "b_a", "b_b"}));
    EXPECT_EQ(listing.CorruptedFiles, 1);

    // Made separates a directory that could not be read from one that merely holds no entries.
    strcpy(State.StartDirectory, (Dir.string() + "/gone").c_str());
    listing = ListSavedEntries(State);
    EXPECT_FALSE(listing.Made);
    EXPECT_TRUE(listing.Identifiers.empty());
}

TEST_F(ResultsTest, LoadTellsAMissingFileFromADamagedEntry) {
    Stage("/data/sales.dat", 42);
    SaveUserEntry(State);
    // Puts 7 in the current set, so the 42 checked after the load can only have come from the
    // file.
    Stage("/data/other.dat", 7);

    EntryLoaded loaded = LoadSavedEntry(State, "sales_a");
    EXPECT_EQ(loaded.Result, EntryLoad::Loaded);
    EXPECT_EQ(+State.CurrentParameters.RecordLength, 42);

    loaded = LoadSavedEntry(State, "nothere_a");
    EXPECT_EQ(loaded.Result, EntryLoad::CannotOpen);
    EXPECT_STREQ(loaded.FileName, "nothere.spt");

    loaded = LoadSavedEntry(State, "sales_b"); /* behind the count */
    EXPECT_EQ(loaded.Result, EntryLoad::Damaged);
    // Still 42 from the first load: neither failed load touched the current parameters.
    EXPECT_EQ(+State.CurrentParameters.RecordLength, 42);
}

TEST_F(ResultsTest, RemovalSaysWhatBecameOfTheFile) {
    for (int i = 0; i < 2; i++) {
        Stage("/data/sales.dat", 10 + i);
        SaveUserEntry(State);
    }
    EXPECT_EQ(RemoveSavedEntry(State, "sales_c"), EntryRemove::NoSuchEntry);
    EXPECT_EQ(RemoveSavedEntry(State, "nothere_a"), EntryRemove::NoSuchEntry);
    // The file stays because one entry is left. That entry moves up from index 1 to 0 and so
    // becomes sales_a, which is why the same identifier works again below and then empties the
    // file.
    EXPECT_EQ(RemoveSavedEntry(State, "sales_a"), EntryRemove::Removed);
    EXPECT_TRUE(std::filesystem::exists(File("sales.spt")));
    EXPECT_EQ(RemoveSavedEntry(State, "sales_a"), EntryRemove::FileDeleted);
    EXPECT_FALSE(std::filesystem::exists(File("sales.spt")));
}

TEST_F(ResultsTest, SettingsReadTellsOursFromMissingAndForeign) {
    EXPECT_EQ(LoadSettings(State), SettingsRead::Missing);
    const WindowEdges edges = {20, 390, 30, 594};
    ASSERT_EQ(SaveSettings(State, &edges), SettingsWrite::Written);
    EXPECT_EQ(+State.Settings.WindowTop, 20);
    EXPECT_EQ(+State.Settings.WindowBottom, 390);
    EXPECT_EQ(+State.Settings.WindowLeft, 30);
    EXPECT_EQ(+State.Settings.WindowRight, 594);
    // Wipes the settings in memory, so that the 594 below proves the edges went through the file.
    memset(&State.Settings, 0, sizeof State.Settings);
    EXPECT_EQ(LoadSettings(State), SettingsRead::Read);
    EXPECT_EQ(+State.Settings.WindowRight, 594);

    Write("Tovel.ini", "tvp"); /* too short to be ours */
    EXPECT_EQ(LoadSettings(State), SettingsRead::Foreign);

    /* Without edges the record keeps the ones it has. */
    State.Settings.WindowTop = 77;
    ASSERT_EQ(SaveSettings(State, nullptr), SettingsWrite::Written);
    EXPECT_EQ(+State.Settings.WindowTop, 77);

    std::filesystem::remove(File("Tovel.ini"));
    // A directory in the file's place makes the write fail whatever rights the user has, even for
    // root.
    std::filesystem::create_directory(File("Tovel.ini"));
    EXPECT_EQ(SaveSettings(State, &edges), SettingsWrite::NotWritten);
}

} // namespace
