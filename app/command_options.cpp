/*
** ParseArguments: getopt_long reads the options in the order given (operands
** in their place, so nothing is moved about), and every problem is told in
** one line that names the option as the user wrote it. getopt's own messages
** are off; an abbreviated option name is refused, so that a script that
** works today cannot change meaning when an option is added.
*/
#include "app/command_options.h"

#include "app/sort_request.h"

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

} // namespace

ParseResult ParseArguments(int argc, char **argv, CommandRequest &request) {
    /* "-": operands come back in their place as code 1; ":": a missing value
    ** is told apart from an unknown option. */
    static const char shortOptions[] = "-:hT:sucm";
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
        const struct option *named = LongOptionNamed(name);
        bool isShortOption = name == "-h" || name == "-T" || name == "-s" || name == "-u" ||
                             name == "-c" || name == "-m";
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
    return CheckRequest(request);
}
