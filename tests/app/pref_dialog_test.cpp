/*
** Flows of the Preferences dialog through the scripted view: the fields it
** shows, the check boxes acting at once, the checks of Done, the settings
** file it writes and the Sort Parameter dialog it asks for.
*/
#include "app/pref_dialog.h"

#include "app/sort_dialog.h"
#include "resources/ids.h"
#include "tests/app/dialog_fixture.h"

namespace {

/* A packed field by value: comparing it must not bind a reference to it. */
template <class T> T Copy(T value) {
    return value;
}

using dialogtest::Box;

const char DelimiterMessage[] = "Invalid Entry in\nVariable Length Record Delimeter Field!";

// The dialog is modal, so a test first queues its clicks, typing and Do steps and then calls Run,
// which plays them and returns once the dialog has closed. Checks that need the open dialog belong
// in a Do step; checks on the outcome follow Run. A script has to end with a step that closes the
// dialog.
class PrefDialogTest : public dialogtest::DialogTest {
  protected:
    INT_PTR Run() { return OpenPreferencesDialog(state, Owner); }

    std::string StoredIdentifier() {
        // A four-character identifier fills the field and leaves no terminator, so the length is
        // bounded at 4 rather than read as a C string.
        return std::string(state.Settings.NameIdentifier,
                           strnlen(state.Settings.NameIdentifier, 4));
    }
};

TEST_F(PrefDialogTest, OpeningShowsTheSettings) {
    strcpy(state.Settings.DefaultBrowseDirectory, "/srv/data");
    memcpy(state.Settings.NameIdentifier, "Wxyz", 4); /* four characters: no terminator */
    state.Settings.KeyTitling = 1;
    state.Settings.StayInSortDialog = 1;
    state.Settings.UseLastPath = 7; /* only 1 ticks a box */
    state.Settings.DelimiterKind = 1;
    // The field shows the kind in force, so the active kind is set along with the stored one.
    state.ActiveDelimiterKind = 1;
    // The controls exist only while the dialog is open, so they are read from within the script.
    scripted::Do([&] {
        EXPECT_EQ(Text(IDC_PREF_BROWSE_DIRECTORY), "/srv/data");
        EXPECT_EQ(Text(IDC_PREF_NAME_IDENTIFIER), "Wxyz");
        EXPECT_TRUE(Ticked(IDC_PREF_KEY_TITLING));
        EXPECT_TRUE(Ticked(IDC_PREF_STAY_IN_SORT));
        EXPECT_FALSE(Ticked(IDC_PREF_USE_LAST_PATH));
        EXPECT_FALSE(Ticked(IDC_PREF_SORT_ON_STARTUP));
        EXPECT_FALSE(Ticked(IDC_PREF_USER_SPT_FILES));
        EXPECT_EQ(Text(IDC_PREF_DELIMITER), "cr only");
        EXPECT_FALSE(Visible(IDC_PREF_UNUSED_EDIT));
        EXPECT_FALSE(core::Minimized(Owner));
        RECT owner, dialog;
        GetWindowRect(Owner, &owner);
        GetWindowRect(Dialog(), &dialog);
        // Both rectangles are in screen coordinates; the dialog sits 4 to the right of and 22
        // below the corner of its owner.
        EXPECT_EQ(dialog.left, owner.left + 4);
        EXPECT_EQ(dialog.top, owner.top + 22);
    });
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
}

TEST_F(PrefDialogTest, TheDelimiterShownIsTheOneInForce) {
    /* A kind the engine does not know stands in the record; the engine uses
    ** its default, and that is what the field shows. */
    state.Settings.DelimiterKind = 9;
    state.ActiveDelimiterKind = DelimitLfOnly;
    scripted::Do([&] { EXPECT_EQ(Text(IDC_PREF_DELIMITER), "lf only"); });
    // The short form "cr" is accepted for CR alone; the next opening shows it in full as "cr
    // only".
    scripted::TypeText(IDC_PREF_DELIMITER, "cr");
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
    // Done changes the stored kind only. The stored and active kinds now differ, which is the
    // state the second opening is about.
    EXPECT_EQ(Copy(state.Settings.DelimiterKind), DelimitCrOnly);
    EXPECT_EQ(state.ActiveDelimiterKind, DelimitLfOnly); /* from the next start on */
    /* Once changed, the next opening shows the kind that will act. */
    scripted::Do([&] { EXPECT_EQ(Text(IDC_PREF_DELIMITER), "cr only"); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

TEST_F(PrefDialogTest, CheckBoxesActAtOnce) {
    scripted::ClickButton(IDC_PREF_KEY_TITLING);
    scripted::ClickButton(IDC_PREF_USER_SPT_FILES);
    scripted::ClickButton(IDC_PREF_SORT_ON_STARTUP);
    scripted::ClickButton(IDC_PREF_STAY_IN_SORT);
    scripted::ClickButton(IDC_PREF_USE_LAST_PATH);
    // This step runs before Done is clicked, so the values can only come from the clicks
    // themselves.
    scripted::Do([&] {
        EXPECT_EQ(Copy(state.Settings.KeyTitling), 1);
        EXPECT_EQ(Copy(state.Settings.CreateUserSptFiles), 1);
        EXPECT_EQ(Copy(state.Settings.SortDialogOnStartup), 1);
        EXPECT_EQ(Copy(state.Settings.StayInSortDialog), 1);
        EXPECT_EQ(Copy(state.Settings.UseLastPath), 1);
    });
    scripted::ClickButton(IDC_PREF_STAY_IN_SORT);
    scripted::Do([&] { EXPECT_EQ(Copy(state.Settings.StayInSortDialog), 0); });
    /* Even while Done is refused, the boxes are in force. */
    scripted::TypeText(IDC_PREF_DELIMITER, "");
    scripted::ClickButton(IDC_PREF_DONE);
    scripted::ClickButton(IDC_PREF_KEY_TITLING);
    scripted::Do([&] { EXPECT_EQ(Copy(state.Settings.KeyTitling), 0); });
    scripted::TypeText(IDC_PREF_DELIMITER, "both");
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
    // One box in all, from the refused Done; the later "both" is accepted.
    EXPECT_EQ(Boxes(), (std::vector<Box>{{ErrorTitle, DelimiterMessage}}));
}

/* A click on a check box's label toggles that box and its setting, each
** label its own; labels of text fields toggle nothing. */
TEST_F(PrefDialogTest, ALabelTogglesItsCheckBox) {
    /* The packed record's fields are read by value, never through a pointer. */
    struct Case {
        int Label;
        int Box;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        // Each returns its field as a copy.
        int32_t (*Setting)(const SettingsRecord &);
    };
    static const Case cases[] = {
        {IDC_PREF_USE_LAST_PATH_LABEL, IDC_PREF_USE_LAST_PATH,
         [](const SettingsRecord &r) { return Copy(r.UseLastPath); }},
        {IDC_PREF_SORT_ON_STARTUP_LABEL, IDC_PREF_SORT_ON_STARTUP,
         [](const SettingsRecord &r) { return Copy(r.SortDialogOnStartup); }},
        {IDC_PREF_KEY_TITLING_LABEL, IDC_PREF_KEY_TITLING,
         [](const SettingsRecord &r) { return Copy(r.KeyTitling); }},
        {IDC_PREF_USER_SPT_FILES_LABEL, IDC_PREF_USER_SPT_FILES,
         [](const SettingsRecord &r) { return Copy(r.CreateUserSptFiles); }},
        {IDC_PREF_STAY_IN_SORT_LABEL, IDC_PREF_STAY_IN_SORT,
         [](const SettingsRecord &r) { return Copy(r.StayInSortDialog); }},
    };
    // The dialog is looked up on each call, not when the lambda is made, because none is open
    // until Run.
    auto ticked = [](int box) {
        return IsDlgButtonChecked(core::OpenDialogs().back(), box) == BST_CHECKED;
    };
    for (const Case &c : cases) {
        scripted::ClickButton(c.Label);
        // The step runs inside Run, long after this loop has ended, so it takes its own copy of
        // the case. The table and the helper are captured by reference and outlive Run.
        scripted::Do([&, c] {
            SCOPED_TRACE(c.Label);
            EXPECT_TRUE(ticked(c.Box));
            EXPECT_EQ(c.Setting(state.Settings), 1);
            for (const Case &other : cases) {
                if (other.Box != c.Box) {
                    // The other boxes are compared with their own settings, so a label wired to
                    // the wrong box fails here, and so does a box that changes without its
                    // setting.
                    EXPECT_EQ(ticked(other.Box), other.Setting(state.Settings) == 1);
                }
            }
        });
        // The second click turns the box off again, so the next label starts with this one clear.
        scripted::ClickButton(c.Label);
        scripted::Do([&, c] {
            SCOPED_TRACE(c.Label);
            EXPECT_FALSE(ticked(c.Box));
            EXPECT_EQ(c.Setting(state.Settings), 0);
        });
    }
    // These two labels belong to no check box. All the boxes are off by now, so a stray toggle
    // would leave one ticked.
    scripted::ClickButton(IDC_PREF_NAME_IDENTIFIER_LABEL);
    scripted::ClickButton(IDC_PREF_HEADING_LABEL);
    scripted::Do([&] {
        for (const Case &c : cases)
            EXPECT_FALSE(ticked(c.Box)) << c.Box;
    });
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
}

TEST_F(PrefDialogTest, InvalidIdentifierWithValidDelimiterSavesAndCloses) {
    // Marked as changed beforehand, so that the zero checked at the end shows that saving cleared
    // the mark.
    state.SettingsChanged = 1;
    // A bad identifier does not hold the dialog open as a bad delimiter does: it is reported,
    // replaced by Srt, and the save goes on.
    scripted::TypeText(IDC_PREF_NAME_IDENTIFIER, "a$-");
    scripted::TypeText(IDC_PREF_DELIMITER, "both cr/lf");
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{ErrorTitle, "Invalid Characters in O F N I!"}}));
    EXPECT_STREQ(state.OutputNameIdentifier, "Srt");
    EXPECT_EQ(StoredIdentifier(), "Srt");
    EXPECT_EQ(Copy(state.Settings.DelimiterKind), DelimitBothCrLf);
    // The settings file is one record of 302 bytes; the offsets used in the tests below count from
    // its start.
    EXPECT_EQ(ReadFile("Tovel.ini").size(), 302u);
    EXPECT_EQ(state.SettingsChanged, 0);
    EXPECT_EQ(PostedCommands(), (std::vector<UINT>{CMD_SORT_DIALOG}));
}

TEST_F(PrefDialogTest, InvalidDelimiterKeepsTheDialogOpen) {
    scripted::TypeText(IDC_PREF_DELIMITER, "x");
    scripted::ClickButton(IDC_PREF_DONE);
    // Placed between the refused Done and the next entry, this sees the dialog still open and
    // nothing written yet.
    scripted::Do([&] {
        EXPECT_NE(Dialog(), nullptr);
        EXPECT_FALSE(Exists("Tovel.ini"));
    });
    // Blanks alone are refused like an unknown word, which accounts for the second box. The entry
    // accepted afterwards is in capitals, so case does not matter.
    scripted::TypeText(IDC_PREF_DELIMITER, "  ");
    scripted::ClickButton(IDC_PREF_DONE);
    scripted::TypeText(IDC_PREF_DELIMITER, "CR ONLY");
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(),
              (std::vector<Box>{{ErrorTitle, DelimiterMessage}, {ErrorTitle, DelimiterMessage}}));
    EXPECT_EQ(Copy(state.Settings.DelimiterKind), DelimitCrOnly);
    std::string file = ReadFile("Tovel.ini");
    ASSERT_EQ(file.size(), 302u);
    // The delimiter kind is stored at offset 294, low byte first, and 1 stands for CR alone.
    EXPECT_EQ(file[294], 1);
    EXPECT_EQ(PostedCommands(), (std::vector<UINT>{CMD_SORT_DIALOG}));
}

