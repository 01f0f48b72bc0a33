/*
** The shell's options read into a CommandRequest: which action, its operands
** and the fields of a parameter set. Reading them checks only their form;
** the fields are validated later, exactly as the dialog's are.
*/
#ifndef TOVEL_APP_COMMAND_OPTIONS_H
#define TOVEL_APP_COMMAND_OPTIONS_H

#include "common/limits.h"

#include <cstdint>
#include <string>
#include <vector>

/* Exit codes of the options. */
constexpr int ExitDone = 0;
constexpr int ExitFailed = 1;   /* invalid fields, a failed sort or save, a damaged file */
constexpr int ExitBadUsage = 2; /* an unknown or malformed option */

/* RunEntry: the saved entry that the one operand names, with the resource
** options given before or after it; Window: no entry and no action
** ("tovel --"), the start with the window. */
enum class CommandAction { None, Help, Version, List, Save, Sort, Remove, RunEntry, Window, Check };

struct KeyFields {
    std::string Position, Length, Type, Sequence;
};

/* What a --key of the shell's own forms adds to the key of the same index:
** a field of a text line (F.C,LEN or F), and the type n. */
struct ShellKeyForm {
    int32_t Field = 0;       /* 1-based field, 0: a key at a byte position */
    int32_t Start = 1;       /* the 1-based byte of the field the key begins at */
    bool WholeField = false; /* F alone: its length is settled once every key is read */
    bool Numeric = false;    /* type n: validated as a, read as a number */
};

/* Everything the options said. */
struct CommandRequest {
    CommandAction Action = CommandAction::None;
    std::string ActionName;
    std::vector<std::string> Operands; /* --list files, --remove identifier, an entry to run */
    bool HaveInput = false, HaveOutput = false, HaveRecordLength = false;
    std::string Input, Output, RecordLength;
    std::vector<KeyFields> Keys;
    bool Statistics = false;
    bool TitleSet[MaxKeys] = {};
    std::string Titles[MaxKeys];
    /* The first field option given, to refuse it where it means nothing. */
    std::string FirstFieldOption;
    /* What a sort may use: --memory SIZE (in bytes) and --temporary-directory
    ** DIR (-T DIR); the first of them given, to refuse it where it means
    ** nothing. */
    bool HaveMemory = false, HaveTemporaryDirectory = false;
    uint64_t Memory = 0;
    std::string TemporaryDirectory;
    std::string FirstResourceOption;
    /* --keep-empty-lines: text lines that are empty stay, as records. */
    bool KeepEmptyLines = false;

    /* ---- Keys by field, numbers, order and line ends (--sort only) ----- */
    std::vector<ShellKeyForm> KeyForms; /* one per key, in order */
    int Separator = -1;                 /* --field-separator / -t: its byte, -1 none */
    bool Csv = false;                   /* --csv: quoted fields, separator ',' by default */
    int Thousands = -1;                 /* --thousands C: its byte, -1 none */
    bool Reverse = false;               /* --reverse / -r */
    bool ZeroTerminated = false;        /* --zero-terminated / -z */
    bool HaveHeader = false;            /* --header N: the first N lines first, unsorted */
    uint64_t HeaderLines = 0;
    /* The first of these options or keys given, as a message names it, to
    ** refuse it where it means nothing. */
    std::string FirstShellKeyOption;

    /* ---- Order modes: --stable, --unique, --merge, --check; several inputs */
    /* Equal keys keep input order; only the first of equal keys is written
    ** (implies Stable); the inputs, each in order, are merged. */
    bool Stable = false, Unique = false, Merge = false;
    /* --input given again: the inputs after the first, in their order. */
    std::vector<std::string> MoreInputs;
    /* The first order mode given, to refuse it where it means nothing. */
    std::string FirstModeOption;
};

enum class ParseResult {
    Ready,    /* the request makes sense: run it */
    BadUsage, /* one line on standard error said why; exit with ExitBadUsage */
};

/* Read argv[1] to argv[argc - 1] into request. Long options take their value
** as the next argument or after "="; only whole option names count; "--"
** ends the options. */
ParseResult ParseArguments(int argc, char **argv, CommandRequest &request);

#endif
