/*
** Whole flows of the Sort Parameter dialog through the scripted view: what
** the user does, the boxes shown, the fields, the files saved and sorted,
** and the main window minimised while the dialog is open.
*/
#include "app/sort_dialog.h"

#include "app/validation.h"
#include "common/error_text.h"
#include "common/version.h"
#include "platform/core.h"
#include "resources/ids.h"
#include "tests/app/dialog_fixture.h"

#include <filesystem>

namespace {

/* A packed field by value: comparing it must not bind a reference to it. */
template <class T> T Copy(T value) {
    return value;
}

using dialogtest::Box;

// A test first lists the user's steps, then calls Run, which plays them in that order against the
// open dialog. Checks that need live controls go inside a scripted::Do step; checks on state,
// files and boxes can follow Run. The steps capture by reference, so what they use must live until
// Run returns.
class SortDialogTest : public dialogtest::DialogTest {
  protected:
    // Returns when the dialog has closed, so a script has to end with a step that closes it.
    // Several calls in one test share the same state, which is how tests see what one opening
    // hands to the next.
    INT_PTR Run() { return OpenSortDialog(state, Owner); }

    /* Type names, record length and key 1 into the open dialog. */
    void TypeJob(const std::string &input, const std::string &output, const std::string &length,
                 const std::string &position, const std::string &keyLength) {
        // The type and sequence fields of the key are left alone, and so are the other keys. A
        // test that wants them types them itself.
        scripted::TypeText(IDC_INPUT_FILE, input.c_str());
        scripted::TypeText(IDC_OUTPUT_FILE, output.c_str());
        scripted::TypeText(IDC_RECORD_LENGTH, length.c_str());
        scripted::TypeText(IDC_KEY_POSITION(0), position.c_str());
        scripted::TypeText(IDC_KEY_LENGTH(0), keyLength.c_str());
    }

    /* Fill CurrentParameters with a set the dialog shows at its opening. */
    void PresentParameters() {
        strcpy(state.CurrentParameters.InputPath, "old.dat");
        strcpy(state.CurrentParameters.OutputPath, "oldout.dat");
        state.CurrentParameters.RecordLength = 40;
        state.CurrentParameters.StatisticsOn = 1;
        // Position 3, length 4, type 'u' and sequence 'd': four different values, so a mix-up
        // between the key's fields would show.
        state.CurrentParameters.Keys[0] = {3, 4, 'u', 'd'};
        state.ParametersPresent = 1;
    }

    void Expect(bool condition, const char *what) {
        if (!condition)
            ADD_FAILURE() << what;
    }

