/*
** The command-line options. The fields of --save and --sort are handed to the
** validation exactly as the Sort Parameter dialog's fields would be (by
** control identifier), and a valid set reaches the same pack and save
** operations as the dialog's Validate, so a set made here and one made in the
** window are the same bytes. Listing and the check before a removal read the
** entries with the batch run's own loader, so a damaged file gets the batch
** run's messages.
*/
#include "app/command_line.h"

#include "app/batch_run.h"
#include "app/parameter_messages.h"
#include "app/process_state.h"
#include "app/progress_display.h"
#include "app/sort_request.h"
#include "app/startup.h"
#include "app/validation.h"
#include "common/error_text.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "common/version.h"
#include "params/parameter_files.h"
#include "params/regular_file.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/view.h"
#include "resources/ids.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

const char VersionText[] = "Tovel " TOVEL_VERSION;

const char UsageText[] =
    "Usage: tovel                 open the window (needs a display)\n"
    "       tovel ENTRY           run the saved sort ENTRY (for example sales_b) with its report\n"
    "       tovel --save  FIELDS  validate FIELDS and save them as a new entry; prints its "
    "identifier\n"
    "       tovel --sort  FIELDS  validate FIELDS and sort at once, saving nothing\n"
    "       tovel --list [FILE.spt ...]\n"
    "                             list the saved entries (of every .spt file here by default)\n"
    "       tovel --remove ENTRY  remove a saved entry\n"
    "       tovel --help | -h     show this help\n"
    "       tovel --version       show the version\n"
    "\n"
    "FIELDS, as in the Sort Parameter dialog:\n"
    "  --input FILE              the file to sort (never changed)\n"
    "  --output FILE             the sorted file; when left out, the input name with the output\n"
    "                            name identifier (Srt) before its extension\n"
    "  --record-length N|variable\n"
    "                            bytes per record (1 to " TOVEL_DIGITS_OF(TOVEL_MAX_RECORD_LENGTH) "), or variable for text lines\n"
    "  --key POS,LEN[,TYPE[,SEQ]]\n"
    "                            a sort key, up to six in order: 1-based position, length,\n"
    "                            type c a i u f (default c), sequence a or d (default a)\n"
    "  --statistics              write the report SortStat.txt\n"
    "  --title K=TEXT            the title of key K (1 to " TOVEL_DIGITS_OF(TOVEL_MAX_KEYS) ", at most " TOVEL_DIGITS_OF(
        TOVEL_MAX_KEY_TITLE_LENGTH) " characters)\n"
    "\n"
    "Parameter files (*.spt) and Tovel.ini are kept in the current directory.\n"
    "Exit codes: 0 done, 1 invalid fields or a failed sort, save or file, 2 bad usage.\n"
    "See tovel(1) for more.\n";

bool IsOptionArgument(const char *argument) {
    return argument != nullptr && argument[0] == '-';
}

namespace {


enum class Mode { None, Help, Version, List, Save, Sort, Remove };

struct KeyFields {
    std::string Position, Length, Type, Sequence;
};

/* Everything the options said. */
struct Request {
    Mode Action = Mode::None;
    std::string ActionName;
    std::vector<std::string> Operands; /* --list files, --remove identifier */
    bool HaveInput = false, HaveOutput = false, HaveRecordLength = false;
    std::string Input, Output, RecordLength;
    std::vector<KeyFields> Keys;
    bool Statistics = false;
    bool TitleSet[MaxKeys] = {};
    std::string Titles[MaxKeys];
    /* The first field option given, to refuse it where it means nothing. */
    std::string FirstFieldOption;
};

/* One line on standard error naming the problem and pointing to the help. */
int BadUsage(const std::string &problem) {
    fprintf(stderr, "tovel: %s (see tovel --help)\n", problem.c_str());
    return ExitBadUsage;
}

/* Split text at its commas. */
std::vector<std::string> SplitAtCommas(const std::string &text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            return parts;
        start = comma + 1;
    }
}

