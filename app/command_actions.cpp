/*
** The shell's actions: --list, --save, --sort and --remove. The fields of
** --save and --sort are handed to the validation exactly as the Sort
** Parameter dialog's fields would be (by SortField), and a valid
** set reaches the same pack and save operations as the dialog's Validate, so
** a set made here and one made in the window are the same bytes. Listing and
** the check before a removal read the entries with the batch run's own
** loader, so a damaged file gets the batch run's messages.
*/
#include "app/command_actions.h"

#include "app/batch_run.h"
#include "app/error_sink.h"
#include "app/parameter_messages.h"
#include "app/process_state.h"
#include "app/progress_display.h"
#include "app/shell_reasons.h"
#include "app/sort_request.h"
#include "app/startup.h"
#include "app/validation.h"
#include "common/error_text.h"
#include "common/escape.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/parameter_files.h"
#include "params/regular_file.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/view.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

/* What start-up does before it would open a window, minus the preload of the
** last-used set: a set defined here starts from an empty staging record with
** the default key titles, as the dialog's does when user parameter files are
** on. Message boxes of the parameter-file operations go to standard error. */
static int PrepareRun(AppState &state) {
    UseView(ViewKind::Console);
    ResetProcessState(state);
    state.ActiveDelimiterKind = DelimitBothCrLf;
    ClearParameters(state);
    if (ReadStartDirectory(state) != 0)
        return 1;
    LoadSettings(state);
    SetDefaultKeyTitles(state.StagingRecord);
    return 0;
}

/* What the shell's reason lines look at for this request. */
static ReasonContext ContextOf(const AppState &state, const CommandRequest &request,
                               int openError = 0) {
    ReasonContext context;
    context.OpenError = openError;
    context.Input = request.Input;
    context.Output = state.CurrentParameters.OutputPath[0] != '\0'
                         ? std::string(state.CurrentParameters.OutputPath)
                         : request.Output;
    context.TemporaryDirectory = request.TemporaryDirectory;
    return context;
}

/* Write ErrorText to standard error, ended by a line feed, and after it the
** reason lines for what it names. */
static void ShowErrorText(const AppState &state, const CommandRequest &request, int openError = 0) {
    size_t length = strnlen(state.ErrorText, sizeof state.ErrorText);
    fwrite(state.ErrorText, 1, length, stderr);
    if (length == 0 || state.ErrorText[length - 1] != '\n')
        fputc('\n', stderr);
    const ReasonContext context = ContextOf(state, request, openError);
    fputs(ReasonLines(std::string(state.ErrorText, length), context).c_str(), stderr);
}

std::string LetterText(char letter) {
    return letter == '\0' ? std::string() : Printable(&letter, 1, false);
}

/* One readable line for the entry that is now in the staging record. */
void PrintEntryLine(const AppState &state, const char *identifier) {
    const SortParameterRecord &e = state.StagingRecord;
    std::string line = Printable(identifier, strlen(identifier), false);
    line += "  input=" + Printable(e.InputPath, sizeof e.InputPath, false);
    line += "  output=" + Printable(e.OutputPath, sizeof e.OutputPath, false);
    line += "  record-length=";
    line += e.RecordLength == -1 ? std::string("variable") : std::to_string(e.RecordLength);
    /* A copy: the packed field may not be bound to a reference. */
    int32_t keyCount = e.KeyCount;
    int keys = keyCount < 0 ? 0 : keyCount > MaxKeys ? MaxKeys : keyCount;
    for (int k = 0; k < keys; k++) {
        const KeySpec &key = e.Keys[k];
        line += "  key=" + std::to_string(key.Position) + "," + std::to_string(key.Length) + "," +
                LetterText(key.Type) + "," + LetterText(key.Sequence);
        line += " \"" + Printable(e.KeyTitles[k], sizeof e.KeyTitles[k], true) + "\"";
    }
    line += e.StatisticsOn == 1 ? "  statistics=on\n" : "  statistics=off\n";
    fputs(line.c_str(), stdout);
}