    /* Count of entries in a parameter file, -1 when it is missing. */
    int EntryCount(const std::string &name) {
        // The result is the count written in the file's first four bytes, not a count of the
        // entries that follow it. A file shorter than four bytes gives -1 as well.
        if (!Exists(name))
            return -1;
        std::string bytes = ReadFile(name);
        if (bytes.size() < 4)
            return -1;
        int32_t count;
        // Copied out rather than read through a cast pointer, since the bytes of a string need not
        // be aligned for an int32_t. The number is taken in the machine's own byte order.
        memcpy(&count, bytes.data(), 4);
        return count;
    }
};

TEST_F(SortDialogTest, OpeningShowsTheParametersAndMinimisesTheMainWindow) {
    PresentParameters();
    scripted::Do([&] {
        EXPECT_TRUE(core::Minimized(Owner));
        EXPECT_EQ(Text(IDC_INPUT_FILE), "old.dat");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "oldout.dat");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "40");
        EXPECT_EQ(Text(IDC_KEY_POSITION(0)), "3");
        EXPECT_EQ(Text(IDC_KEY_LENGTH(0)), "4");
        EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "u");
        EXPECT_EQ(Text(IDC_KEY_SEQUENCE(0)), "d");
        // Only Keys[0] was filled, and an unused key shows as an empty field rather than as 0.
        EXPECT_EQ(Text(IDC_KEY_POSITION(1)), "");
        EXPECT_TRUE(Ticked(IDC_STATISTICS));
        /* The saved-entry list belongs to user parameter files only. */
        EXPECT_FALSE(Visible(IDC_SAVED_ENTRIES));
        EXPECT_FALSE(Visible(IDC_REMOVE_ENTRY));
        EXPECT_FALSE(Visible(IDC_TITLE_EDITOR));
        /* The focus given to the dialog goes on to its first field. */
        EXPECT_EQ(GetFocus(), GetDlgItem(Dialog(), IDC_INPUT_FILE));
        // The dialog is placed relative to the main window: 4 to the right of its left edge and 22
        // below its top.
        RECT owner, dialog;
        GetWindowRect(Owner, &owner);
        GetWindowRect(Dialog(), &dialog);
        EXPECT_EQ(dialog.left, owner.left + 4);
        EXPECT_EQ(dialog.top, owner.top + 22);
    });
    // Typed after the checks above, so the capital letter is a change made in this opening and
    // must reach the state when the dialog closes.
    scripted::TypeText(IDC_KEY_TYPE(0), "C");
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(core::Minimized(Owner));
    /* Read back as it stood, the capital letter unchanged. */
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Type), 'C');
    EXPECT_EQ(Copy(state.CurrentParameters.Keys[0].Position), 3);
    EXPECT_EQ(state.CurrentParameters.RecordLength, 40);
    EXPECT_EQ(state.FieldsReadBack, 1);
    EXPECT_TRUE(Boxes().empty());

    // The second opening is filled from the state, which now holds what the first one read back.
    scripted::Do([&] { EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "C"); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

TEST_F(SortDialogTest, FieldsStayEmptyWithoutParameters) {
    scripted::Do([&] {
        for (int id : {IDC_INPUT_FILE, IDC_OUTPUT_FILE, IDC_RECORD_LENGTH, IDC_KEY_POSITION(0)})
            EXPECT_EQ(Text(id), "");
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    // Closing sets the flag even by Escape and with nothing typed.
    EXPECT_EQ(state.ParametersPresent, 1);
}

TEST_F(SortDialogTest, BrowseThenCancelEmptiesEveryField) {
    PresentParameters();
    // Seven bytes: the six letters and the terminating zero.
    memcpy(state.StagingRecord.KeyTitles[0], "Amount", 7);
    // Set beforehand so that the check for 0 below proves that the cancelled Browse cleared it.
    state.InputBrowsed = 1;
    scripted::ClickButton(IDC_BROWSE);
    // The step that answers the file dialog comes after the click that opens it. AnswerNextBox
    // works the other way round and is given before the click.
    scripted::CancelFileDialog();
    scripted::Do([&] {
        // Relies on the control identifiers running without a gap from the input file to the last
        // key's sequence. The Browse button lies inside that range and is not a field, hence the
        // exception.
        for (int id = IDC_INPUT_FILE; id <= IDC_KEY_SEQUENCE(MaxKeys - 1); id++) {
            if (id != IDC_BROWSE) {
                EXPECT_EQ(Text(id), "") << "field " << id;
            }
        }
        EXPECT_EQ(state.InputBrowsed, 0);
        // Cancelling empties the fields but keeps the key titles; choosing a file resets them, as
        // the next test shows.
        EXPECT_EQ(Title(0), "Amount");
        /* Back in the field that had it before Browse. */
        EXPECT_EQ(GetFocus(), GetDlgItem(Dialog(), IDC_INPUT_FILE));
    });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(scripted::FileDialogs().size(), 1u);
    const scripted::ShownFileDialog &shown = scripted::FileDialogs()[0];
    EXPECT_EQ(shown.Title, "  Retrieve File Name");
    EXPECT_EQ(shown.InitialDir, state.BrowseDirectory);
    // The file dialog belongs to the main window, not to the sort dialog.
    EXPECT_EQ(shown.Owner, Owner);
    EXPECT_EQ(shown.Flags, 0x11804u);
    // Asserted first because the checks below index the list.
    ASSERT_EQ(shown.Filters.size(), 3u);
    EXPECT_EQ(shown.Filters[0], std::make_pair(std::string("All Files (*.*)"), std::string("*.*")));
    EXPECT_EQ(shown.Filters[2],
              std::make_pair(std::string("Doc Files (*.doc)"), std::string("*.doc")));
    EXPECT_EQ(shown.FilterIndex, 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SortDialogTest, BrowseMakesTheDefaultOutputName) {
    // Thirty bytes are three records at the length of 10 typed further down, so validation
    // succeeds only if it looks at this file.
    WriteFile("data/pay.dat", std::string(30, 'x'));
    std::string chosen = Path("data/pay.dat");
    PresentParameters();
    memcpy(state.StagingRecord.KeyTitles[1], "Amount", 7);
    // With this setting on, the directory of the chosen file also becomes the saved default and
    // the settings are marked as changed. The next test leaves it alone and expects no change.
    state.Settings.UseLastPath = 1;
    scripted::ClickButton(IDC_BROWSE);
    scripted::ChooseFile(chosen.c_str());
    scripted::Do([&] {
        EXPECT_EQ(Text(IDC_INPUT_FILE), chosen);
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), Path("data/paySrt.dat"));
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "");
        EXPECT_EQ(Text(IDC_KEY_POSITION(0)), "");
        EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "");
        EXPECT_EQ(Title(1), "Key 2:");
        // Input and output names are filled by now, so the focus moves on to the first field the
        // user still has to enter.
        EXPECT_EQ(GetFocus(), Item(IDC_RECORD_LENGTH));
        EXPECT_EQ(state.InputBrowsed, 1);
    });
    /* Typing over the browsed name changes nothing the validation reads. */
    scripted::TypeText(IDC_INPUT_FILE, "typed.txt");
    scripted::TypeText(IDC_RECORD_LENGTH, "10");
    scripted::TypeText(IDC_KEY_POSITION(0), "1");
    scripted::TypeText(IDC_KEY_LENGTH(0), "2");
    scripted::ClickButton(IDC_VALIDATE);
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    // No typed.txt exists, so the valid result shows that the browsed name was used and the typed
    // one ignored.
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Parameters are Valid"}}));
    EXPECT_EQ(std::string(state.LastDirectory), Path("data"));
    EXPECT_EQ(std::string(state.BrowseDirectory), Path("data"));
    EXPECT_EQ(std::string(state.Settings.DefaultBrowseDirectory), Path("data"));
    EXPECT_EQ(state.SettingsChanged, 1);
}