/* Take one field option and its value into request. Returns 0, or the exit
** code of a malformed value (the message already written). */
int TakeFieldOption(Request &request, const std::string &name, const std::string &value) {
    if (request.FirstFieldOption.empty())
        request.FirstFieldOption = name;
    if (name == "--input" || name == "--output" || name == "--record-length") {
        bool &have = name == "--input"    ? request.HaveInput
                     : name == "--output" ? request.HaveOutput
                                          : request.HaveRecordLength;
        std::string &field = name == "--input"    ? request.Input
                             : name == "--output" ? request.Output
                                                  : request.RecordLength;
        if (have)
            return BadUsage("option '" + name + "' is given more than once");
        have = true;
        field = value;
        return 0;
    }
    if (name == "--key") {
        std::vector<std::string> parts = SplitAtCommas(value);
        if (parts.size() < 2 || parts.size() > 4)
            return BadUsage("malformed key '" + value + "': POS,LEN[,TYPE[,SEQ]] expected");
        if (request.Keys.size() == MaxKeys)
            return BadUsage("more than six keys");
        parts.resize(4);
        request.Keys.push_back({parts[0], parts[1], parts[2], parts[3]});
        return 0;
    }
    /* --title K=TEXT */
    if (value.size() < 3 || value[0] < '1' || value[0] > '0' + MaxKeys || value[1] != '=')
        return BadUsage("malformed title '" + value + "': K=TEXT with K from 1 to 6 expected");
    std::string text = value.substr(2);
    if (text.size() > (size_t)MaxKeyTitleLength)
        return BadUsage("title '" + text + "' is longer than " +
                        std::to_string(MaxKeyTitleLength) + " characters");
    int k = value[0] - '1';
    if (request.TitleSet[k])
        return BadUsage("a title for key " + value.substr(0, 1) + " is given more than once");
    request.TitleSet[k] = true;
    request.Titles[k] = text;
    return 0;
}

/* Read the arguments into request. Returns -1 when they make sense, else the
** exit code (message written). */
int ParseArguments(int argc, char **argv, Request &request) {
    static const struct {
        const char *Name;
        Mode Action;
    } actions[] = {{"--help", Mode::Help},    {"-h", Mode::Help},     {"--version", Mode::Version},
                   {"--list", Mode::List},    {"--save", Mode::Save}, {"--sort", Mode::Sort},
                   {"--remove", Mode::Remove}};
    static const char *const fieldOptions[] = {"--input", "--output", "--record-length", "--key",
                                               "--title"};
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || argument == "-") {
            request.Operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = argument, value;
        bool inlineValue = false;
        size_t equals = argument.find('=');
        if (argument.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
            inlineValue = true;
        }

        bool isAction = false;
        for (const auto &action : actions) {
            if (name != action.Name)
                continue;
            isAction = true;
            if (inlineValue)
                return BadUsage("option '" + name + "' takes no value");
            if (action.Action == Mode::Help) {
                request.Action = Mode::Help; /* help wins over everything else */
                return -1;
            }
            if (request.Action != Mode::None && request.Action != action.Action)
                return BadUsage("options '" + request.ActionName + "' and '" + name +
                                "' cannot be combined");
            request.Action = action.Action;
            request.ActionName = name;
        }
        if (isAction)
            continue;

        if (name == "--statistics") {
            if (inlineValue)
                return BadUsage("option '--statistics' takes no value");
            if (request.FirstFieldOption.empty())
                request.FirstFieldOption = name;
            request.Statistics = true;
            continue;
        }
        bool isField = false;
        for (const char *field : fieldOptions)
            isField = isField || name == field;
        if (!isField)
            return BadUsage("unknown option '" + name + "'");
        if (!inlineValue) {
            if (i + 1 >= argc)
                return BadUsage("option '" + name + "' needs a value");
            value = argv[++i];
        }
        int taken = TakeFieldOption(request, name, value);
        if (taken != 0)
            return taken;
    }
    /* Help was handled above; everything else needs its check here. */
    switch (request.Action) {
    case Mode::None:
        return BadUsage("no action given: --save, --sort, --list, --remove, --help or --version");
    case Mode::Version:
    case Mode::List:
    case Mode::Remove:
        if (!request.FirstFieldOption.empty())
            return BadUsage("option '" + request.FirstFieldOption +
                            "' belongs with --save or --sort");
        if (request.Action == Mode::Version && !request.Operands.empty())
            return BadUsage("unexpected argument '" + request.Operands[0] + "'");
        if (request.Action == Mode::Remove && request.Operands.size() != 1)
            return BadUsage("--remove needs exactly one entry identifier");
        return -1;
    default:
        if (!request.Operands.empty())
            return BadUsage("unexpected argument '" + request.Operands[0] + "'");
        if (!request.HaveInput)
            return BadUsage(request.ActionName + " needs --input FILE");
        if (!request.HaveRecordLength)
            return BadUsage(request.ActionName + " needs --record-length N|variable");
        if (request.Keys.empty())
            return BadUsage(request.ActionName + " needs at least one --key POS,LEN[,TYPE[,SEQ]]");
        return -1;
    }
}

