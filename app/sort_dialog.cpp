/*
** SortDialogProc and its commands. The dialog works on the application state
** that it is opened with, its CurrentParameters and
** the staging record: the validation turns the fields into CurrentParameters,
** a valid set is packed into the staging record, saved and handed to
** RunSort, and every way out reads the fields back so that the next opening
** shows them again.
*/
#include "app/sort_dialog.h"

#include "app/dialog_common.h"
#include "app/saved_entry_list.h"
#include "app/sort_progress.h"
#include "app/validation.h"
#include "common/error_text.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "resources/dialogs.h"
#include "resources/ids.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

// Runs the modal dialog in which a sort is described, checked and started. OpenSortDialog hands a
// SortDialogRun to the window, and SortDialogProc fetches it again for each message and passes
// clicks to SortDialogCommand. FillSortFields and ReadBackSortFields carry values between
// CurrentParameters and the controls, while key titles live in the staging record and are painted
// from there. A sort goes through validation, packing, saving and the progress window; a result of
// 1 from RunDialogSort keeps the dialog open. CloseDialog is the one way out, so the fields are
// read back before the window goes.
const char SortHelpText[] =
    "Enter Required Fields\n  Input/Output File names, Record Length and Key 1:\n  Click on Sort "
    "Button.\n\nInput File:\n  Use Browse to find your File.\nOutput File:\n  Browse will make a "
    "default File Name.\n  Make any wanted changes.\n  Input and Output File Names cannot be the "
    "same!\n\nRecord Size: Must be number from 1 to 4096.\n\nPOSITION: Beginning Position of the "
    "Sort Field.\nLENGTH: Length in Bytes of the Field to Sort.\nSort TYPES:\n  c = Character.\n  "
    "a = ASCII.\n  i = Integer Signed.\n  u = Integer Unsigned.\n  f = Floating Point.\n  Default "
    "is `c` (Character).\n\nSEQUENCE:\n  `a` = Ascending, `d` = Descending; Default is "
    "Ascending\n\nKey fields MUST be sequential.\n  You cannot enter `KEY 1:`,  Skip `Key 2:`,  "
    "then enter `Key 3`";

static const char StatisticsInfo[] = "If Checked, a File called `SortStat.txt` is Created\n  with "
                                     "Statistics on Memory Usage,\n  Run "
                                     "Time, Sort/Merge Compares, etc.";

/* The record-length text read back. A chosen file longer than LongestPath
** is refused at once. */
static const int RecordLengthReadBackLimit = 8;

/* The dialog's owner, the main window. */
static HWND MainWindowOf(HWND dialog) {
    return GetParent(dialog);
}

static void ShowBox(HWND dialog, const char *text, const char *title) {
    MessageBoxA(dialog, text, title, MB_OK);
}

/* ---- Fields and parameters ---------------------------------------------- */

static void SetNumberField(HWND dialog, int id, int32_t value) {
    char digits[16] = "";
    if (value > 0)
        snprintf(digits, sizeof digits, "%d", (int)value);
    SetDlgItemTextA(dialog, id, digits);
}

// A blank, which ClearKeysAndLength uses for "no letter", becomes an empty text, and so does a
// null character.
static void SetLetterField(HWND dialog, int id, char letter) {
    char text[2] = {letter == ' ' ? '\0' : letter, '\0'};
    SetDlgItemTextA(dialog, id, text);
}