/* A name from a file or the command line, as it may stand on a terminal. */
std::string Shown(const std::string &text) {
    return Printable(text.c_str(), text.size(), false);
}

/* The batch run's message for a failed load of an entry of fileName. */
void ShowLoadFailure(const std::string &fileName, BatchLoadFailure failure) {
    const char *reason = failure == BatchLoadFailure::DamagedEntry ? CorruptedSptLoadText
                         : failure == BatchLoadFailure::CannotOpen ? CouldNotOpenSptLoadText
                                                                   : NoSuchEntryText;
    fputs(Printable(fileName.c_str(), fileName.size(), false).c_str(), stderr);
    fputs(reason, stderr);
}

/* The identifier stem of a parameter file: its name (directories kept)
** without the last extension of its last component. */
std::string IdentifierStem(const std::string &fileName) {
    size_t slash = fileName.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || dot < start)
        return fileName;
    return fileName.substr(0, dot);
}

/* ListFile's work, the start directory's lock held. */
static int ListFileLocked(AppState &state, const std::string &fileName) {
    /* Entries are found by identifier, and an identifier names its file by
    ** adding ".spt": any other name would list some other file. */
    if (fileName.size() < 5 || fileName.compare(fileName.size() - 4, 4, ".spt") != 0 ||
        fileName[fileName.size() - 5] == '/') {
        fprintf(stderr, "tovel: %s: the name of a parameter file ends in .spt\n",
                Printable(fileName.c_str(), fileName.size(), false).c_str());
        return 1;
    }
    /* Only a regular file is opened: a FIFO would hold the listing up. */
    FILE *file = OpenRegularFile(fileName.c_str(), "rb");
    if (file == nullptr) {
        ShowLoadFailure(fileName, BatchLoadFailure::CannotOpen);
        return 1;
    }
    int32_t count = 0;
    bool empty = fseeko(file, 0, SEEK_END) == 0 && ftello(file) == 0;
    bool counted = ReadEntryCount(file, &count) == 0;
    /* A count that promises more than the file holds is damage even where
    ** the entries listed are whole: --remove and --save refuse such a file. */
    bool damaged = ParameterFileDamaged(file);
    fclose(file);
    if (empty || (counted && count == 0))
        return 0;
    /* A file too short for its count, or with a count below zero, is left to
    ** the loader, which tells what is wrong with its first entry. */
    int32_t entries = counted && count > 0 ? std::min<int32_t>(count, MaxSavedEntries) : 1;
    std::string stem = IdentifierStem(fileName);
    for (int32_t i = 0; i < entries; i++) {
        char identifier[IdentifierSize];
        if (BuildIdentifier(stem.c_str(), i, identifier) != 0 ||
            strlen(identifier) > (size_t)BatchArgumentLength) {
            fprintf(stderr, "tovel: %s: the name is too long for an entry identifier\n",
                    Printable(fileName.c_str(), fileName.size(), false).c_str());
            return 1;
        }
        SetBatchArgument(state, identifier);
        if (LoadBatchEntry(state) != 0) {
            ShowLoadFailure(fileName, LastBatchLoadFailure(state));
            return 1;
        }
        PrintEntryLine(state, identifier);
    }
    if (damaged) {
        ShowLoadFailure(fileName, BatchLoadFailure::DamagedEntry);
        return 1;
    }
    return 0;
}

/* List every entry of one parameter file. Returns 0, or 1 when the file is
** missing or damaged (message written). The count and the entries come from
** one version of the file: saves wait while it is listed. */
int ListFile(AppState &state, const std::string &fileName) {
    int lock = LockCurrentDirectory();
    int listed = ListFileLocked(state, fileName);
    UnlockDirectory(lock);
    return listed;
}