/* ---- Start-up ------------------------------------------------------------- */

/* What start-up does before it would open a window, minus the preload of the
** last-used set: a set defined here starts from an empty staging record with
** the default key titles, as the dialog's does when user parameter files are
** on. Message boxes of the parameter-file operations go to standard error. */
int PrepareRun(void) {
    UseView(ViewKind::Console);
    ResetProcessState();
    ActiveDelimiterKind = DelimitBothCrLf;
    ClearParameters();
    if (ReadStartDirectory() != 0)
        return 1;
    LoadSettings();
    SetDefaultKeyTitles();
    return 0;
}

/* Write ErrorText to standard error, ended by a line feed. */
void ShowErrorText(void) {
    size_t length = strnlen(ErrorText, sizeof ErrorText);
    fwrite(ErrorText, 1, length, stderr);
    if (length == 0 || ErrorText[length - 1] != '\n')
        fputc('\n', stderr);
}

/* ---- Listing -------------------------------------------------------------- */

/* The length of the well-formed UTF-8 sequence at text[0] (at most size
** bytes, a NUL ends it) whose character may stand on a terminal as it is, or 0:
** for a stray, cut, overlong or surrogate sequence, and for the characters
** that steer a terminal or the direction of text (C1 controls, the line and
** paragraph separators, the bidirectional marks, embeddings, overrides and
** isolates). */
size_t SafeUtf8Length(const unsigned char *text, size_t size) {
    unsigned char lead = text[0];
    size_t length;
    uint32_t point;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        point = lead & 0x07;
    } else {
        return 0;
    }
    if (length > size)
        return 0;
    for (size_t i = 1; i < length; i++) {
        if ((text[i] & 0xc0) != 0x80)
            return 0;
        point = point << 6 | (text[i] & 0x3f);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff))
        return 0;
    if (point <= 0x9f || point == 0x200e || point == 0x200f || point == 0x2028 || point == 0x2029 ||
        (point >= 0x202a && point <= 0x202e) || (point >= 0x2066 && point <= 0x2069))
        return 0;
    return length;
}

/* text as it may safely stand on a terminal: well-formed UTF-8 as it is,
** control bytes, the characters that steer a terminal and the bytes of
** anything that is not UTF-8 as \xNN; with quoted, also '"' and '\'
** escaped. */
std::string Printable(const char *text, size_t size, bool quoted) {
    std::string out;
    size_t end = strnlen(text, size);
    for (size_t i = 0; i < end; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c > 0x7f) {
            size_t length = SafeUtf8Length((const unsigned char *)text + i, end - i);
            if (length > 0) {
                out.append(text + i, length);
                i += length - 1;
                continue;
            }
        }
        if (c < 0x20 || c > 0x7e) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            if (quoted && (c == '"' || c == '\\'))
                out += '\\';
            out += (char)c;
        }
    }
    return out;
}

std::string LetterText(char letter) {
    return letter == '\0' ? std::string() : Printable(&letter, 1, false);
}

/* One readable line for the entry that is now in the staging record. */
void PrintEntryLine(const char *identifier) {
    const SortParameterRecord &e = StagingRecord;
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

/* The batch run's message for a failed load of an entry of fileName. */
void ShowLoadFailure(const std::string &fileName, int code) {
    const char *reason = code == 2   ? "\n\n Corrupted SPT File!\n"
                         : code == 3 ? "\n\n Could Not Open SPT File!\n"
                                     : "\n\n Invalid Sort Parameter Table pointer!\n";
    fputs(fileName.c_str(), stderr);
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

/* List every entry of one parameter file. Returns 0, or 1 when the file is
** missing or damaged (message written). */
int ListFile(const std::string &fileName) {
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
        ShowLoadFailure(fileName, 3);
        return 1;
    }
    int32_t count = 0;
    bool empty = fseeko(file, 0, SEEK_END) == 0 && ftello(file) == 0;
    bool counted = ReadEntryCount(file, &count) == 0;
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
                    fileName.c_str());
            return 1;
        }
        SetBatchArgument(identifier);
        if (LoadBatchEntry() != 0) {
            ShowLoadFailure(fileName, BatchErrorCode);
            return 1;
        }
        PrintEntryLine(identifier);
    }
    return 0;
}

int ListEntries(const Request &request) {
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
        if (ListFile(file) != 0)
            result = ExitFailed;
    }
    fflush(stdout);
    return result;
}