TEST_F(PrefDialogTest, IdentifierEntries) {
    struct Case {
        const char *Entry;
        const char *Stored; /* after Done */
        std::vector<std::string> Messages;
    } cases[] = {
        {"ab_1", "ab_1", {}},
        {" ~Q ", "~Q", {}},
        {"a$-", "Srt", {"Invalid Characters in O F N I!"}},
        {"abcde", "Srt", {"O F N I > 4 Characters!", "Invalid Characters in O F N I!"}},
        {"   ", "Srt", {}},
        {"a.b", "Srt", {"Invalid Characters in O F N I!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Entry);
        // Both copies of the identifier and the list of boxes are put back for each round,
        // otherwise the entry stored by the round before could pass for the result of this one.
        strcpy(state.OutputNameIdentifier, "Srt");
        memcpy(state.Settings.NameIdentifier, "Srt", 4);
        scripted::ClearBoxes();
        scripted::Do([&] {
            /* Set directly: the narrow field would refuse what it cannot show. */
            SetDlgItemTextA(Dialog(), IDC_PREF_NAME_IDENTIFIER, c.Entry);
            SetDlgItemTextA(Dialog(), IDC_PREF_DELIMITER, "lf");
        });
        scripted::ClickButton(IDC_PREF_DONE);
        EXPECT_EQ(Run(), 0);
        std::vector<Box> expected;
        for (const std::string &m : c.Messages)
            expected.push_back({ErrorTitle, m});
        // The whole list is compared, so an extra box, a missing one or a different order fails.
        EXPECT_EQ(Boxes(), expected);
        EXPECT_STREQ(state.OutputNameIdentifier, c.Stored);
        EXPECT_EQ(StoredIdentifier(), c.Stored);
        PostedCommands();
    }
}

TEST_F(PrefDialogTest, FourCharacterIdentifierComesBackWholeAndNamesTheOutput) {
    scripted::TypeText(IDC_PREF_NAME_IDENTIFIER, "Abcd");
    scripted::TypeText(IDC_PREF_DELIMITER, "lf");
    scripted::ClickButton(IDC_PREF_DONE);
    EXPECT_EQ(Run(), 0);
    std::string file = ReadFile("Tovel.ini");
    ASSERT_EQ(file.size(), 302u);
    // The identifier takes the four bytes from offset 258, with no room for a terminator when it
    // is full.
    EXPECT_EQ(file.substr(258, 4), "Abcd");
    // A second opening reads the unterminated field back; it must stop after four characters and
    // not run on into the bytes behind it.
    scripted::Do([&] { EXPECT_EQ(Text(IDC_PREF_NAME_IDENTIFIER), "Abcd"); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);

    WriteFile("pay.dat", "x");
    scripted::ClickButton(IDC_BROWSE);
    scripted::ChooseFile(Path("pay.dat").c_str());
    // The identifier goes between the base name and the extension, so pay.dat becomes payAbcd.dat.
    scripted::Do([&] { EXPECT_EQ(Text(IDC_OUTPUT_FILE), Path("payAbcd.dat")); });
    scripted::PressEscape();
    EXPECT_EQ(OpenSortDialog(state, Owner), 0);
}

TEST_F(PrefDialogTest, BrowseDirectory) {
    struct Case {
        int UseLastPath;
        const char *Entry;
        bool Taken;
    } cases[] = {{0, "/a", false}, {0, "/data", true}, {1, "/data", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Entry);
        state.Settings.UseLastPath = c.UseLastPath;
        strcpy(state.Settings.DefaultBrowseDirectory, "/before");
        strcpy(state.BrowseDirectory, "/before");
        scripted::TypeText(IDC_PREF_BROWSE_DIRECTORY, c.Entry);
        scripted::ClickButton(IDC_PREF_DONE);
        EXPECT_EQ(Run(), 0);
        // The stored directory and the one in use must move together or both stay, so one expected
        // value serves for both.
        const char *expected = c.Taken ? c.Entry : "/before";
        EXPECT_STREQ(state.Settings.DefaultBrowseDirectory, expected);
        EXPECT_STREQ(state.BrowseDirectory, expected);
        PostedCommands();
    }
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PrefDialogTest, EscapeActsAsDone) {
    // Gives the delimiter field a kind that the check of Done accepts, so Escape can save and
    // close without a box.
    state.ActiveDelimiterKind = DelimitBothCrLf;
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Exists("Tovel.ini"));
    EXPECT_EQ(PostedCommands(), (std::vector<UINT>{CMD_SORT_DIALOG}));
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(PrefDialogTest, LabelsAreDrawnExceptTheUnusedOne) {
    scripted::Do([&] {
        // Painting must release each drawing object it creates, so the count taken here has to be
        // the same afterwards.
        int before = LiveGdiObjectCount();
        // Drops what the opening already painted, so the log holds this one painting only.
        scripted::ClearPaintLog();
        scripted::PaintNow(Dialog());
        EXPECT_EQ(LiveGdiObjectCount(), before);
        std::vector<std::string> texts;
        for (const scripted::PaintOp &op : scripted::PaintLog()) {
            if (op.IsText)
                texts.push_back(op.Text);
            EXPECT_NE(op.Window, Item(IDC_PREF_UNUSED_LABEL));
        }
        for (const char *label :
             {"Preference Settings", "Default Browse Directory:", "Stay in Sort Dialog After Sort:",
              "Variable Record Delimiter:"}) {
            bool found = false;
            // A label counts as found when it is part of a drawn text, so padding around it does
            // not matter.
            for (const std::string &t : texts)
                found = found || t.find(label) != std::string::npos;
            EXPECT_TRUE(found) << label;
        }
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

} // namespace