/* Dots in directories are common here: the default output name looks at the
** file name alone, and the identifier goes before its one dot. */
TEST_F(SortDialogTest, BrowseMakesTheOutputNameFromTheFileNameOfThePath) {
    // A null Output means that no name can be made: the file name has no dot, more than one, or
    // nothing after it. In ".dat" the part before the dot is empty, so the result is just
    // "Srt.dat".
    struct Case {
        const char *Name, *Output;
    } cases[] = {
        {"my.dir/pay.dat", "my.dir/paySrt.dat"}, {"v1.2/data/pay.dat", "v1.2/data/paySrt.dat"},
        {"a.b/c.d/.dat", "a.b/c.d/Srt.dat"},     {"my.dir/pay", nullptr},
        {"my.dir/pay.tar.gz", nullptr},          {"data/pay.dat.", nullptr},
    };
    // Boxes gathers over all the runs of a test, so each case compares the total with that of the
    // case before.
    size_t boxes = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile(c.Name, std::string(30, 'x'));
        std::string chosen = Path(c.Name);
        std::string output = c.Output == nullptr ? "" : Path(c.Output);
        scripted::ClickButton(IDC_BROWSE);
        scripted::ChooseFile(chosen.c_str());
        scripted::Do([&] {
            EXPECT_EQ(Text(IDC_INPUT_FILE), chosen);
            EXPECT_EQ(Text(IDC_OUTPUT_FILE), output);
            EXPECT_EQ(std::string(state.CurrentParameters.OutputPath), output);
        });
        scripted::PressEscape();
        EXPECT_EQ(Run(), 0);
        std::vector<Box> shown = Boxes();
        // One new box when no output name can be made, none otherwise. It is an ASSERT because
        // back() below needs a box to be there.
        ASSERT_EQ(shown.size(), boxes + (c.Output == nullptr ? 1 : 0));
        if (c.Output == nullptr) {
            EXPECT_EQ(shown.back(), (Box{ErrorTitle, "Bad Input File Name"}));
        }
        boxes = shown.size();
    }
    EXPECT_EQ(state.SettingsChanged, 0);
}

TEST_F(SortDialogTest, BrowseOfAPathTooLongForTheInputIsRefused) {
    // The names alone add up to 240 + 1 + 30 + 4 = 275 characters before the test directory is put
    // in front. They are split over a directory and a file because file systems commonly allow 255
    // characters for one component.
    std::string name = std::string(240, 'd') + "/" + std::string(30, 'f') + ".dat";
    WriteFile(name, "x");
    scripted::ClickButton(IDC_BROWSE);
    scripted::ChooseFile(Path(name).c_str());
    scripted::Do([&] {
        EXPECT_EQ(Text(IDC_INPUT_FILE), "");
        EXPECT_EQ(state.InputBrowsed, 0);
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(),
              (std::vector<Box>{{ErrorTitle, "Input or Output File Name\\Path too LONG!\n"}}));
}

TEST_F(SortDialogTest, ValidateSavesFixedLengthParametersOnly) {
    WriteFile("in.dat", std::string(30, 'x'));
    WriteFile("lines.txt", "b\na\n");
    TypeJob("in.dat", "out.dat", "10", "1", "4");
    scripted::ClickButton(IDC_VALIDATE);
    scripted::Do([&] {
        EXPECT_NE(Dialog(), nullptr);
        EXPECT_EQ(EntryCount("spt.spt"), 1);
        // Validate raises this flag for its own run only; left set, it would turn a later Sort
        // into a mere check.
        EXPECT_EQ(SortDialogRunOf(Dialog())->ValidateOnly, 0);
        // Removed so that the -1 expected after the second Validate proves that text lines saved
        // nothing.
        std::filesystem::remove(Path("spt.spt"));
    });
    TypeJob("lines.txt", "sorted.txt", "var", "1", "1");
    scripted::ClickButton(IDC_VALIDATE);
    scripted::Do([&] {
        EXPECT_EQ(EntryCount("spt.spt"), -1);
        // The short form "var" is written back to the field as the full word.
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "variable");
    });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Parameters are Valid"},
                                         {"Status", "Sort Parameters are Valid"}}));
    // Two successful validations, and still no output: Validate checks without sorting.
    EXPECT_FALSE(Exists("out.dat"));
    EXPECT_FALSE(Exists("sorted.txt"));
}