void FillSortFields(AppState &state, HWND dialog) {
    const ParameterSet &p = state.CurrentParameters;
    SetDlgItemTextA(dialog, IDC_INPUT_FILE, p.InputPath);
    SetDlgItemTextA(dialog, IDC_OUTPUT_FILE, p.OutputPath);
    // The variable length is shown as a word, which ReadBackSortFields turns back into
    // VariableRecordLength.
    if (p.RecordLength == VariableRecordLength)
        SetDlgItemTextA(dialog, IDC_RECORD_LENGTH, "variable");
    else
        SetNumberField(dialog, IDC_RECORD_LENGTH, p.RecordLength);
    if (p.StatisticsOn == 1)
        CheckDlgButton(dialog, IDC_STATISTICS, BST_CHECKED);
    for (int k = 0; k < MaxKeys; k++) {
        SetNumberField(dialog, IDC_KEY_POSITION(k), p.Keys[k].Position);
        SetNumberField(dialog, IDC_KEY_LENGTH(k), p.Keys[k].Length);
        SetLetterField(dialog, IDC_KEY_TYPE(k), p.Keys[k].Type);
        SetLetterField(dialog, IDC_KEY_SEQUENCE(k), p.Keys[k].Sequence);
    }
}

/* A field's number as the 32-bit fields hold it. */
static int32_t StoredNumber(unsigned value) {
    // Clips instead of wrapping to a negative number: 3000000000 becomes 2147483647.
    return value > (unsigned)INT32_MAX ? INT32_MAX : (int32_t)value;
}

// Takes the fields as they stand, without validating them, so that half-filled input survives
// closing the dialog.
void ReadBackSortFields(AppState &state, HWND dialog) {
    ParameterSet &p = state.CurrentParameters;
    DialogFields fields(dialog);
    // The letters below are stored only when their field has one, so without this an emptied field
    // would keep its old type or sequence.
    memset(p.Keys, 0, sizeof p.Keys);
    char text[NameFieldLimit + 1];
    fields.FieldText(InputFileField, text, NameFieldLimit);
    CopyText(p.InputPath, sizeof p.InputPath, text, sizeof text);
    fields.FieldText(OutputFileField, text, NameFieldLimit);
    CopyText(p.OutputPath, sizeof p.OutputPath, text, sizeof text);

    // Eight characters are just enough for "variable".
    char length[RecordLengthReadBackLimit + 1];
    fields.FieldText(RecordLengthField, length, RecordLengthReadBackLimit);
    for (char *c = length; *c != '\0'; c++)
        *c = (char)tolower((unsigned char)*c);
    // The text is in lower case by now, so "VAR", "Var" and "variable" all count; other text is
    // read as a number.
    if (strncmp(length, "var", 3) == 0)
        p.RecordLength = VariableRecordLength;
    else
        p.RecordLength = StoredNumber(fields.FieldNumber(RecordLengthField));

    for (int k = 0; k < MaxKeys; k++) {
        KeySpec &key = p.Keys[k];
        key.Position = StoredNumber(fields.FieldNumber(KeyPositionField(k)));
        key.Length = StoredNumber(fields.FieldNumber(KeyLengthField(k)));
        char letter[2];
        fields.FieldText(KeyTypeField(k), letter, 1);
        if (letter[0] != '\0')
            key.Type = letter[0];
        fields.FieldText(KeySequenceField(k), letter, 1);
        if (letter[0] != '\0')
            key.Sequence = letter[0];
    }
    p.StatisticsOn = fields.FieldTicked(StatisticsField) ? 1 : 0;
    // OpenDialog looks at these two flags to decide whether the next opening fills the fields.
    state.ParametersPresent = 1;
    state.FieldsReadBack = 1;
}

/* ---- Labels ------------------------------------------------------------- */

/* The text of an owner-drawn label, or null for a control that is none. */
static const char *LabelText(SortDialogRun &run, int id) {
    AppState &state = run.State;
    switch (id) {
    case IDC_INPUT_LABEL:
        return "  Input File Name: ";
    case IDC_OUTPUT_LABEL:
        return " Output File Name: ";
    case IDC_RECORD_LABEL:
        return "  Record Size: ";
    case IDC_KEY_HEADING_LABEL:
        return "  Position    Length    Type  Seq.  ";
    case IDC_SAVED_ENTRIES_LABEL:
        return " Saved Sort Parameters ";
    }
    // Relies on the ids of the key title labels being consecutive, so that the difference is the
    // key's index.
    if (id >= IDC_KEY_TITLE_LABEL(0) && id <= IDC_KEY_TITLE_LABEL(MaxKeys - 1)) {
        // The title is copied to a buffer in run because the pointer is used after this function
        // returns; the next key title overwrites it.
        char *title = run.LabelTitle;
        CopyText(title, sizeof run.LabelTitle,
                 state.StagingRecord.KeyTitles[id - IDC_KEY_TITLE_LABEL(0)], KeyTitleSize);
        return title;
    }
    return nullptr;
}