int ListEntries(AppState &state, const CommandRequest &request) {
    std::vector<std::string> files = request.Operands;
    if (files.empty()) {
        std::error_code error;
        for (const auto &item : std::filesystem::directory_iterator(".", error)) {
            std::string name = item.path().filename().string();
            std::error_code kindError;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".spt") == 0 &&
                !item.is_directory(kindError))
                files.push_back(name);
        }
        std::sort(files.begin(), files.end());
    }
    int result = ExitDone;
    for (const std::string &file : files) {
        if (ListFile(state, file) != 0)
            result = ExitFailed;
    }
    fflush(stdout);
    return result;
}

/* ---- Fields, saving and sorting ------------------------------------------ */

/* The default output name that the dialog's Browse makes: the input path with
** the output name identifier before the one dot of its file name. Returns
** false when the input's file name does not hold exactly one dot. */
bool DefaultOutputName(const AppState &state, const std::string &input, std::string &output) {
    std::vector<char> made(input.size() + OutputNameIdentifierSize + 1);
    if (!MakeDefaultOutputName(state.OutputNameIdentifier, input.c_str(), made.data(), made.size()))
        return false;
    output = made.data();
    return true;
}

/* Fill the dialog's fields from the request and the key titles into the
** staging record, then validate. Returns 0 when valid, else the exit code;
** the validation's messages stay in ErrorText. */
int ValidateRequestQuietly(AppState &state, const CommandRequest &request) {
    TableFields fields;
    fields.Set(InputFileField, request.Input);
    std::string output = request.Output;
    if (!request.HaveOutput && !DefaultOutputName(state, request.Input, output)) {
        ClearErrorText(state.ErrorText);
        fputs("Bad Input File Name\n", stderr);
        /* A name without a dot is wrong as an input too: say that first. */
        ReasonContext context;
        context.Input = request.Input;
        fputs(ReasonLines(SuspiciousInputNameText, context).c_str(), stderr);
        fputs("tovel: the default output name needs exactly one dot in the input's file name; name "
              "the "
              "output with --output FILE\n",
              stderr);
        return ExitFailed;
    }
    fields.Set(OutputFileField, output);
    fields.Set(RecordLengthField, request.RecordLength);
    for (size_t k = 0; k < request.Keys.size(); k++) {
        fields.Set(KeyPositionField(k), request.Keys[k].Position);
        fields.Set(KeyLengthField(k), request.Keys[k].Length);
        fields.Set(KeyTypeField(k), request.Keys[k].Type);
        fields.Set(KeySequenceField(k), request.Keys[k].Sequence);
    }
    if (request.Statistics)
        fields.Tick(StatisticsField);
    /* As the dialog's title editor stores a title: the slot zero-filled, then
    ** the text. */
    for (int k = 0; k < MaxKeys; k++) {
        if (!request.TitleSet[k])
            continue;
        memset(state.StagingRecord.KeyTitles[k], 0, sizeof state.StagingRecord.KeyTitles[k]);
        memcpy(state.StagingRecord.KeyTitles[k], request.Titles[k].data(),
               request.Titles[k].size());
    }
    return ValidateSortParameters(state, fields) != Validation::Valid ? ExitFailed : 0;
}

/* The same, its messages written when the set is not valid. */
int ValidateRequest(AppState &state, const CommandRequest &request) {
    int invalid = ValidateRequestQuietly(state, request);
    if (invalid == ExitFailed && ErrorTextLength(state.ErrorText) > 0)
        ShowErrorText(state, request);
    return invalid;
}

/* What only --sort can do, refused for a saved entry, which names files
** and holds what the window can hold. True when refused (said why). */
static bool RefusedForEntry(const CommandRequest &request) {
    const char *why = nullptr;
    if (request.HaveInput && request.Input == "-")
        why = "--input -: a saved entry reads a file; standard input works with --sort";
    else if (request.HaveOutput && request.Output == "-")
        why = "--output -: a saved entry writes a file; standard output works with --sort";
    else if (request.KeepEmptyLines)
        why = "--keep-empty-lines works with --sort; a saved entry leaves empty lines out";
    if (why == nullptr)
        return false;
    fprintf(stderr, "tovel: %s (see tovel --help)\n", why);
    return true;
}