TEST_F(SortDialogTest, FailedSortsStayOpen) {
    WriteFile("in.dat", "ccbbaa");
    /* A validation error first, then a sort that cannot write its output. */
    TypeJob("in.dat", "out.dat", "4", "1", "2");
    scripted::ClickButton(IDC_SORT);
    scripted::TypeText(IDC_RECORD_LENGTH, "2");
    scripted::TypeText(IDC_OUTPUT_FILE, "missing/out.dat");
    scripted::ClickButton(IDC_SORT);
    scripted::Do([&] { EXPECT_NE(Dialog(), nullptr); });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], (Box{ErrorTitle, "\n\nFile Size NOT Equally Divisible by Record "
                                         "Length!\n"}));
    EXPECT_EQ(boxes[1].Title, ErrorTitle);
    // The wording of the failed write is left open; only a box with some text is required.
    EXPECT_NE(boxes[1].Text, "");
    EXPECT_EQ(ReadFile("in.dat"), "ccbbaa");
}

TEST_F(SortDialogTest, SuccessfulSortClosesTheDialog) {
    WriteFile("in.dat", "ccbbaa");
    TypeJob("in.dat", "out.dat", "2", "1", "2");
    scripted::ClickButton(IDC_SORT);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Is Done!"}}));
    // The records of two bytes are cc, bb and aa, sorted as whole records by key 1,2.
    EXPECT_EQ(ReadFile("out.dat"), "aabbcc");
    EXPECT_FALSE(core::Minimized(Owner));
    EXPECT_STREQ(state.CurrentParameters.OutputPath, "out.dat");
    EXPECT_EQ(EntryCount("spt.spt"), 1);
}

TEST_F(SortDialogTest, SuccessfulSortStaysOpenOnRequest) {
    state.Settings.StayInSortDialog = 1;
    WriteFile("in.txt", "b\nc\na\n");
    // "VAR" in capitals is accepted like "var".
    TypeJob("in.txt", "out.txt", "VAR", "1", "1");
    scripted::ClickButton(IDC_SORT);
    scripted::Do([&] {
        EXPECT_NE(Dialog(), nullptr);
        EXPECT_TRUE(core::Minimized(Owner));
        /* The progress shown in the caption during the run is gone. */
        char caption[128] = "";
        GetWindowTextA(Dialog(), caption, sizeof caption);
        EXPECT_STREQ(caption, "        Tovel v" TOVEL_VERSION " - Sort Parameter Input");
        /* Variable-length parameters are saved after their sort. */
        EXPECT_EQ(EntryCount("spt.spt"), 1);
    });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Is Done!"}}));
    std::string sorted = ReadFile("out.txt");
    // Carriage returns are dropped first, so the check covers the order of the lines and not the
    // form of their line ends.
    std::erase(sorted, '\r');
    EXPECT_EQ(sorted, "a\nb\nc\n");
}

TEST_F(SortDialogTest, StatisticsReportGoesBesideTheInput) {
    WriteFile("data/in.dat", "ccbbaa");
    // Input and output lie in different directories, so the place of the report tells which of the
    // two it follows.
    TypeJob(Path("data/in.dat"), Path("out.dat"), "2", "1", "2");
    scripted::ClickButton(IDC_STATISTICS);
    scripted::ClickButton(IDC_SORT);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(std::string(state.LastDirectory), Path("data"));
    EXPECT_TRUE(Exists("data/SortStat.txt"));
}

TEST_F(SortDialogTest, KeyTitlingOff) {
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(1));
    scripted::Do([&] {
        EXPECT_FALSE(Visible(IDC_TITLE_EDITOR));
        EXPECT_EQ(SortDialogRunOf(Dialog())->TitleEditOpen, 0);
        // The click is remembered even though titling is off and no editor opens.
        EXPECT_EQ(SortDialogRunOf(Dialog())->ClickedKey, 1);
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Title(1), "Key 2:");
}