static INT_PTR DrawSortLabel(SortDialogRun &run, const DRAWITEMSTRUCT *item) {
    AppState &state = run.State;
    int id = (int)item->CtlID;
    const char *text = LabelText(run, id);
    if (text == nullptr)
        return 0;
    // With user parameter files off, the label counts as handled but nothing is painted, in line
    // with OpenDialog, which then does not show the list.
    if (id == IDC_SAVED_ENTRIES_LABEL && state.Settings.CreateUserSptFiles != 1)
        return 1;
    return DrawDialogLabel(item, text, SortParameterDialog);
}

// UpdateWindow has the label painted at once, which comes back as WM_DRAWITEM and reads the title
// from the staging record. A new title must therefore be stored there before this call.
static void RedrawKeyLabel(HWND dialog, int k) {
    HWND label = GetDlgItem(dialog, IDC_KEY_TITLE_LABEL(k));
    InvalidateRect(label, nullptr, TRUE);
    UpdateWindow(label);
}

/* Once an entry is in CurrentParameters: its titles and fields are shown. */
static void ShowEntryInDialog(AppState &state, HWND dialog) {
    for (int k = 0; k < MaxKeys; k++)
        RedrawKeyLabel(dialog, k);
    FillSortFields(state, dialog);
}

// After a failed load the fields stay as they are; LoadSavedEntryInto has already told the user.
static void LoadIntoDialog(AppState &state, HWND dialog, const char *identifier) {
    if (LoadSavedEntryInto(state, dialog, identifier))
        ShowEntryInDialog(state, dialog);
}

/* ---- Opening and closing ------------------------------------------------ */

static void OpenDialog(SortDialogRun &run, HWND dialog) {
    AppState &state = run.State;
    HWND main = MainWindowOf(dialog);
    PlaceOverMainWindow(dialog, main);
    // The main window stays minimized while the dialog is open; CloseDialog restores it.
    ShowWindow(main, SW_SHOWMINNOACTIVE);
    run.TitleEditOpen = 0;
    /* One limit on a key title wherever it is given: here and in --title. */
    SendDlgItemMessageA(dialog, IDC_TITLE_EDITOR, EM_LIMITTEXT, MaxKeyTitleLength, 0);
    // The list, its label and the remove button are made visible only when user parameter files
    // are on, and only then is the list filled.
    if (state.Settings.CreateUserSptFiles == 1) {
        ShowWindow(GetDlgItem(dialog, IDC_SAVED_ENTRIES), SW_SHOWNA);
        ShowWindow(GetDlgItem(dialog, IDC_SAVED_ENTRIES_LABEL), SW_SHOWNA);
        ShowWindow(GetDlgItem(dialog, IDC_REMOVE_ENTRY), SW_SHOWNA);
        ListSavedEntriesInto(state, dialog);
    }
    // With user parameter files on, only fields read back earlier are shown again; with them off,
    // any parameters present are enough.
    bool fill = state.Settings.CreateUserSptFiles == 1 ? state.FieldsReadBack == 1
                                                       : state.ParametersPresent == 1;
    if (fill)
        FillSortFields(state, dialog);
    SetFocus(dialog);
}

static void CloseDialog(AppState &state, HWND dialog) {
    HWND main = MainWindowOf(dialog);
    // Must come before EndDialog, while the controls can still be read.
    ReadBackSortFields(state, dialog);
    EndDialog(dialog, 0);
    ShowWindow(main, SW_RESTORE);
}

/* ---- The run ------------------------------------------------------------ */