int SaveEntry(AppState &state, const CommandRequest &request) {
    if (RefusedForEntry(request))
        return ExitBadUsage;
    int invalid = ValidateRequest(state, request);
    if (invalid != 0)
        return invalid;
    /* The dialog's save: pack, then the user entry and "spt.spt". A set saved
    ** here is always kept as a user entry, which is what gives it a name,
    ** whatever the preference says. */
    PackParameters(state);
    /* Both saves in one turn of the start directory's lock, so that a
    ** listing at the same time sees the files before or after them. */
    int lock = LockCurrentDirectory();
    UserEntrySaved saved = SaveUserEntry(state);
    bool lastUsedWritten = SaveLastUsedEntry(state);
    UnlockDirectory(lock);
    ShowUserEntrySaved(nullptr, saved);
    if (!lastUsedWritten)
        ShowMessage(nullptr, CouldNotOpenSptText, WarningTitle);

    std::string identifier;
    if (saved.Result == UserEntrySave::Added || saved.Result == UserEntrySave::Replaced)
        identifier = saved.Identifier;
    /* A set whose input is named spt.* went into "spt.spt", which the
    ** last-used save has just made its one entry again. */
    if (identifier.compare(0, 4, "spt_") == 0 && identifier.size() == 5)
        identifier = lastUsedWritten ? "spt_a" : "";
    if (identifier.empty()) {
        fprintf(stderr, "tovel: the parameter set could not be saved in %s\n",
                state.StartDirectory);
        return ExitFailed;
    }
    printf("%s\n", Shown(identifier).c_str());
    fflush(stdout);
    return ExitDone;
}

/* LastDirectory := the input path up to, not including, its last "/" (the
** root directory when that is the only one), empty without a "/": the report
** is written next to the input. */
void SetReportDirectory(AppState &state) {
    memset(state.LastDirectory, 0, sizeof state.LastDirectory);
    const char *slash = strrchr(state.CurrentParameters.InputPath, '/');
    if (slash == nullptr)
        return;
    size_t length = (size_t)(slash - state.CurrentParameters.InputPath);
    CopyText(state.LastDirectory, sizeof state.LastDirectory, state.CurrentParameters.InputPath,
             length == 0 ? 1 : length);
}

/* The validation refused the input only for holding too few records (no
** record, or one of a fixed length): --sort passes such an input through. */
static bool OnlyTooFewRecords(const AppState &state) {
    auto trimmed = [](const std::string &text) {
        size_t start = text.find_first_not_of('\n');
        return start == std::string::npos ? std::string() : text.substr(start);
    };
    const std::string text = trimmed(state.ErrorText);
    char empty[PathBufferSize + 64];
    snprintf(empty, sizeof empty, EmptyInputFormat, state.CurrentParameters.InputPath);
    return !text.empty() && (text == trimmed(OnlyOneRecordText) || text == trimmed(empty));
}

/* A message of the program as a note: as it is, without its leading line
** feeds. */
static void ShowNote(const std::string &message) {
    size_t start = message.find_first_not_of('\n');
    if (start == std::string::npos)
        return;
    std::string note = message.substr(start);
    if (note.back() != '\n')
        note += '\n';
    fputs(note.c_str(), stderr);
}