TEST_F(SortDialogTest, KeyTitlingOn) {
    state.Settings.KeyTitling = 1;
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(1));
    scripted::Do([&] {
        EXPECT_TRUE(Visible(IDC_TITLE_EDITOR));
        EXPECT_EQ(Text(IDC_TITLE_EDITOR), "Key 2:");
        EXPECT_EQ(GetFocus(), Item(IDC_TITLE_EDITOR));
    });
    scripted::TypeText(IDC_TITLE_EDITOR, "Customer");
    // A click on any label while the editor is open only closes it and stores the text under the
    // key being edited, here key 2. It does not open an editor for key 5.
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(4));
    scripted::Do([&] {
        EXPECT_EQ(Title(1), "Customer");
        EXPECT_EQ(Title(4), "Key 5:");
        EXPECT_FALSE(Visible(IDC_TITLE_EDITOR));
        EXPECT_EQ(Text(IDC_TITLE_EDITOR), "");
        // The focus goes to the position field of the key just titled, not of the label that was
        // clicked.
        EXPECT_EQ(GetFocus(), Item(IDC_KEY_POSITION(1)));
        // Emptied so that only the drawing asked for in the next line can satisfy the search for
        // the new title.
        scripted::ClearPaintLog();
        scripted::PaintNow(Item(IDC_KEY_TITLE_LABEL(1)));
        bool drawn = false;
        for (const scripted::PaintOp &op : scripted::PaintLog())
            drawn = drawn || (op.IsText && op.Text == "Customer");
        EXPECT_TRUE(drawn);
    });
    /* An editor closed empty keeps the old title. */
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(2));
    scripted::TypeText(IDC_TITLE_EDITOR, "");
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(0));
    scripted::Do([&] {
        EXPECT_EQ(Title(2), "Key 3:");
        EXPECT_EQ(GetFocus(), Item(IDC_KEY_POSITION(2)));
    });
    /* The title names the key in the validation's messages. */
    WriteFile("in.dat", std::string(20, 'x'));
    TypeJob("in.dat", "out.dat", "10", "1", "2");
    // Key 2 gets a position but no length, which validation refuses with a message built from the
    // title "Customer".
    scripted::TypeText(IDC_KEY_POSITION(1), "3");
    scripted::ClickButton(IDC_VALIDATE);
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].Text, "Customer Key Length - Invalid for Customer Key Position!\n\n\n");
}

