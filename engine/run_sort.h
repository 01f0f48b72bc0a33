/*
** The one header a program includes to sort a file: a SortRequest in, a
** SortOutcome out. The run keeps all its state to itself, so runs on other
** threads do not disturb each other, and nothing outside the request decides
** what it does.
**
**     SortRequest request;
**     request.InputPath = "parts.dat";
**     request.OutputPath = "parts.sorted";
**     request.RecordLength = 100;
**     request.KeyCount = 1;
**     request.Keys[0] = KeySpec{1, 10, 'c', 'a'};
**     SortOutcome outcome = RunSort(request);
**     if (outcome.Status != SortStatus::Sorted)
**         fputs(outcome.Messages.c_str(), stderr);
*/
#ifndef TOVEL_ENGINE_RUN_SORT_H
#define TOVEL_ENGINE_RUN_SORT_H

#include "common/error_text.h"
#include "common/key_spec.h"
#include "common/sort_parameter_record.h"
#include "engine/figures.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

enum class SortStatus {
    Sorted,  /* the output file holds the sorted records */
    Failed,  /* the messages say why; an earlier output is as it was */
    Canceled /* the cancel flag stopped the run; an earlier output is as it was */
};

/* The kind of a failure, so that a program can branch on it without reading
** the messages. */
enum class SortFailure {
    None,           /* sorted */
    Input,          /* the input is missing, unreadable, or not what it was */
    Output,         /* the output cannot be made or written */
    TemporarySpace, /* the runs of a sort past the budget cannot be made or written */
    Memory,         /* the tables do not fit in memory or the budget */
    Limits,         /* the input is beyond what a run takes (records, line length) */
    Keys,           /* the keys or the record length do not fit the records */
    Canceled        /* the cancel flag stopped the run */
};

enum class SortPhase {
    Reading = 1, /* counting the records and building their keys */
    Sorting = 2, /* ordering the keys */
    Merging = 3, /* merging the sort groups */
    Writing = 4  /* writing the output */
};

/* Progress: called from the thread that called RunSort, a few times a second
** at most, and once with done == total at the end of each phase. done and
** total count work units of the phase (records, groups, blocks or bytes). */
/* The total of a phase whose work is not known ahead (standard input read
** to its end): done then counts the bytes read so far. */
constexpr uint64_t ProgressTotalUnknown = UINT64_MAX;

struct SortProgressSink {
    void (*Report)(void *context, SortPhase phase, uint64_t done, uint64_t total);
    void *Context;
};

/* The delimiter kinds of text lines (DelimiterKind below). */
constexpr int DelimiterBothCrLf = 0; /* lines end in CR LF */
constexpr int DelimiterCrOnly = 1;   /* lines end in CR, or CR LF */
constexpr int DelimiterLfOnly = 2;   /* lines end in LF, or CR LF */
constexpr int DelimiterNul = 3;      /* lines end in a NUL byte; CR and LF are data */

/* Keys by field of a text line, and the reading of numbers in text: what
** only the shell offers (a saved entry keeps its own format). A key whose
** field is 0 stands at its byte position in the record; a key of field F
** takes Length bytes from byte Position of that field (both 1-based). The
** type 'n' reads a number in text, for any key. */
constexpr int FieldsByBlanks = -1; /* a field begins where blanks follow a non-blank */
struct KeyForms {
    int32_t Field[MaxKeys];
    /* Field separator byte 0-255, or FieldsByBlanks. */
    int32_t Separator;
    /* Fields quoted as in CSV: the key is the field's unquoted value. */
    int32_t Quoted;
    /* A byte skipped between the integer digits of a number, or -1. */
    int32_t Thousands;
    /* Text lines: the first HeaderLines lines, empty ones too, come first as
    ** they stand; the lines after them are sorted. */
    uint64_t HeaderLines;
};
/* Keys at byte positions, numbers without a thousands separator. */
constexpr KeyForms PlainKeyForms = {{0, 0, 0, 0, 0, 0}, FieldsByBlanks, 0, -1, 0};