/* LastDirectory := the directory part of the input path: the report is
** written beside the input. */
static void TakeReportDirectory(AppState &state) {
    const char *input = state.CurrentParameters.InputPath;
    const char *slash = strrchr(input, '/');
    memset(state.LastDirectory, 0, sizeof state.LastDirectory);
    // "/data/in.txt" gives "/data" and "/in.txt" gives "/", where cutting at the slash would leave
    // nothing. A name without a slash leaves the directory empty.
    if (slash == input)
        strcpy(state.LastDirectory, "/");
    else if (slash != nullptr)
        CopyText(state.LastDirectory, sizeof state.LastDirectory, input, (size_t)(slash - input));
}

// Expects CurrentParameters to have passed validation. Returns 0 only after a completed sort; a
// mere validation, a cancel and a failure return 1, which makes RunCommand leave the dialog open.
int RunDialogSort(SortDialogRun &run, HWND dialog) {
    AppState &state = run.State;
    // Packing comes first because the saving below writes the staging record, not
    // CurrentParameters.
    PackParameters(state);
    if (state.CurrentParameters.RecordLength > 0)
        SaveLastUsedFrom(state, dialog);
    // The check stands after the save, so validating a set with a positive record length also
    // stores it as the last-used one.
    if (run.ValidateOnly == 1) {
        ShowBox(dialog, ParametersValidText, StatusTitle);
        return 1;
    }
    if (state.CurrentParameters.StatisticsOn == 1)
        TakeReportDirectory(state);
    // Emptied before the run, so that an error box does not show text left from an earlier step.
    ClearErrorText(state.ErrorText);
    SortStatus status = RunSortWithProgressWindow(state, dialog);
    int result = status == SortStatus::Sorted ? 0 : 1;
    // Cancel is tested first, because it also has result 1 and would otherwise be shown as an
    // error with ErrorText.
    if (status == SortStatus::Canceled)
        ShowBox(dialog, SortCanceledText, StatusTitle);
    else if (result == 1)
        ShowBox(dialog, state.ErrorText, ErrorTitle);
    else
        ShowBox(dialog, SortDoneText, StatusTitle);
    // For a variable record length this save depends on the outcome: a canceled or failed sort
    // does not reach it.
    if (state.CurrentParameters.RecordLength == VariableRecordLength && result == 0)
        SaveLastUsedFrom(state, dialog);
    return result;
}

static void RunCommand(SortDialogRun &run, HWND dialog) {
    AppState &state = run.State;
    DialogFields fields(dialog);
    if (ValidateSortParameters(state, fields) == Validation::Invalid) {
        ShowBox(dialog, state.ErrorText, ErrorTitle);
        // ValidateOnly is reset on both ways through this function; left at 1, it would make the
        // next click on Sort only validate.
        run.ValidateOnly = 0;
        return;
    }
    int result = RunDialogSort(run, dialog);
    run.ValidateOnly = 0;
    SetFocus(dialog);
    // The dialog closes only after a completed sort, and then only if the setting does not keep it
    // open.
    if (result == 1 || state.Settings.StayInSortDialog == 1)
        return;
    CloseDialog(state, dialog);
}

/* ---- Browse ------------------------------------------------------------- */

static const char BrowseFilter[] = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0Doc Files "
                                   "(*.doc)\0*.doc\0";

