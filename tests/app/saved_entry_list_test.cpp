/*
** The saved-entry list of the Sort Parameter dialog loads an entry only when
** the user picks one: the focus reaching the list, a refill after a removal
** and the no-selection message choose nothing; a click or an arrow key in
** the list does. A typed job must survive every one of the former, or the
** next SORT runs a job the user never chose.
*/
#include "app/sort_dialog.h"

#include "params/parameter_files.h"
#include "resources/ids.h"
#include "tests/app/dialog_fixture.h"

namespace {

using dialogtest::Box;

class SavedEntryListTest : public dialogtest::DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        state.Settings.CreateUserSptFiles = 1;
        WriteFile("pay.spt",
                  ParameterFile({EntryBytes("pay.dat", "a.out", 10, {{1, 2, 'c', 'a'}}),
                                 EntryBytes("pay.dat", "b.out", 20, {{3, 4, 'c', 'd'}}),
                                 EntryBytes("pay.dat", "c.out", 30, {{5, 6, 'u', 'a'}})}));
    }
    INT_PTR Run() { return OpenSortDialog(state, Owner); }
    static LRESULT Selected() {
        return SendDlgItemMessageA(Dialog(), IDC_SAVED_ENTRIES, LB_GETCURSEL, 0, 0);
    }
};

TEST_F(SavedEntryListTest, TabIntoTheListLeavesATypedJobAlone) {
    WriteFile("in.dat", "ccbbaa");
    scripted::TypeText(IDC_INPUT_FILE, "in.dat");
    scripted::TypeText(IDC_OUTPUT_FILE, "out.dat");
    scripted::TypeText(IDC_RECORD_LENGTH, "2");
    scripted::TypeText(IDC_KEY_POSITION(0), "1");
    scripted::TypeText(IDC_KEY_LENGTH(0), "2");
    scripted::Do([] { SetFocus(Item(IDC_HELP)); });
    scripted::PressTab();
    scripted::Do([] {
        EXPECT_EQ(GetFocus(), Item(IDC_SAVED_ENTRIES)) << "the list follows Help";
        EXPECT_EQ(Selected(), LB_ERR);
        EXPECT_STREQ(SortDialogRunOf(Dialog())->SelectedIdentifier, "");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "out.dat");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "2");
        EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "");
    });
    scripted::ClickButton(IDC_SORT);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Is Done!"}}));
    EXPECT_EQ(ReadFile("out.dat"), "aabbcc");
    for (const char *other : {"a.out", "b.out", "c.out"})
        EXPECT_FALSE(Exists(other)) << other;
}

TEST_F(SavedEntryListTest, ARefillAfterARemovalSelectsAndLoadsNothing) {
    const char *confirm = "Remove Selected Entry!\n\n   Are You Sure?";
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 0); /* pay_a: a.out */
    scripted::Do([] { EXPECT_EQ(Text(IDC_OUTPUT_FILE), "a.out"); });
    scripted::AnswerNextBox(IDOK);
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::Do([] {
        EXPECT_EQ(SendDlgItemMessageA(Dialog(), IDC_SAVED_ENTRIES, LB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(Selected(), LB_ERR);
        EXPECT_EQ(GetFocus(), Item(IDC_SAVED_ENTRIES));
        /* The fields still show what the user had, not the new first entry. */
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "a.out");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "10");
    });
    scripted::TypeText(IDC_OUTPUT_FILE, "mine.out");
    /* Remove again: nothing is selected, so nothing is offered for removal. */
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::Do([] {
        EXPECT_EQ(Selected(), LB_ERR);
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "mine.out");
    });
    /* The click after the message loads the entry clicked: the last entry
    ** took the removed one's place. */
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 0); /* now pay_a: c.out */
    scripted::Do([] {
        EXPECT_STREQ(SortDialogRunOf(Dialog())->SelectedIdentifier, "pay_a");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "c.out");
        EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "u");
    });
    /* So does an arrow key in the list. */
    scripted::PressArrow(true);
    scripted::Do([] {
        EXPECT_STREQ(SortDialogRunOf(Dialog())->SelectedIdentifier, "pay_b");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "b.out");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "20");
        EXPECT_EQ(Text(IDC_KEY_SEQUENCE(0)), "d");
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(),
              (std::vector<Box>{{ErrorTitle, confirm},
                                {"Selected Entry Removed", "Identifiers have been Resequenced!"},
                                {ErrorTitle, "NO File Selected for Removal!"}}));
    EXPECT_STREQ(state.CurrentParameters.OutputPath, "b.out");
}

} // namespace