/* --sort's validation: the dialog's, with "-" for a stream and an input of
** too few records let through (note set to the message). Returns 0 or the
** exit code. */
static int ValidateSortRequest(AppState &state, const CommandRequest &request, std::string &note) {
    state.StreamNamesAllowed = true;
    CommandRequest checked = request;
    /* Standard input without --output goes to standard output. */
    if (request.Input == "-" && !request.HaveOutput) {
        checked.HaveOutput = true;
        checked.Output.assign(1, '-'); /* (g++ 12 -O2 warns of "-" wrongly) */
    }
    int invalid = ValidateRequestQuietly(state, checked);
    state.StreamNamesAllowed = false;
    if (invalid == 0)
        return 0;
    if (invalid == ExitFailed && OnlyTooFewRecords(state)) {
        note = state.ErrorText;
        return 0;
    }
    if (ErrorTextLength(state.ErrorText) > 0)
        ShowErrorText(state, request);
    return invalid;
}

/* A standard stream named "-" that is closed: said, and true. Checked before
** anything is opened, which could take its number. */
static bool ClosedStream(const std::string &name, int fd) {
    if (name != "-" || fcntl(fd, F_GETFD) >= 0)
        return false;
    fputs(fd == STDIN_FILENO ? "tovel: standard input is closed; give it one (< FILE or a pipe) "
                               "or name the input with --input FILE\n"
                             : "tovel: standard output is closed; give it one (> FILE or a pipe) "
                               "or name the output with --output FILE\n",
          stderr);
    return true;
}

/* ---- Keys by field, numbers, order and line ends ------------------------ */

/* What the shell's key options add to the validated job: keys by field, type
** n, the separator and the quoting, --reverse and --zero-terminated. */
static void AddShellKeyForms(SortRequest &sort, const CommandRequest &request) {
    for (size_t k = 0; k < request.KeyForms.size() && k < (size_t)MaxKeys; k++) {
        sort.Forms.Field[k] = request.KeyForms[k].Field;
        if (request.KeyForms[k].Field > 0)
            sort.Keys[k].Position = request.KeyForms[k].Start;
        if (request.KeyForms[k].Numeric)
            sort.Keys[k].Type = 'n';
    }
    sort.Forms.Separator = request.Separator >= 0 ? request.Separator
                           : request.Csv          ? ','
                                                  : FieldsByBlanks;
    sort.Forms.Quoted = request.Csv ? 1 : 0;
    sort.Forms.Thousands = request.Thousands;
    /* Every key's sequence turned round; equal keys keep their input order. */
    if (request.Reverse)
        for (int k = 0; k < sort.KeyCount; k++)
            sort.Keys[k].Sequence = sort.Keys[k].Sequence == 'd' ? 'a' : 'd';
    if (request.ZeroTerminated)
        sort.DelimiterKind = DelimiterNul;
    sort.Forms.HeaderLines = request.HeaderLines;
}

/* Fixed-length records have no lines, empty or not: --keep-empty-lines
** would do nothing without a word. Said once the job's record length is
** known. */
static bool EmptyLinesOptionWithFixedRecords(const AppState &state, const CommandRequest &request) {
    if (!request.KeepEmptyLines || state.CurrentParameters.RecordLength == VariableRecordLength)
        return false;
    fputs("tovel: --keep-empty-lines is for text lines (--record-length variable) (see tovel "
          "--help)\n",
          stderr);
    return true;
}

/* The options that are for text lines alone, given with fixed records: said,
** and true. */
static bool TextOptionWithFixedRecords(const CommandRequest &request) {
    /* Said before the validation, which would measure a field against the record. */
    const size_t first = request.RecordLength.find_first_not_of(' ');
    if (first == std::string::npos || !isdigit((unsigned char)request.RecordLength[first]))
        return false;
    const char *option = request.Separator >= 0   ? "--field-separator"
                         : request.Csv            ? "--csv"
                         : request.ZeroTerminated ? "--zero-terminated"
                         : request.HaveHeader     ? "--header"
                                                  : nullptr;
    for (const ShellKeyForm &form : request.KeyForms)
        if (option == nullptr && form.Field > 0)
            option = "a key by field (F.C,LEN or F)";
    if (option == nullptr)
        return false;
    fprintf(stderr, "tovel: %s is for text lines (--record-length variable) (see tovel --help)\n",
            option);
    return true;
}