// Returns 1 with the chosen path in CurrentParameters, or 0 when nothing was taken. The refusals
// come before InputPath is touched.
int BrowseInputFile(AppState &state, HWND dialog) {
    state.InputBrowsed = 0;
    char chosen[MAX_PATH];
    // The file dialog reads this buffer as its initial name, so it has to start out empty.
    memset(chosen, 0, sizeof chosen);
    OPENFILENAMEA open;
    memset(&open, 0, sizeof open);
    open.lStructSize = sizeof open;
    open.hwndOwner = MainWindowOf(dialog);
    // The filter is a row of null-ended pairs, caption then pattern, closed by an empty string:
    // the last written null plus the one that ends the literal.
    open.lpstrFilter = BrowseFilter;
    open.nFilterIndex = 1;
    open.lpstrFile = chosen;
    open.nMaxFile = sizeof chosen;
    open.lpstrInitialDir = state.BrowseDirectory;
    open.lpstrTitle = "  Retrieve File Name";
    open.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOTESTFILECREATE;
    open.lpstrDefExt = "*";
    // A plain cancel also ends here; CommDlgExtendedError is then 0 and no box appears.
    if (!GetOpenFileNameA(&open)) {
        /* A path too long for the dialog's buffer is a choice the user made:
        ** say why it is not taken instead of acting as if nothing happened. */
        if (CommDlgExtendedError() == FNERR_BUFFERTOOSMALL)
            ShowBox(dialog, PathTooLongText, ErrorTitle);
        return 0;
    }
    if (strnlen(chosen, sizeof chosen) > LongestPath) {
        ShowBox(dialog, PathTooLongText, ErrorTitle);
        return 0;
    }
    memset(state.CurrentParameters.InputPath, 0, sizeof state.CurrentParameters.InputPath);
    char directory[PathBufferSize];
    DWORD got = GetCurrentDirectoryA(sizeof directory, directory);
    // The call returns 0 on failure and the size it needs when the buffer is too small; in both
    // cases LastDirectory keeps its earlier value.
    if (got > 0 && got < sizeof directory)
        CopyText(state.LastDirectory, sizeof state.LastDirectory, directory, sizeof directory);
    // The next Browse starts in this directory, and it is stored as the default among the
    // settings.
    if (state.Settings.UseLastPath == 1) {
        CopyText(state.BrowseDirectory, sizeof state.BrowseDirectory, state.LastDirectory,
                 sizeof state.LastDirectory);
        StoreDefaultBrowseDirectory(state, state.LastDirectory);
        state.SettingsChanged = 1;
    }
    CopyText(state.CurrentParameters.InputPath, sizeof state.CurrentParameters.InputPath, chosen,
             sizeof chosen);
    state.InputBrowsed = 1;
    return state.InputBrowsed;
}

// Blank letters and zero numbers all appear as empty fields once FillSortFields has run.
static void ClearKeysAndLength(AppState &state) {
    state.CurrentParameters.RecordLength = 0;
    for (KeySpec &key : state.CurrentParameters.Keys) {
        key.Position = 0;
        key.Length = 0;
        key.Type = ' ';
        key.Sequence = ' ';
    }
}

/* The default output name: the identifier before the one dot of the input's
** file name. */
static void DefaultOutputName(AppState &state, HWND dialog) {
    ParameterSet &p = state.CurrentParameters;
    memset(p.OutputPath, 0, sizeof p.OutputPath);
    /* A name that no longer fits is cut; the validation refuses it as too long. */
    if (!MakeDefaultOutputName(state.OutputNameIdentifier, p.InputPath, p.OutputPath,
                               sizeof p.OutputPath))
        ShowBox(dialog, BadInputNameText, ErrorTitle);
}

static void BrowseCommand(AppState &state, HWND dialog) {
    // The parameters are cleared before the user has chosen, so after a cancel the fields are
    // filled from the cleared set.
    ClearParameters(state);
    state.InputBrowsed = BrowseInputFile(state, dialog);
    if (state.InputBrowsed == 0) {
        FillSortFields(state, dialog);
        SetFocus(dialog);
        return;
    }
    ClearKeysAndLength(state);
    if (state.CurrentParameters.InputPath[0] != '\0')
        DefaultOutputName(state, dialog);
    // Index -1 removes the selection, since the fields no longer belong to a saved entry. Setting
    // it by message sends no LBN_SELCHANGE, so nothing is loaded.
    SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_SETCURSEL, (WPARAM)-1, 0);
    // The titles are reset before the labels are redrawn, because the redraw reads them from the
    // staging record.
    SetDefaultKeyTitles(state.StagingRecord);
    for (int k = 0; k < MaxKeys; k++)
        RedrawKeyLabel(dialog, k);
    FillSortFields(state, dialog);
    // The input name is filled in by now, so typing goes on at the record length.
    SetFocus(GetDlgItem(dialog, IDC_RECORD_LENGTH));
}