struct SortRequest {
    std::string InputPath;
    std::string OutputPath;
    /* Bytes per record, or VariableRecordLength (-1) for text lines. */
    int32_t RecordLength = 0;
    int32_t KeyCount = 0;
    KeySpec Keys[MaxKeys] = {};
    /* As in a parameter record: up to 30 bytes each, for messages and the
    ** report. */
    char KeyTitles[MaxKeys][KeyTitleSize] = {};
    /* How text lines end: DelimiterBothCrLf, DelimiterCrOnly, DelimiterLfOnly
    ** or DelimiterNul; any other value reads as DelimiterBothCrLf. */
    int DelimiterKind = DelimiterBothCrLf;
    /* Write the statistics report "SortStat.txt" into ReportDirectory ("" =
    ** the current directory). */
    bool Statistics = false;
    std::string ReportDirectory;
    /* The program's own files are never an output: the parameter files
    ** ("*.spt") and "Tovel.ini" of StartDirectory, and JobParameterFile (the
    ** job's own parameter file, relative to StartDirectory; "" when none). */
    std::string StartDirectory;
    std::string JobParameterFile;
    /* An unattended run: a failed run keeps its messages in the report. */
    bool Batch = false;
    /* Threads to use; 0 = the cores this process may run on (at most 16). */
    int Threads = 0;
    /* For the sort of inputs larger than memory: the budget in bytes (0 =
    ** the default) and where the runs go ("" = TMPDIR, else the output's
    ** directory). */
    uint64_t MemoryBudget = 0;
    std::string TemporaryDirectory;
    /* Optional: told how far the run is. */
    const SortProgressSink *Progress = nullptr;
    /* Optional: set by another thread to stop the run soon; the run then
    ** ends Canceled and leaves an earlier output as it was. */
    const std::atomic<bool> *Cancel = nullptr;

    /* ---- What the shell adds -------------------------------------------- */
    /* Read the input from this descriptor (a pipe, a terminal, a file)
    ** instead of opening InputPath, which then only names it in messages. It
    ** is read to its end into an unnamed file in the temporary directory
    ** first. -1: open InputPath. */
    int InputDescriptor = -1;
    /* Write the output to this descriptor, in sequence, once the run has
    ** sorted (it is made in an unnamed file in the temporary directory
    ** first), instead of to OutputPath, which then only names it. -1: write
    ** OutputPath. */
    int OutputDescriptor = -1;
    /* Text lines: keep every empty line as a record of no bytes, which
    ** sorts before every other record (after them when the first key is
    ** descending) and is written with its own line end. */
    bool KeepEmptyLines = false;
    /* Text lines: count the empty lines that are left out. */
    bool CountEmptyLines = false;
    /* An input of no record or of one record is copied to the output as it
    ** is and the run succeeds; the messages still say why nothing was
    ** sorted. */
    bool CopyFewRecords = false;
    /* Keys by field and the reading of numbers (see KeyForms). */
    KeyForms Forms = PlainKeyForms;
    /* Records with equal keys keep their input order (text lines always
    ** do): the report's figures are those of that order. */
    bool Stable = false;
    /* Of each run of equal keys only the first input record is written
    ** (implies Stable); the outcome counts the others. */
    bool Unique = false;
    /* Further inputs after InputPath ("-": standard input), read with it as
    ** one input, in their order: an unended last line of a part is ended. */
    std::vector<std::string> MoreInputs;
    /* The inputs, each already in order, are merged rather than sorted; a
    ** part out of order fails the run, naming it and its first disorder. */
    bool Merge = false;
};

struct SortOutcome {
    SortStatus Status = SortStatus::Failed;
    /* Every message of the run in order, as the program shows them (at most
    ** SortMessagesCapacity - 1 bytes; the closing line of a failed run stays
    ** whole at the end). */
    std::string Messages;
    /* The report's figures. */
    SortFigures Figures = {};
    /* The kind of failure (None when sorted), and the OS error number
    ** behind it (0 when there is none). */
    SortFailure Failure = SortFailure::None;
    int OsError = 0;
    /* The report was asked for, and whether it was written whole. */
    bool ReportWanted = false;
    bool ReportWritten = false;

    /* ---- What the shell adds -------------------------------------------- */
    /* The empty lines the run left out (when CountEmptyLines asked). */
    uint64_t EmptyLinesLeftOut = 0;
    /* The input held too few records to sort and was copied as it is. */
    bool FewRecordsCopied = false;
    /* The system's error (errno) of an input or output that could not be
    ** opened; 0 when none. */
    int OpenError = 0;
    /* Records that Unique left out, as equal in their keys to one before. */
    uint64_t DuplicatesDropped = 0;
    /* A merge's or a check's first record out of order: the input's name and
    ** the record's number (a text line's line in its part), 0 when none. */
    std::string DisorderInput;
    uint64_t DisorderAt = 0;
};

/* The size of the run's message buffer, terminating zero included. */
constexpr size_t SortMessagesCapacity = ErrorTextSize;

/* Run one sort: the program's engine, on all cores. */
[[nodiscard]] SortOutcome RunSort(const SortRequest &request);
/* --check: whether the input is in order by the keys (with Unique, in strict
** order), in one pass that writes nothing. Sorted when the pass was made;
** DisorderAt then names the first record out of order (0: in order). */
[[nodiscard]] SortOutcome RunOrderCheck(const SortRequest &request);
/* The same sort by the literal engine, the step-by-step reference whose
** output, messages and report the fast one matches byte for byte. */
[[nodiscard]] SortOutcome RunSortLiteral(const SortRequest &request);

#endif