/* The run of a valid --sort: the staged job with the shell's additions. */
static SortOutcome RunShellSort(AppState &state, const CommandRequest &request) {
    SortRequest sort = StagedSortRequest(state);
    const std::string input = sort.InputPath, output = sort.OutputPath;
    sort.InputDescriptor = input == "-" ? STDIN_FILENO : -1;
    sort.OutputDescriptor = output == "-" ? STDOUT_FILENO : -1;
    sort.KeepEmptyLines = request.KeepEmptyLines;
    sort.CountEmptyLines = true;
    sort.CopyFewRecords = true;
    /* The order modes and the inputs after the first. */
    sort.Stable = request.Stable;
    sort.Unique = request.Unique;
    sort.Merge = request.Merge;
    sort.MoreInputs = request.MoreInputs;
    AddShellKeyForms(sort, request);
    /* Typed lines are read up to their end: a waiting prompt-less program
    ** would look hung. */
    if (sort.InputDescriptor >= 0 && isatty(sort.InputDescriptor))
        fputs("tovel: reading standard input from the terminal; end it with Ctrl-D\n", stderr);
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    sort.Progress = ProgressDisplaySink();
    SortOutcome outcome = RunSort(sort);
    EndProgressDisplay();
    TakeSortOutcome(state, outcome);
    return outcome;
}

/* The first record out of order, as other sort tools name it, and what to
** do about it. */
static void ShowDisorder(const std::string &input, uint64_t at, const char *advice) {
    fprintf(stderr, "tovel: %s:%llu: disorder\n",
            Printable(input.data(), input.size(), false).c_str(), (unsigned long long)at);
    if (advice != nullptr)
        fputs(advice, stderr);
}

/* Several inputs: why an input after the first, which the run's messages
** name, could not be read. */
static void ShowPartReasons(const CommandRequest &request, const std::string &messages) {
    for (const std::string &part : request.MoreInputs) {
        if (part == "-" || messages.find(part) == std::string::npos ||
            access(part.c_str(), R_OK) == 0)
            continue;
        const int error = errno;
        fprintf(stderr, "tovel: %s: %s; check the name given with --input\n",
                Printable(part.data(), part.size(), false).c_str(), strerror(error));
    }
}

/* --unique: how many records it left out, also when none. */
static void ShowUniqueNote(const SortOutcome &outcome) {
    fprintf(stderr, "tovel: %s record%s with a key equal to an earlier one left out (--unique)\n",
            GroupedCount(outcome.DuplicatesDropped).c_str(),
            outcome.DuplicatesDropped == 1 ? "" : "s");
}

/* What a sorted --sort says: an input passed through (with the message the
** program gave, note) and the empty lines left out. */
static void ShowSortNotes(const SortOutcome &outcome, const std::string &note) {
    if (outcome.FewRecordsCopied) {
        ShowNote(note.empty() ? RunOnlyOneRecordText : note);
        fputs("tovel: fewer than two records, nothing to sort: the output holds the input's "
              "records as they are\n",
              stderr);
    }
    if (outcome.EmptyLinesLeftOut > 0)
        fprintf(stderr, "tovel: %s empty line%s left out (--keep-empty-lines keeps them)\n",
                GroupedCount(outcome.EmptyLinesLeftOut).c_str(),
                outcome.EmptyLinesLeftOut == 1 ? "" : "s");
}