/* ---- Key titles --------------------------------------------------------- */

static void KeyTitleCommand(SortDialogRun &run, HWND dialog) {
    AppState &state = run.State;
    if (state.Settings.KeyTitling != 1)
        return;
    HWND editor = GetDlgItem(dialog, IDC_TITLE_EDITOR);
    if (run.TitleEditOpen == 0) {
        run.TitleEditOpen = 1;
        // The key is remembered apart from ClickedKey, which changes with each click. If the
        // editor was opened for key index 0 and label 2 is clicked next, the text still goes to
        // key 0.
        run.TitleEditKey = run.ClickedKey;
        char title[KeyTitleSize + 1];
        CopyText(title, sizeof title, state.StagingRecord.KeyTitles[run.TitleEditKey],
                 KeyTitleSize);
        SetDlgItemTextA(dialog, IDC_TITLE_EDITOR, title);
        ShowWindow(editor, SW_SHOWNA);
        SetFocus(editor);
        return;
    }
    run.TitleEditOpen = 0;
    char text[MaxKeyTitleLength + 1] = "";
    GetDlgItemTextA(dialog, IDC_TITLE_EDITOR, text, sizeof text);
    // An empty editor leaves the old title in place.
    if (text[0] != '\0') {
        // The whole slot is zeroed first, as memcpy brings no terminating null and a shorter title
        // would otherwise keep the tail of the longer one.
        memset(state.StagingRecord.KeyTitles[run.TitleEditKey], 0, KeyTitleSize);
        memcpy(state.StagingRecord.KeyTitles[run.TitleEditKey], text, strlen(text));
        SetDlgItemTextA(dialog, IDC_TITLE_EDITOR, "");
        RedrawKeyLabel(dialog, run.TitleEditKey);
    }
    ShowWindow(editor, SW_HIDE);
    SetFocus(GetDlgItem(dialog, IDC_KEY_POSITION(run.TitleEditKey)));
}

/* ---- Saved entries ------------------------------------------------------ */

/* run.SelectedIdentifier := the selected item of the list, empty when none is. */
static void TakeSelectedIdentifier(SortDialogRun &run, HWND dialog) {
    memset(run.SelectedIdentifier, 0, sizeof run.SelectedIdentifier);
    LRESULT selected = SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_GETCURSEL, 0, 0);
    if (selected == LB_ERR)
        return;
    LRESULT length =
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_GETTEXTLEN, (WPARAM)selected, 0);
    // LB_GETTEXT is not told the size of the buffer, so a text that does not fit together with its
    // null is refused here. The identifier then stays empty, as if nothing were selected.
    if (length == LB_ERR || length < 0 || length >= SelectedIdentifierSize)
        return;
    SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_GETTEXT, (WPARAM)selected,
                        (LPARAM)run.SelectedIdentifier);
    run.SelectedIdentifier[SelectedIdentifierSize - 1] = '\0';
}

static void RemoveCommand(SortDialogRun &run, HWND dialog) {
    AppState &state = run.State;
    SetFocus(GetDlgItem(dialog, IDC_SAVED_ENTRIES));
    TakeSelectedIdentifier(run, dialog);
    if (run.SelectedIdentifier[0] == '\0') {
        ShowBox(dialog, NothingSelectedText, ErrorTitle);
        return;
    }
    // The entry "spt_a" belongs to the program and is turned away before the question is asked.
    if (strcmp(run.SelectedIdentifier, "spt_a") == 0) {
        ShowBox(dialog, ProgramOwnedFileText, ErrorTitle);
        return;
    }
    if (MessageBoxA(dialog, ConfirmRemovalText, ErrorTitle, MB_OKCANCEL) == IDOK) {
        // On false, RemoveSavedEntryFrom has shown its own box, so none follows here.
        if (RemoveSavedEntryFrom(state, dialog, run.SelectedIdentifier))
            ShowBox(dialog, ResequencedText, EntryRemovedTitle);
    } else {
        ShowBox(dialog, RemovalCanceledText, StatusTitle);
    }
}

