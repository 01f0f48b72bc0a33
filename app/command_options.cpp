/*
** ParseArguments: getopt_long reads the options in the order given (operands
** in their place, so nothing is moved about), and every problem is told in
** one line that names the option as the user wrote it. getopt's own messages
** are off; an abbreviated option name is refused, so that a script that
** works today cannot change meaning when an option is added.
*/
#include "app/command_options.h"

#include "app/sort_request.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <getopt.h>

namespace {

/* One line on standard error naming the problem and pointing to the help. */
ParseResult BadUsage(const std::string &problem) {
    fprintf(stderr, "tovel: %s (see tovel --help)\n", problem.c_str());
    return ParseResult::BadUsage;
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

/* ---- Keys by field and type n ------------------------------------------ */

bool IsCount(const std::string &text) {
    return !text.empty() && text.size() <= 9 &&
           text.find_first_not_of("0123456789") == std::string::npos && std::stoi(text) >= 1;
}

/* A --key in one of the shell's own forms: F.C,LEN[,TYPE[,SEQ]] (a field of
** a text line), F[,,TYPE[,SEQ]] (a whole field) or any key of type n. It is
** handed to the validation as the dialog's key of type a (a whole field with
** its length settled later), and what it adds goes into KeyForms. False when
** value is the dialog's own form, left to the caller. */
bool TakeShellKey(CommandRequest &request, const std::string &value, ParseResult &result) {
    std::vector<std::string> parts = SplitAtCommas(value);
    const bool dotted = parts[0].find('.') != std::string::npos;
    const bool whole = !dotted && (parts.size() == 1 || (parts.size() >= 2 && parts[1].empty()));
    const bool numeric = parts.size() >= 3 && (parts[2] == "n" || parts[2] == "N");
    if (!dotted && !whole && !numeric)
        return false;
    result = ParseResult::BadUsage;
    if (parts.size() > 4) {
        BadUsage("malformed key '" + value + "': F.C,LEN[,TYPE[,SEQ]] or F[,,TYPE[,SEQ]] expected");
        return true;
    }
    if (request.Keys.size() == MaxKeys) {
        BadUsage("more than six keys");
        return true;
    }
    parts.resize(4);
    ShellKeyForm form;
    form.Numeric = numeric;
    std::string position = parts[0], length = parts[1];
    if (dotted || whole) {
        const size_t dot = parts[0].find('.');
        const std::string field = parts[0].substr(0, dot);
        position = dotted ? parts[0].substr(dot + 1) : "1";
        if (!IsCount(field) || (dotted && (!IsCount(position) || !IsCount(length)))) {
            BadUsage("malformed key '" + value +
                     "': F.C,LEN[,TYPE[,SEQ]] or F[,,TYPE[,SEQ]] expected, F, C and LEN from 1");
            return true;
        }
        form.Field = std::stoi(field);
        form.Start = std::stoi(position);
        form.WholeField = whole;
    }
    const std::string &type = parts[2];
    if (!numeric && !type.empty() && type != "c" && type != "C" && type != "a" && type != "A") {
        BadUsage("key '" + value + "': a field of a line has type c, a or n");
        return true;
    }
    if (request.FirstShellKeyOption.empty())
        request.FirstShellKeyOption = "the key '" + value + "'";
    request.KeyForms.resize(request.Keys.size());
    request.KeyForms.push_back(form);
    request.Keys.push_back({position, length, numeric ? "a" : type, parts[3]});
    result = ParseResult::Ready;
    return true;
}

/* The validation checks every key as one at a byte position, where keys
** may not overlap: a field key is handed to it at a place of its own, after
** every byte key (its own start is in its form). */
void PlaceFieldKeysApart(CommandRequest &request) {
    int64_t after = 1;
    for (size_t k = 0; k < request.Keys.size(); k++)
        if (request.KeyForms[k].Field == 0 && IsCount(request.Keys[k].Position) &&
            IsCount(request.Keys[k].Length))
            after = std::max<int64_t>(after, std::stoll(request.Keys[k].Position) +
                                                 std::stoll(request.Keys[k].Length));
    for (size_t k = 0; k < request.Keys.size(); k++) {
        if (request.KeyForms[k].Field == 0)
            continue;
        request.Keys[k].Position = std::to_string(after);
        after += std::stoll(request.Keys[k].Length);
    }
}

/* A whole field key takes what the keys' length limit leaves (shared by
** every whole field key): a line's key is shorter than
** VariableKeyTotalLimit bytes. */
ParseResult SettleShellKeys(CommandRequest &request) {
    request.KeyForms.resize(request.Keys.size());
    int64_t given = 0;
    int wholes = 0;
    for (size_t k = 0; k < request.Keys.size(); k++) {
        if (request.KeyForms[k].WholeField)
            wholes++;
        else if (IsCount(request.Keys[k].Length))
            given += std::stoi(request.Keys[k].Length);
    }
    if (wholes == 0) {
        PlaceFieldKeysApart(request);
        return ParseResult::Ready;
    }
    const int64_t each = (VariableKeyTotalLimit - 1 - given) / wholes;
    if (each < 1)
        return BadUsage("no room is left for a whole field key: the keys together take fewer "
                        "than " +
                        std::to_string(VariableKeyTotalLimit) +
                        " bytes; give the field a length, F.C,LEN");
    for (size_t k = 0; k < request.Keys.size(); k++)
        if (request.KeyForms[k].WholeField)
            request.Keys[k].Length = std::to_string(each);
    PlaceFieldKeysApart(request);
    return ParseResult::Ready;
}

/* A separator or thousands byte: one byte, or \t, or \0. */
bool TakeSeparatorByte(const std::string &value, int *byte) {
    if (value == "\\t")
        *byte = '\t';
    else if (value == "\\0")
        *byte = 0;
    else if (value.size() == 1)
        *byte = (unsigned char)value[0];
    else
        return false;
    return true;
}

/* Take --field-separator (-t), --csv, --thousands, --reverse (-r) or
** --zero-terminated (-z) into request. */
ParseResult TakeShellKeyOption(CommandRequest &request, const std::string &name, int code,
                               const char *value);

/* Take one field option and its value into request. */
ParseResult TakeFieldOption(CommandRequest &request, const std::string &name,
                            const std::string &value) {
    if (request.FirstFieldOption.empty())
        request.FirstFieldOption = name;
    if (name == "--input" || name == "--output" || name == "--record-length") {
        bool &have = name == "--input"    ? request.HaveInput
                     : name == "--output" ? request.HaveOutput
                                          : request.HaveRecordLength;
        std::string &field = name == "--input"    ? request.Input
                             : name == "--output" ? request.Output
                                                  : request.RecordLength;
        /* Several inputs are sorted (or merged) together. */
        if (have && name == "--input") {
            request.MoreInputs.push_back(value);
            return ParseResult::Ready;
        }
        if (have)
            return BadUsage("option '" + name + "' is given more than once");
        have = true;
        field = value;
        return ParseResult::Ready;
    }
    if (name == "--key") {
        ParseResult shellKey;
        if (TakeShellKey(request, value, shellKey))
            return shellKey;
        std::vector<std::string> parts = SplitAtCommas(value);
        if (parts.size() < 2 || parts.size() > 4)
            return BadUsage("malformed key '" + value + "': POS,LEN[,TYPE[,SEQ]] expected");
        if (request.Keys.size() == MaxKeys)
            return BadUsage("more than six keys");
        parts.resize(4);
        request.Keys.push_back({parts[0], parts[1], parts[2], parts[3]});
        return ParseResult::Ready;
    }
    /* --title K=TEXT */
    if (value.size() < 3 || value[0] < '1' || value[0] > '0' + MaxKeys || value[1] != '=')
        return BadUsage("malformed title '" + value + "': K=TEXT with K from 1 to 6 expected");
    std::string text = value.substr(2);
    if (text.size() > (size_t)MaxKeyTitleLength)
        return BadUsage("title '" + text + "' is longer than " + std::to_string(MaxKeyTitleLength) +
                        " characters");
    int k = value[0] - '1';
    if (request.TitleSet[k])
        return BadUsage("a title for key " + value.substr(0, 1) + " is given more than once");
    request.TitleSet[k] = true;
    request.Titles[k] = text;
    return ParseResult::Ready;
}

/* The values getopt_long returns for the long options. */
enum OptionCode {
    OptHelp = 'h',
    OptVersion = 0x100,
    OptList,
    OptSave,
    OptSort,
    OptRemove,
    OptStatistics,
    OptInput,
    OptOutput,
    OptRecordLength,
    OptKey,
    OptTitle,
    OptMemory,
    OptTemporaryDirectory,
    OptTemporaryShort = 'T',
    OptKeepEmptyLines = 0x200,
    /* The order modes; their short forms are those other sort tools use. */
    OptStable = 's',
    OptUnique = 'u',
    OptCheck = 'c',
    OptMerge = 'm',
    /* Keys by field, numbers, order and line ends. */
    OptFieldSeparator = 't',
    OptReverse = 'r',
    OptZeroTerminated = 'z',
    OptCsv = 0x300,
    OptThousands,
    OptHeader,
};

const struct option LongOptions[] = {
    {"help", no_argument, nullptr, OptHelp},
    {"version", no_argument, nullptr, OptVersion},
    {"list", no_argument, nullptr, OptList},
    {"save", no_argument, nullptr, OptSave},
    {"sort", no_argument, nullptr, OptSort},
    {"remove", no_argument, nullptr, OptRemove},
    {"statistics", no_argument, nullptr, OptStatistics},
    {"input", required_argument, nullptr, OptInput},
    {"output", required_argument, nullptr, OptOutput},
    {"record-length", required_argument, nullptr, OptRecordLength},
    {"key", required_argument, nullptr, OptKey},
    {"title", required_argument, nullptr, OptTitle},
    {"memory", required_argument, nullptr, OptMemory},
    {"temporary-directory", required_argument, nullptr, OptTemporaryDirectory},
    {"keep-empty-lines", no_argument, nullptr, OptKeepEmptyLines},
    {"stable", no_argument, nullptr, OptStable},
    {"unique", no_argument, nullptr, OptUnique},
    {"check", no_argument, nullptr, OptCheck},
    {"merge", no_argument, nullptr, OptMerge},
    {"field-separator", required_argument, nullptr, OptFieldSeparator},
    {"csv", no_argument, nullptr, OptCsv},
    {"thousands", required_argument, nullptr, OptThousands},
    {"header", required_argument, nullptr, OptHeader},
    {"reverse", no_argument, nullptr, OptReverse},
    {"zero-terminated", no_argument, nullptr, OptZeroTerminated},
    {nullptr, 0, nullptr, 0},
};

/* The option's name as written: a long option up to its "=", a short one
** whole. */
std::string WrittenName(const char *argument) {
    std::string text = argument;
    if (text.compare(0, 2, "--") == 0) {
        size_t equals = text.find('=');
        if (equals != std::string::npos)
            text.resize(equals);
    }
    return text;
}

/* The long option whose whole name is written, or null. */
const struct option *LongOptionNamed(const std::string &written) {
    if (written.compare(0, 2, "--") != 0)
        return nullptr;
    for (const struct option *o = LongOptions; o->name != nullptr; o++)
        if (written.compare(2, std::string::npos, o->name) == 0)
            return o;
    return nullptr;
}

CommandAction ActionOf(int code) {
    switch (code) {
    case OptHelp:
        return CommandAction::Help;
    case OptVersion:
        return CommandAction::Version;
    case OptList:
        return CommandAction::List;
    case OptSave:
        return CommandAction::Save;
    case OptSort:
        return CommandAction::Sort;
    case OptRemove:
        return CommandAction::Remove;
    case OptCheck:
        return CommandAction::Check;
    }
    return CommandAction::None;
}

/* Take --memory or --temporary-directory (-T) and its value into request. */
ParseResult TakeResourceOption(CommandRequest &request, const std::string &name, int code,
                               const std::string &value) {
    if (request.FirstResourceOption.empty())
        request.FirstResourceOption = name;
    if (code == OptMemory) {
        if (request.HaveMemory)
            return BadUsage("option '" + name + "' is given more than once");
        if (!ParseMemoryOption(value.c_str(), &request.Memory))
            return BadUsage("invalid memory size '" + value +
                            "': a number, with K, M, G, T or % of the memory");
        request.HaveMemory = true;
        return ParseResult::Ready;
    }
    if (request.HaveTemporaryDirectory)
        return BadUsage("option '" + name + "' is given more than once");
    if (value.empty())
        return BadUsage("option '" + name + "' needs a directory");
    request.HaveTemporaryDirectory = true;
    request.TemporaryDirectory = value;
    return ParseResult::Ready;
}

/* The actions a field option means something to: --keep-empty-lines is
** --sort's alone, since a saved entry holds what the window can. */
std::string FieldOptionHome(const std::string &option) {
    return option == "--keep-empty-lines" ? "--sort" : "--save or --sort";
}

/* A request without an action: a saved entry to run, with the resource
** options given before or after it, or the window ("tovel --"). Any other
** word beside the entry is refused by name, so that nothing typed is
** silently left out of the run. */
ParseResult CheckEntryRequest(CommandRequest &request) {
    if (request.Operands.size() > 1)
        return BadUsage("unexpected argument '" + request.Operands[1] + "' after the entry '" +
                        request.Operands[0] + "'");
    if (!request.FirstFieldOption.empty()) {
        if (request.Operands.empty())
            return BadUsage(
                "no action given: --save, --sort, --list, --remove, --help or --version");
        return BadUsage("option '" + request.FirstFieldOption + "' belongs with " +
                        FieldOptionHome(request.FirstFieldOption) + ", not with a saved entry");
    }
    if (request.Operands.empty()) {
        if (!request.FirstResourceOption.empty())
            return BadUsage("option '" + request.FirstResourceOption +
                            "' belongs with --sort or with the identifier of a saved entry");
        request.Action = CommandAction::Window;
        return ParseResult::Ready;
    }
    request.Action = CommandAction::RunEntry;
    return ParseResult::Ready;
}

/* ---- The order modes ---------------------------------------------------- */

/* Whether the order modes and several inputs make sense for the action:
** they are the shell's own (a saved entry holds what the window can), and
** --check reads one input and writes nothing. */
ParseResult CheckModeRequest(const CommandRequest &request) {
    const std::string &mode = request.FirstModeOption;
    switch (request.Action) {
    case CommandAction::Sort:
        return ParseResult::Ready;
    case CommandAction::Check:
        if (request.HaveOutput)
            return BadUsage("--check writes no output: leave out --output");
        if (request.Statistics)
            return BadUsage("--check writes no report: leave out --statistics");
        if (!request.MoreInputs.empty())
            return BadUsage("--check takes one --input");
        if (request.Merge || request.Stable)
            return BadUsage(std::string("option '") + (request.Merge ? "--merge" : "--stable") +
                            "' belongs with --sort, not with --check");
        return ParseResult::Ready;
    case CommandAction::Help:
        return ParseResult::Ready;
    default:
        if (!request.MoreInputs.empty())
            return BadUsage(
                "option '--input' is given more than once: several inputs work with --sort");
        if (!mode.empty())
            return BadUsage(
                "option '" + mode + "' belongs with --sort" +
                (request.Unique && !request.Stable && !request.Merge ? " or --check" : ""));
        return ParseResult::Ready;
    }
}

/* Whether the request as read makes sense for its action. */
ParseResult CheckRequest(CommandRequest &request) {
    if (request.Action != CommandAction::None && CheckModeRequest(request) != ParseResult::Ready)
        return ParseResult::BadUsage;
    if (request.Action == CommandAction::None) {
        if (!request.FirstModeOption.empty() || !request.MoreInputs.empty()) {
            CommandRequest asEntry = request;
            asEntry.Action = CommandAction::RunEntry;
            if (request.Operands.empty())
                return BadUsage("no action given: --sort or --check");
            return CheckModeRequest(asEntry);
        }
        return CheckEntryRequest(request);
    }
    /* The resources of a sort mean something to --sort and to a saved entry
    ** run from here, to nothing else. */
    if (!request.FirstResourceOption.empty() && request.Action != CommandAction::Help &&
        request.Action != CommandAction::Sort)
        return BadUsage("option '" + request.FirstResourceOption +
                        "' belongs with --sort or with the identifier of a saved entry");
    switch (request.Action) {
    case CommandAction::Help:
        return ParseResult::Ready;
    case CommandAction::Version:
    case CommandAction::List:
    case CommandAction::Remove:
        if (!request.FirstFieldOption.empty())
            return BadUsage("option '" + request.FirstFieldOption + "' belongs with " +
                            FieldOptionHome(request.FirstFieldOption));
        if (request.Action == CommandAction::Version && !request.Operands.empty())
            return BadUsage("unexpected argument '" + request.Operands[0] + "'");
        if (request.Action == CommandAction::Remove && request.Operands.size() != 1)
            return BadUsage("--remove needs exactly one entry identifier");
        return ParseResult::Ready;
    default:
        if (!request.Operands.empty())
            return BadUsage("unexpected argument '" + request.Operands[0] + "'");
        if (!request.HaveInput)
            return BadUsage(request.ActionName + " needs --input FILE");
        if (!request.HaveRecordLength)
            return BadUsage(request.ActionName + " needs --record-length N|variable");
        if (request.Keys.empty())
            return BadUsage(request.ActionName + " needs at least one --key POS,LEN[,TYPE[,SEQ]]");
        return ParseResult::Ready;
    }
}

ParseResult TakeShellKeyOption(CommandRequest &request, const std::string &name, int code,
                               const char *value) {
    if (request.FirstShellKeyOption.empty())
        request.FirstShellKeyOption = "option '" + name + "'";
    switch (code) {
    case OptFieldSeparator:
    case OptThousands: {
        int &byte = code == OptThousands ? request.Thousands : request.Separator;
        if (byte >= 0)
            return BadUsage("option '" + name + "' is given more than once");
        if (!TakeSeparatorByte(value, &byte))
            return BadUsage("option '" + name + "' takes one byte, \\t or \\0, not '" +
                            std::string(value) + "'");
        return ParseResult::Ready;
    }
    case OptCsv:
        request.Csv = true;
        return ParseResult::Ready;
    case OptHeader: {
        const std::string text = value;
        if (request.HaveHeader)
            return BadUsage("option '" + name + "' is given more than once");
        if (text.empty() || text.size() > 18 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return BadUsage("option '" + name + "' takes a number of lines, not '" + text + "'");
        request.HaveHeader = true;
        request.HeaderLines = std::stoull(text);
        return ParseResult::Ready;
    }
    case OptReverse:
        request.Reverse = true;
        return ParseResult::Ready;
    default:
        request.ZeroTerminated = true;
        return ParseResult::Ready;
    }
}

bool IsShellKeyOption(int code) {
    return code == OptFieldSeparator || code == OptCsv || code == OptThousands ||
           code == OptReverse || code == OptZeroTerminated || code == OptHeader;
}

/* Keys by field and the like change what --sort does; a saved entry holds
** only what the window can. */
ParseResult CheckShellKeyOptions(CommandRequest &request) {
    if (request.FirstShellKeyOption.empty() || request.Action == CommandAction::Help ||
        request.Action == CommandAction::Sort || request.Action == CommandAction::Check)
        return ParseResult::Ready;
    return BadUsage(request.FirstShellKeyOption +
                    " belongs with --sort or --check; a saved entry holds what the window can");
}

} // namespace

ParseResult ParseArguments(int argc, char **argv, CommandRequest &request) {
    /* "-": operands come back in their place as code 1; ":": a missing value
    ** is told apart from an unknown option. */
    static const char shortOptions[] = "-:hT:sucmt:rz";
    opterr = 0;
    optind = 0; /* a fresh scan, also when called again in one process */
    for (;;) {
        int at = optind == 0 ? 1 : optind;
        int code = getopt_long(argc, argv, shortOptions, LongOptions, nullptr);
        if (code == -1)
            break;
        if (code == 1) {
            request.Operands.push_back(optarg);
            continue;
        }
        /* getopt went no further than this argument: it holds several short
        ** options ("-hx"), which no option of ours is. */
        if (optind <= at && code != 1)
            return BadUsage("unknown option '" + WrittenName(argv[at]) + "'");
        std::string name = WrittenName(argv[at]);
        /* -T takes its value joined ("-T/tmp") or as the next argument. */
        if (code == OptTemporaryShort || (code == ':' && optopt == OptTemporaryShort))
            name = "-T";
        /* -t, -r and -z, given short: -t takes its byte joined or next. */
        if (name.compare(0, 2, "--") != 0 &&
            (code == OptFieldSeparator || (code == ':' && optopt == OptFieldSeparator)))
            name = "-t";
        const struct option *named = LongOptionNamed(name);
        bool isShortOption = name == "-h" || name == "-T" || name == "-s" || name == "-u" ||
                             name == "-c" || name == "-m" || name == "-t" || name == "-r" ||
                             name == "-z";
        if (named == nullptr && !isShortOption)
            return BadUsage("unknown option '" + name + "'");
        if (code == '?') /* a whole name with a value it does not take */
            return BadUsage("option '" + name + "' takes no value");
        if (code == ':')
            return BadUsage("option '" + name + "' needs a value");

        CommandAction action = ActionOf(code);
        if (action == CommandAction::Help) {
            request.Action = CommandAction::Help; /* help wins over everything else */
            return ParseResult::Ready;
        }
        if (action != CommandAction::None) {
            if (request.Action != CommandAction::None && request.Action != action)
                return BadUsage("options '" + request.ActionName + "' and '" + name +
                                "' cannot be combined");
            request.Action = action;
            request.ActionName = name;
            continue;
        }
        if (code == OptStable || code == OptUnique || code == OptMerge) {
            if (request.FirstModeOption.empty())
                request.FirstModeOption = name;
            (code == OptStable   ? request.Stable
             : code == OptUnique ? request.Unique
                                 : request.Merge) = true;
            continue;
        }
        if (code == OptStatistics || code == OptKeepEmptyLines) {
            if (request.FirstFieldOption.empty())
                request.FirstFieldOption = name;
            (code == OptStatistics ? request.Statistics : request.KeepEmptyLines) = true;
            continue;
        }
        if (IsShellKeyOption(code)) {
            if (TakeShellKeyOption(request, name, code, optarg) != ParseResult::Ready)
                return ParseResult::BadUsage;
            continue;
        }
        if (code == OptMemory || code == OptTemporaryDirectory || code == OptTemporaryShort) {
            if (TakeResourceOption(request, name,
                                   code == OptMemory ? OptMemory : OptTemporaryDirectory,
                                   optarg) != ParseResult::Ready)
                return ParseResult::BadUsage;
            continue;
        }
        if (TakeFieldOption(request, name, optarg) != ParseResult::Ready)
            return ParseResult::BadUsage;
    }
    /* Whatever follows "--" is an operand, whatever it looks like. */
    for (int i = optind; i < argc; i++)
        request.Operands.push_back(argv[i]);
    if (SettleShellKeys(request) != ParseResult::Ready ||
        CheckShellKeyOptions(request) != ParseResult::Ready)
        return ParseResult::BadUsage;
    return CheckRequest(request);
}