/* ---- Fields, saving and sorting ------------------------------------------ */

/* The default output name that the dialog's Browse makes: the input path with
** the output name identifier before the one dot of its file name. Returns
** false when the input's file name does not hold exactly one dot. */
bool DefaultOutputName(const std::string &input, std::string &output) {
    std::vector<char> made(input.size() + OutputNameIdentifierSize + 1);
    if (!MakeDefaultOutputName(input.c_str(), made.data(), made.size()))
        return false;
    output = made.data();
    return true;
}

/* Fill the dialog's fields from the request and the key titles into the
** staging record, then validate. Returns 0 when valid, else the exit code
** (messages written). */
int ValidateRequest(const Request &request) {
    TableFields fields;
    fields.Set(IDC_INPUT_FILE, request.Input);
    std::string output = request.Output;
    if (!request.HaveOutput && !DefaultOutputName(request.Input, output)) {
        fputs("Bad Input File Name\n", stderr);
        fputs("tovel: the default output name needs exactly one dot in the input's file name; name the "
              "output with --output FILE\n",
              stderr);
        return ExitFailed;
    }
    fields.Set(IDC_OUTPUT_FILE, output);
    fields.Set(IDC_RECORD_LENGTH, request.RecordLength);
    for (size_t k = 0; k < request.Keys.size(); k++) {
        fields.Set(IDC_KEY_POSITION(k), request.Keys[k].Position);
        fields.Set(IDC_KEY_LENGTH(k), request.Keys[k].Length);
        fields.Set(IDC_KEY_TYPE(k), request.Keys[k].Type);
        fields.Set(IDC_KEY_SEQUENCE(k), request.Keys[k].Sequence);
    }
    if (request.Statistics)
        fields.Tick(IDC_STATISTICS);
    /* As the dialog's title editor stores a title: the slot zero-filled, then
    ** the text. */
    for (int k = 0; k < MaxKeys; k++) {
        if (!request.TitleSet[k])
            continue;
        memset(StagingRecord.KeyTitles[k], 0, sizeof StagingRecord.KeyTitles[k]);
        memcpy(StagingRecord.KeyTitles[k], request.Titles[k].data(), request.Titles[k].size());
    }
    if (ValidateSortParameters(fields) != 0) {
        ShowErrorText();
        return ExitFailed;
    }
    return 0;
}

int SaveEntry(const Request &request) {
    int invalid = ValidateRequest(request);
    if (invalid != 0)
        return invalid;
    /* The dialog's save: pack, then the user entry and "spt.spt". A set saved
    ** here is always kept as a user entry, which is what gives it a name,
    ** whatever the preference says. */
    PackParameters();
    UserEntrySaved saved = SaveUserEntry();
    ShowUserEntrySaved(nullptr, saved);
    bool lastUsedWritten = SaveLastUsedEntry();
    if (!lastUsedWritten)
        MessageBoxA(nullptr, CouldNotOpenSptText, WarningTitle, MB_OK);

    std::string identifier;
    if (saved.Result == UserEntrySave::Added || saved.Result == UserEntrySave::Replaced)
        identifier = saved.Identifier;
    /* A set whose input is named spt.* went into "spt.spt", which the
    ** last-used save has just made its one entry again. */
    if (identifier.compare(0, 4, "spt_") == 0 && identifier.size() == 5)
        identifier = lastUsedWritten ? "spt_a" : "";
    if (identifier.empty()) {
        fprintf(stderr, "tovel: the parameter set could not be saved in %s\n", StartDirectory);
        return ExitFailed;
    }
    printf("%s\n", identifier.c_str());
    fflush(stdout);
    return ExitDone;
}

/* LastDirectory := the input path up to, not including, its last "/" (the
** root directory when that is the only one), empty without a "/": the report
** is written next to the input. */
void SetReportDirectory(void) {
    memset(LastDirectory, 0, sizeof LastDirectory);
    const char *slash = strrchr(CurrentParameters.InputPath, '/');
    if (slash == nullptr)
        return;
    size_t length = (size_t)(slash - CurrentParameters.InputPath);
    CopyText(LastDirectory, sizeof LastDirectory, CurrentParameters.InputPath,
             length == 0 ? 1 : length);
}