int SortNow(AppState &state, const CommandRequest &request) {
    if (ClosedStream(request.Input, STDIN_FILENO) ||
        ClosedStream(request.HaveOutput || request.Input != "-" ? request.Output : "-",
                     STDOUT_FILENO))
        return ExitFailed;
    if (TextOptionWithFixedRecords(request))
        return ExitBadUsage;
    std::string note;
    int invalid = ValidateSortRequest(state, request, note);
    if (invalid != 0)
        return invalid;
    if (EmptyLinesOptionWithFixedRecords(state, request))
        return ExitBadUsage;
    PackParameters(state);
    /* The same-name rule gave the output another name: say which. */
    if (request.HaveOutput && request.Output == request.Input &&
        request.Output != state.CurrentParameters.OutputPath) {
        const char *made = state.CurrentParameters.OutputPath;
        fprintf(stderr, "tovel: writing %s (the output may not be the input)\n",
                Printable(made, strlen(made), false).c_str());
    }
    if (state.CurrentParameters.StatisticsOn == 1)
        SetReportDirectory(state);
    ClearErrorText(state.ErrorText);
    state.BatchErrorCode = 0;
    const SortOutcome outcome = RunShellSort(state, request);
    if (outcome.Status != SortStatus::Sorted) {
        ShowErrorText(state, request, outcome.OpenError);
        ShowPartReasons(request, outcome.Messages);
        if (request.Unique && outcome.Messages.find("Sorted Lines Join") != std::string::npos)
            fputs("tovel: in the sorted order a line end took the first byte of the next line "
                  "(an LF after a lone CR, or a CR before an LF), so equal lines cannot be told "
                  "apart; sort without --unique, or read the file with the delimiter kind it was "
                  "written with\n",
                  stderr);
        if (outcome.DisorderAt != 0)
            ShowDisorder(outcome.DisorderInput, outcome.DisorderAt,
                         "tovel: every input of --merge must be in order by the keys; sort it "
                         "first, or leave out --merge to sort the inputs together\n");
        return ExitFailed;
    }
    ShowSortNotes(outcome, note);
    if (request.Unique)
        ShowUniqueNote(outcome);
    if (state.ReportNotWritten)
        WarnReportNotWritten(state);
    return ExitDone;
}

/* ---- Checking the order --------------------------------------------------- */

/* --check: exit 0 when the input is in order, 1 at its first disorder, and
** 2 when it cannot be checked (bad usage, invalid fields, an unreadable
** input), so that 1 always means "not in order". */
int CheckNow(AppState &state, const CommandRequest &request) {
    if (ClosedStream(request.Input, STDIN_FILENO) || TextOptionWithFixedRecords(request))
        return ExitBadUsage;
    /* Nothing is written: the validation is that of a sort to a stream. */
    CommandRequest checked = request;
    checked.HaveOutput = true;
    checked.Output.assign(1, '-');
    std::string note;
    if (ValidateSortRequest(state, checked, note) != 0)
        return ExitBadUsage;
    if (EmptyLinesOptionWithFixedRecords(state, request))
        return ExitBadUsage;
    PackParameters(state);
    ClearErrorText(state.ErrorText);
    SortRequest check = StagedSortRequest(state);
    check.InputDescriptor = request.Input == "-" ? STDIN_FILENO : -1;
    check.KeepEmptyLines = request.KeepEmptyLines;
    check.Unique = request.Unique;
    AddShellKeyForms(check, request);
    if (check.InputDescriptor >= 0 && isatty(check.InputDescriptor))
        fputs("tovel: reading standard input from the terminal; end it with Ctrl-D\n", stderr);
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    check.Progress = ProgressDisplaySink();
    const SortOutcome outcome = RunOrderCheck(check);
    EndProgressDisplay();
    if (outcome.Status != SortStatus::Sorted) {
        TakeSortOutcome(state, outcome);
        ShowErrorText(state, request, outcome.OpenError);
        return ExitBadUsage;
    }
    if (outcome.DisorderAt == 0)
        return ExitDone;
    ShowDisorder(request.Input, outcome.DisorderAt, nullptr);
    return ExitFailed;
}

/* ---- Removing ------------------------------------------------------------- */