/* ---- The procedure ------------------------------------------------------ */

int SortDialogCommand(SortDialogRun &run, HWND dialog, WPARAM command) {
    AppState &state = run.State;
    int id = LOWORD(command);
    int notification = HIWORD(command);
    if (id >= IDC_KEY_TITLE_LABEL(0) && id <= IDC_KEY_TITLE_LABEL(MaxKeys - 1)) {
        run.ClickedKey = id - IDC_KEY_TITLE_LABEL(0);
        KeyTitleCommand(run, dialog);
        return 1;
    }
    switch (id) {
    case IDC_SAVED_ENTRIES:
        // Other notifications of the list, such as a change of focus, must not load an entry.
        if (notification != LBN_SELCHANGE)
            return 0;
        TakeSelectedIdentifier(run, dialog);
        if (run.SelectedIdentifier[0] != '\0')
            LoadIntoDialog(state, dialog, run.SelectedIdentifier);
        return 1;
    case IDC_RETURN_TO_MAIN:
        CloseDialog(state, dialog);
        return 1;
    case IDC_HELP:
        ShowBox(dialog, SortHelpText, "  Quick Help Information");
        return 1;
    case IDC_VALIDATE:
        // Set just before RunCommand, which clears it again, so it covers this one click.
        run.ValidateOnly = 1;
        RunCommand(run, dialog);
        return 1;
    case IDC_SORT:
        RunCommand(run, dialog);
        return 1;
    case IDC_BROWSE:
        BrowseCommand(state, dialog);
        return 1;
    // A click needs no work here: the tick is read from the box when the fields are read back.
    case IDC_STATISTICS:
        return 1;
    case IDC_STATISTICS_CAPTION:
        ShowBox(dialog, StatisticsInfo, "Enable Sort Statistics Info");
        return 1;
    case IDC_REMOVE_ENTRY:
        RemoveCommand(run, dialog);
        return 1;
    case IDC_SORT_PREFERENCES: {
        HWND main = MainWindowOf(dialog);
        CloseDialog(state, dialog);
        // Posted, not sent, so the main window gets the command from its queue after this handler
        // has returned and the dialog can finish closing first.
        PostMessageA(main, WM_COMMAND, MAKEWPARAM(CMD_PREFERENCES, 0), 0);
        return 1;
    }
    }
    return 0;
}

SortDialogRun *SortDialogRunOf(HWND dialog) {
    return reinterpret_cast<SortDialogRun *>(GetWindowLongPtrA(dialog, DWLP_USER));
}

INT_PTR SortDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG. The pointer is not stored
    // yet at that time, so the null test below leaves them to the default handling.
    if (message == WM_INITDIALOG)
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    SortDialogRun *run = SortDialogRunOf(dialog);
    if (run == nullptr)
        return FALSE;
    switch (message) {
    case WM_INITDIALOG:
        OpenDialog(*run, dialog);
        // FALSE tells the system not to set the focus to its default control, as OpenDialog has
        // set it already.
        return FALSE;
    case WM_DRAWITEM:
        return DrawSortLabel(*run, (const DRAWITEMSTRUCT *)lParam);
    case WM_COMMAND:
        return SortDialogCommand(*run, dialog, wParam);
    }
    return FALSE;
}

INT_PTR OpenSortDialog(AppState &state, HWND mainWindow) {
    // The run lives on this stack frame. That is long enough, because DialogBoxParamA is modal and
    // returns only once the dialog has ended.
    SortDialogRun run{state};
    return DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_SORT_PARAMETERS), mainWindow,
                           SortDialogProc, reinterpret_cast<LPARAM>(&run));
}