int SortNow(const Request &request) {
    int invalid = ValidateRequest(request);
    if (invalid != 0)
        return invalid;
    PackParameters();
    if (CurrentParameters.StatisticsOn == 1)
        SetReportDirectory();
    ClearErrorText();
    BatchErrorCode = 0;
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    int result = RunStagedSort(ProgressDisplaySink(), nullptr) == SortStatus::Sorted ? 0 : 1;
    EndProgressDisplay();
    if (result != 0) {
        ShowErrorText();
        return ExitFailed;
    }
    if (BatchErrorCode == ReportNotWrittenCode)
        WarnReportNotWritten();
    return ExitDone;
}

/* ---- Removing ------------------------------------------------------------- */

int RemoveEntry(const Request &request) {
    const std::string &identifier = request.Operands[0];
    if (identifier.empty()) {
        fputs("NO File Selected for Removal!\n", stderr);
        return ExitFailed;
    }
    char fileName[ParameterFileNameSize];
    int index = 0;
    int split = SplitIdentifier(identifier.c_str(), fileName, &index);
    /* "spt.spt" belongs to the program, by whatever path it is named. */
    std::string file = fileName;
    size_t slash = file.rfind('/');
    if (identifier == "spt_a" ||
        file.substr(slash == std::string::npos ? 0 : slash + 1) == "spt.spt") {
        fputs("Cannot Remove Program Owned File!\n", stderr);
        return ExitFailed;
    }
    if (split == 2 || identifier.size() > (size_t)BatchArgumentLength) {
        fprintf(stderr, "tovel: the entry identifier '%s' is too long\n",
                Printable(identifier.c_str(), identifier.size(), false).c_str());
        return ExitFailed;
    }
    /* Only an entry that a batch run could load is removed. */
    SetBatchArgument(identifier.c_str());
    if (LoadBatchEntry() != 0) {
        if (BatchErrorCode == 1) {
            fputs(identifier.c_str(), stderr);
            fputs("\n\n Invalid Command Line Parameter! (Bad File Name?)\n", stderr);
        } else {
            ShowLoadFailure(file, BatchErrorCode);
        }
        return ExitFailed;
    }

    FILE *before = OpenRegularFile(fileName, "rb");
    int32_t count = 0;
    int32_t present = 0;
    if (before != nullptr) {
        if (ReadEntryCount(before, &count) == 0)
            present = std::min(count, WholeEntriesPresent(before));
        fclose(before);
    }
    RemoveSavedEntry(identifier.c_str());

    /* The entry is gone when the file is, or when its count went down. */
    FILE *after = OpenRegularFile(fileName, "rb");
    int32_t left = 0;
    bool removed =
        after == nullptr ? present == 1 : ReadEntryCount(after, &left) == 0 && left == present - 1;
    if (after != nullptr)
        fclose(after);
    if (!removed) {
        fprintf(stderr, "tovel: %s could not be removed from %s\n", identifier.c_str(), fileName);
        return ExitFailed;
    }
    printf("removed %s\n", identifier.c_str());
    if (present == 1) {
        printf("%s held no other entry and is deleted\n", fileName);
    } else if (index != present - 1) {
        /* The last entry took the removed one's place, and its name. */
        std::string moved = identifier.substr(0, identifier.rfind('_') + 1);
        moved += EntryLetter(present - 1);
        printf("%s is now %s\n", moved.c_str(), identifier.c_str());
    }
    fflush(stdout);
    return ExitDone;
}

} // namespace

int RunCommandLine(int argc, char **argv) {
    Request request;
    int parsed = ParseArguments(argc, argv, request);
    if (parsed >= 0)
        return parsed;
    switch (request.Action) {
    case Mode::Help:
        fputs(UsageText, stdout);
        return fflush(stdout) == 0 && !ferror(stdout) ? ExitDone : ExitFailed;
    case Mode::Version:
        printf("%s\n", VersionText);
        return fflush(stdout) == 0 && !ferror(stdout) ? ExitDone : ExitFailed;
    default:
        break;
    }
    if (PrepareRun() != 0)
        return ExitFailed;
    int result;
    switch (request.Action) {
    case Mode::List:
        result = ListEntries(request);
        break;
    case Mode::Save:
        result = SaveEntry(request);
        break;
    case Mode::Sort:
        result = SortNow(request);
        break;
    default:
        result = RemoveEntry(request);
        break;
    }
    /* A script must not take a listing or an identifier that never arrived
    ** for a whole one. */
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("tovel: could not write to standard output\n", stderr);
        return ExitFailed;
    }
    return result;
}

int RunBatchShowingProgress(void) {
    BeginProgressDisplay(STDERR_FILENO, ProgressDelayFromEnvironment(), nullptr);
    int result = RunBatch();
    EndProgressDisplay();
    return result;
}