/* Why identifier may not be removed, said on standard error: nothing
** chosen, the program's own file, or a name too long to be ours. False
** when it may be. */
bool RemovalRefused(const std::string &identifier, const std::string &file, int split) {
    if (identifier.empty()) {
        fprintf(stderr, "%s\n", NothingSelectedText);
        return true;
    }
    /* "spt.spt" belongs to the program, by whatever path it is named. */
    size_t slash = file.rfind('/');
    if (identifier == "spt_a" ||
        file.substr(slash == std::string::npos ? 0 : slash + 1) == "spt.spt") {
        fprintf(stderr, "%s\n", ProgramOwnedFileText);
        return true;
    }
    if (split == 2 || identifier.size() > (size_t)BatchArgumentLength) {
        fprintf(stderr, "tovel: the entry identifier '%s' is too long\n",
                Printable(identifier.c_str(), identifier.size(), false).c_str());
        return true;
    }
    return false;
}

/* The entries of fileName a removal goes by: its count, but no more than
** the whole entries it holds. */
int32_t EntriesToRemoveFrom(const char *fileName) {
    FILE *file = OpenRegularFile(fileName, "rb");
    int32_t count = 0, present = 0;
    if (file != nullptr) {
        if (ReadEntryCount(file, &count) == 0)
            present = std::min(count, WholeEntriesPresent(file));
        fclose(file);
    }
    return present;
}

/* What became of the file: the entry is gone, and the file with it or the
** file's last entry in its place, under its name. */
void TellRemoval(const std::string &identifier, const char *fileName, int index, int32_t present) {
    printf("removed %s\n", Shown(identifier).c_str());
    if (present == 1) {
        printf("%s held no other entry and is deleted\n", Shown(fileName).c_str());
    } else if (index != present - 1) {
        std::string moved = identifier.substr(0, identifier.rfind('_') + 1);
        moved += EntryLetter(present - 1);
        printf("%s is now %s\n", Shown(moved).c_str(), Shown(identifier).c_str());
    }
    fflush(stdout);
}

int RemoveEntry(AppState &state, const CommandRequest &request) {
    const std::string &identifier = request.Operands[0];
    char fileName[ParameterFileNameSize];
    int index = 0;
    int split = SplitIdentifier(identifier.c_str(), fileName, &index);
    if (RemovalRefused(identifier, fileName, split))
        return ExitFailed;
    /* Only an entry that a batch run could load is removed. */
    SetBatchArgument(state, identifier.c_str());
    if (LoadBatchEntry(state) != 0) {
        if (LastBatchLoadFailure(state) == BatchLoadFailure::BadName) {
            fputs(identifier.c_str(), stderr);
            fputs(BadEntryNameText, stderr);
        } else {
            ShowLoadFailure(fileName, LastBatchLoadFailure(state));
        }
        return ExitFailed;
    }
    int32_t present = EntriesToRemoveFrom(fileName);
    EntryRemove removed = RemoveSavedEntry(state, identifier.c_str());
    if (removed == EntryRemove::Corrupted) {
        ShowLoadFailure(fileName, BatchLoadFailure::DamagedEntry);
        return ExitFailed;
    }
    if (removed != EntryRemove::Removed && removed != EntryRemove::FileDeleted) {
        fprintf(stderr, "tovel: %s could not be removed from %s\n", Shown(identifier).c_str(),
                Shown(fileName).c_str());
        return ExitFailed;
    }
    TellRemoval(identifier, fileName, index, present);
    return ExitDone;
}

} // namespace

int RunCommandAction(AppState &state, const CommandRequest &request) {
    if (PrepareRun(state) != 0)
        return ExitFailed;
    switch (request.Action) {
    case CommandAction::List:
        return ListEntries(state, request);
    case CommandAction::Save:
        return SaveEntry(state, request);
    case CommandAction::Sort:
        return SortNow(state, request);
    case CommandAction::Check:
        return CheckNow(state, request);
    default:
        return RemoveEntry(state, request);
    }
}