/* The title editor takes as many characters as --title does, and no more. */
TEST_F(SortDialogTest, AKeyTitleHoldsTheShellsLimit) {
    state.Settings.KeyTitling = 1;
    const std::string longest(MaxKeyTitleLength, 'W');
    struct Case {
        std::string Typed;
        std::string Stored;
    } cases[] = {{"Customer Account", "Customer Account"},
                 {longest, longest},
                 {longest + "XYZ", longest},
                 {"Customer Account Number Plus", "Customer Account Number P"}};
    static_assert(MaxKeyTitleLength == 25, "the last case is cut at 25 characters");
    int key = 0;
    for (const Case &c : cases) {
        scripted::ClickButton(IDC_KEY_TITLE_LABEL(key));
        scripted::TypeText(IDC_TITLE_EDITOR, c.Typed.c_str());
        // The second click on the same label closes the editor and stores the text, so each case
        // needs a label of its own and leaves the others as they are.
        scripted::ClickButton(IDC_KEY_TITLE_LABEL(key));
        // The key is captured by value because the step runs inside Run, after the loop has
        // counted on; by reference all the steps would see 4. The case may be captured by
        // reference, as the array outlives Run.
        scripted::Do([&, key] { EXPECT_EQ(Title(key), c.Stored) << c.Typed; });
        key++;
    }
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

/* The dialog's own memory (the clicked key, the open title editor, the
** selected entry) lives as long as one opening; what the application state
** keeps (the fields read back) reaches the next opening. */
TEST_F(SortDialogTest, EachOpeningStartsWithItsOwnMemoryOverTheSameState) {
    state.Settings.KeyTitling = 1;
    state.Settings.CreateUserSptFiles = 1;
    // One saved entry in pay.spt is listed as pay_a, the name the selection below must show.
    WriteFile("pay.spt", ParameterFile({EntryBytes("pay.dat", "a.out", 10, {{1, 2, 'c', 'a'}})}));
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 0);
    scripted::ClickButton(IDC_KEY_TITLE_LABEL(2));
    scripted::Do([&] {
        const SortDialogRun *run = SortDialogRunOf(Dialog());
        ASSERT_NE(run, nullptr);
        // Compared by address: the dialog's memory refers to the application state and holds no
        // copy of it.
        EXPECT_EQ(&run->State, &state);
        EXPECT_STREQ(run->SelectedIdentifier, "pay_a");
        EXPECT_EQ(run->ClickedKey, 2);
        EXPECT_EQ(run->TitleEditKey, 2);
        EXPECT_EQ(run->TitleEditOpen, 1);
    });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(state.FieldsReadBack, 1);

    scripted::Do([&] {
        const SortDialogRun *run = SortDialogRunOf(Dialog());
        ASSERT_NE(run, nullptr);
        EXPECT_STREQ(run->SelectedIdentifier, "");
        EXPECT_EQ(run->ClickedKey, 0);
        EXPECT_EQ(run->TitleEditKey, 0);
        EXPECT_EQ(run->TitleEditOpen, 0);
        EXPECT_EQ(run->ValidateOnly, 0);
        EXPECT_FALSE(Visible(IDC_TITLE_EDITOR));
        // The fields of the selected entry were read back into the state when the first dialog
        // closed, so they show again although the selection itself is gone.
        EXPECT_EQ(Text(IDC_INPUT_FILE), "pay.dat");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "a.out");
    });
    scripted::ClickButton(IDC_RETURN_TO_MAIN);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(SortDialogTest, SavedEntries) {
    state.Settings.CreateUserSptFiles = 1;
    WriteFile("pay.spt", ParameterFile({EntryBytes("pay.dat", "a.out", 10, {{1, 2, 'c', 'a'}}),
                                        EntryBytes("pay.dat", "b.out", 20, {{3, 4, 'c', 'd'}})}));
    WriteFile("spt.spt",
              ParameterFile({EntryBytes("last.dat", "last.out", 30, {{5, 6, 'u', 'a'}})}));
    scripted::Do([&] {
        EXPECT_TRUE(Visible(IDC_SAVED_ENTRIES));
        EXPECT_TRUE(Visible(IDC_REMOVE_ENTRY));
        EXPECT_TRUE(Visible(IDC_SAVED_ENTRIES_LABEL));
        // Two items for pay.spt and none for spt.spt, although that file holds an entry too.
        EXPECT_EQ(SendDlgItemMessageA(Dialog(), IDC_SAVED_ENTRIES, LB_GETCOUNT, 0, 0), 2);
        /* The program's own file is never listed; an item of that name must
        ** still not remove it. */
        SendDlgItemMessageA(Dialog(), IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM) "spt_a");
    });
    // Nothing is selected yet, so this click gives the first box of the list checked at the end.
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 2); /* spt_a */
    scripted::Do([&] {
        // The added item behaves like a listed one when selected and loads its entry from spt.spt.
        // Only the removal treats it differently.
        EXPECT_STREQ(SortDialogRunOf(Dialog())->SelectedIdentifier, "spt_a");
        EXPECT_EQ(Text(IDC_INPUT_FILE), "last.dat");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "30");
        EXPECT_EQ(Text(IDC_KEY_TYPE(0)), "u");
    });
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 0); /* pay_a */
    scripted::Do([&] { EXPECT_EQ(Text(IDC_OUTPUT_FILE), "a.out"); });
    // Has to come before the click: the confirmation box opens and is answered while the click is
    // still being handled.
    scripted::AnswerNextBox(IDCANCEL);
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::Do([&] { EXPECT_EQ(EntryCount("pay.spt"), 2); });
    scripted::AnswerNextBox(IDOK);
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::Do([&] {
        EXPECT_EQ(EntryCount("pay.spt"), 1);
        EXPECT_EQ(EntryCount("spt.spt"), 1);
        // The list had three items counting the added spt_a. It is filled afresh from the files
        // after the removal, which leaves the one remaining entry.
        EXPECT_EQ(SendDlgItemMessageA(Dialog(), IDC_SAVED_ENTRIES, LB_GETCOUNT, 0, 0), 1);
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    const char *confirm = "Remove Selected Entry!\n\n   Are You Sure?";
    EXPECT_EQ(Boxes(),
              (std::vector<Box>{{ErrorTitle, "NO File Selected for Removal!"},
                                {ErrorTitle, "Cannot Remove Program Owned File!"},
                                {ErrorTitle, confirm},
                                {"Status", "File Removal Canceled!"},
                                {ErrorTitle, confirm},
                                {"Selected Entry Removed", "Identifiers have been Resequenced!"}}));
    // Index 2 is the first confirmation box. The mask leaves only the button set, so the icon and
    // other style bits do not matter.
    EXPECT_EQ(scripted::Boxes()[2].Type & MB_TYPEMASK, (UINT)MB_OKCANCEL);
    /* The entry that stayed is the second, now named pay_a. */
    std::string left = ReadFile("pay.spt");
    // The file is a count of 4 bytes followed by entries of 766 bytes; the size is asserted before
    // the index below reaches into the first one.
    ASSERT_GE(left.size(), 4u + 766u);
    // The output path starts 259 bytes into an entry, so with the count it stands at byte 263.
    EXPECT_EQ(std::string(&left[4 + 259], 5), "b.out");
}

/* Remove on an entry of a file whose count promises more entries than it
** holds: the file is left as it is, the box says it is corrupted, and no box
** says an entry was removed. It once rewrote the file and said "Identifiers
** have been Resequenced!". */
TEST_F(SortDialogTest, RemoveLeavesADamagedFileAlone) {
    state.Settings.CreateUserSptFiles = 1;
    // The last argument replaces the true count of 2 with INT32_MAX, while the two entries
    // themselves are whole.
    const std::string damaged =
        ParameterFile({EntryBytes("pay.dat", "a.out", 10, {{1, 2, 'c', 'a'}}),
                       EntryBytes("pay.dat", "b.out", 20, {{3, 4, 'c', 'd'}})},
                      INT32_MAX);
    WriteFile("pay.spt", damaged);
    // The entries that are present can still be selected despite the damage; otherwise the answer
    // below would meet "NO File Selected for Removal!" and not the confirmation.
    scripted::SelectListItem(IDC_SAVED_ENTRIES, 0); /* pay_a */
    scripted::AnswerNextBox(IDOK);
    scripted::ClickButton(IDC_REMOVE_ENTRY);
    scripted::Do([&] { EXPECT_EQ(ReadFile("pay.spt"), damaged); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    const char *confirm = "Remove Selected Entry!\n\n   Are You Sure?";
    /* The listing when the dialog opens, the refusal, the listing after it. */
    EXPECT_EQ(Boxes(), (std::vector<Box>{{ErrorTitle, "Corrupted SPT File!"},
                                         {ErrorTitle, confirm},
                                         {ErrorTitle, "Corrupted SPT File!"},
                                         {ErrorTitle, "Corrupted SPT File!"}}));
    EXPECT_EQ(ReadFile("pay.spt"), damaged);
}

TEST_F(SortDialogTest, UserFilesShowEmptyFieldsUntilADialogWasClosed) {
    state.Settings.CreateUserSptFiles = 1;
    PresentParameters();
    // With user parameter files on, parameters present in the state are not shown at the first
    // opening.
    scripted::Do([&] { EXPECT_EQ(Text(IDC_INPUT_FILE), ""); });
    scripted::TypeText(IDC_INPUT_FILE, "kept.dat");
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    // The text typed before Escape is shown now, so Escape also reads the fields back, and a
    // dialog closed once lifts the rule of empty fields.
    scripted::Do([&] { EXPECT_EQ(Text(IDC_INPUT_FILE), "kept.dat"); });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

TEST_F(SortDialogTest, HelpStatisticsAndPreferences) {
    scripted::ClickButton(IDC_HELP);
    scripted::ClickButton(IDC_STATISTICS_CAPTION);
    // This click closes the dialog by itself, so no closing step follows. The request for the
    // preferences is posted as a command and is found in PostedCommands after Run.
    scripted::ClickButton(IDC_SORT_PREFERENCES);
    EXPECT_EQ(Run(), 0);
    std::vector<Box> boxes = Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].Title, "  Quick Help Information");
    // Only the first 22 and the last 18 characters are checked, so the middle of the help text may
    // change freely.
    EXPECT_EQ(boxes[0].Text.substr(0, 22), "Enter Required Fields\n");
    EXPECT_EQ(boxes[0].Text.substr(boxes[0].Text.size() - 18), "then enter `Key 3`");
    EXPECT_EQ(boxes[1],
              (Box{"Enable Sort Statistics Info",
                   "If Checked, a File called `SortStat.txt` is Created\n  with "
                   "Statistics on Memory Usage,\n  Run Time, Sort/Merge Compares, etc."}));
    EXPECT_EQ(PostedCommands(), (std::vector<UINT>{CMD_PREFERENCES}));
    EXPECT_FALSE(core::Minimized(Owner));
    EXPECT_EQ(state.FieldsReadBack, 1);
}

TEST_F(SortDialogTest, LabelsAreDrawnRightAlignedOnTheBorderColourWithoutLeaks) {
    strcpy(state.StagingRecord.KeyTitles[0], "Amount");
    scripted::Do([&] {
        // Painting creates brushes, fonts and the like; the same number of live objects before and
        // after shows that each one made was also deleted.
        int before = LiveGdiObjectCount();
        scripted::ClearPaintLog();
        scripted::PaintNow(Dialog());
        EXPECT_EQ(LiveGdiObjectCount(), before);
        COLORREF border = GetSysColor(COLOR_ACTIVEBORDER);
        struct Expected {
            int Id;
            const char *Text;
        } labels[] = {{IDC_INPUT_LABEL, "  Input File Name: "},
                      {IDC_RECORD_LABEL, "  Record Size: "},
                      {IDC_KEY_HEADING_LABEL, "  Position    Length    Type  Seq.  "},
                      {IDC_KEY_TITLE_LABEL(0), "Amount"},
                      {IDC_KEY_TITLE_LABEL(5), "Key 6:"}};
        for (const Expected &e : labels) {
            SCOPED_TRACE(e.Text);
            HWND label = Item(e.Id);
            RECT area;
            GetClientRect(label, &area);
            bool filled = false, text = false;
            for (const scripted::PaintOp &op : scripted::PaintLog()) {
                if (op.Window != label)
                    continue;
                // The fill must cover the label's whole client area, or old text could show
                // through at its edges.
                if (!op.IsText && op.Colour == border && op.Rect.left == area.left &&
                    op.Rect.right == area.right && op.Rect.top == area.top &&
                    op.Rect.bottom == area.bottom)
                    filled = true;
                // Four characters from the third one on are enough to know the text: "Inpu" for
                // the input label, past its two leading blanks, and "ount" for "Amount".
                if (op.IsText &&
                    op.Text.find(std::string(e.Text).substr(2, 4)) != std::string::npos) {
                    text = true;
                    EXPECT_LE(op.Rect.right, area.right);
                    // The text may end at most 2 short of the label's right edge, and the check
                    // before it forbids running past that edge. Together they mean right-aligned.
                    EXPECT_GE(op.Rect.right, area.right - 2);
                    EXPECT_EQ(op.BackColour, border);
                }
            }
            EXPECT_TRUE(filled);
            EXPECT_TRUE(text);
        }
        /* The list's label is not drawn without user parameter files. */
        for (const scripted::PaintOp &op : scripted::PaintLog())
            EXPECT_NE(op.Window, Item(IDC_SAVED_ENTRIES_LABEL));
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

TEST_F(SortDialogTest, DialogFieldsReadAndWriteTheLiveControls) {
    scripted::Do([&] {
        DialogFields fields(Dialog());
        SetDlgItemTextA(Dialog(), IDC_INPUT_FILE, "abcdefgh");
        // The limit passed to FieldText does not count the terminating zero, so a limit of 3 needs
        // four bytes.
        char cut[4];
        fields.FieldText(InputFileField, cut, 3);
        EXPECT_STREQ(cut, "abc");
        SetDlgItemTextA(Dialog(), IDC_KEY_POSITION(0), "  42x");
        // Leading blanks are skipped and reading stops at the first character that is no digit.
        EXPECT_EQ(fields.FieldNumber(KeyPositionField(0)), 42u);
        SetDlgItemTextA(Dialog(), IDC_KEY_POSITION(0), "99999999999");
        // A number too large for 32 bits is held at the largest value, 2^32 - 1. Wrapping round
        // would have given 1215752191, which could pass for a real entry.
        EXPECT_EQ(fields.FieldNumber(KeyPositionField(0)), 4294967295u);
        EXPECT_FALSE(fields.FieldTicked(StatisticsField));
        CheckDlgButton(Dialog(), IDC_STATISTICS, BST_CHECKED);
        EXPECT_TRUE(fields.FieldTicked(StatisticsField));
        fields.SetFieldNumber(RecordLengthField, 4299);
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "4299");
        fields.SetFieldText(OutputFileField, "x.out");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "x.out");
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

/* Every text field reaches its own control: a distinct text written to
** each control by its identifier comes back through its field. */
TEST_F(SortDialogTest, EachFieldIsTheControlOfTheDialogThatHoldsIt) {
    std::vector<std::pair<SortField, int>> table = {{InputFileField, IDC_INPUT_FILE},
                                                    {OutputFileField, IDC_OUTPUT_FILE},
                                                    {RecordLengthField, IDC_RECORD_LENGTH}};
    for (int k = 0; k < MaxKeys; k++) {
        table.push_back({KeyPositionField(k), IDC_KEY_POSITION(k)});
        table.push_back({KeyLengthField(k), IDC_KEY_LENGTH(k)});
        table.push_back({KeyTypeField(k), IDC_KEY_TYPE(k)});
        table.push_back({KeySequenceField(k), IDC_KEY_SEQUENCE(k)});
    }
    scripted::Do([&] {
        for (const auto &[field, id] : table) {
            EXPECT_EQ(SortFieldControl(field), id);
            // Each control gets its own identifier as text, and all are written before the first
            // is read. A field tied to the wrong control therefore comes back with that control's
            // number, which the failure message shows beside the right one.
            SetDlgItemTextA(Dialog(), id, std::to_string(id).c_str());
        }
        DialogFields fields(Dialog());
        for (const auto &[field, id] : table) {
            // Room for seven characters and the terminating zero, more than an identifier here
            // needs.
            char text[8];
            fields.FieldText(field, text, 7);
            EXPECT_EQ(std::string(text), std::to_string(id)) << "control " << id;
        }
        // The statistics field is a tick and not a text, so it is left out of the table and
        // checked by its identifier alone.
        EXPECT_EQ(SortFieldControl(StatisticsField), IDC_STATISTICS);
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
}

} // namespace
