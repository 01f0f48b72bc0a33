/*
** The checks a run makes on its job and its files before any output is
** written. Every engine runs them, so that all of them refuse the same jobs
** with the same messages. Each check appends its own message to the run's
** messages and returns 0 when the run may go on, 1 when it must stop.
*/
#ifndef TOVEL_ENGINE_INPUT_CHECKS_H
#define TOVEL_ENGINE_INPUT_CHECKS_H

#include <cstdint>
#include <cstdio>

struct SortJob;

/* The job is one that a run can carry out: a record length, 1 to 6
** keys, and every key of a fixed-length job inside the record with a known
** type and sequence (a damaged parameter file may carry anything). */
[[nodiscard]] int CheckJobDefinition(SortJob &job);

/* Open path for reading. It must be a regular file, which the output phase
** can read again by position, and it is found to be one before anything
** could wait on it (a FIFO, a device). *length := its size in bytes.
** Null with the message when it cannot be opened. */
FILE *OpenInputFile(SortJob &job, const char *path, int64_t *length);

/* What tells one version of the input from another: the file, its size and
** the times of its last write and its last change of any kind. */
struct InputIdentity {
    uint64_t Device, Inode;
    int64_t Size;
    int64_t ModifiedSeconds, ModifiedNanoseconds;
    int64_t ChangedSeconds, ChangedNanoseconds;
};

/* The identity of the open file fd; false when it cannot be told. */
bool TakeInputIdentity(int fd, InputIdentity *identity);

/* The input is still the version opened: the open file fd (unless it is
** below 0, closed) and the file path names now both have identity opened. Otherwise appends "Input
*File Changed
** While Sorting" and returns 1. */
int CheckInputUnchanged(SortJob &job, const char *path, int fd, const InputIdentity &opened);

/* An input of size 0 that still gives bytes when read is a special file:
** its message, and 1. */
int CheckSpecialInput(SortJob &job, const char *path, int fd, int64_t length);

/* A fixed-length input must hold whole records only: a tail would otherwise
** be lost without a word. */
[[nodiscard]] int CheckFixedInputLength(SortJob &job, int64_t inputLength, int32_t recordLength);

/* The keys of a variable-length run against its longest record; every key
** is tested before the check answers. */
[[nodiscard]] int CheckVariableKeys(SortJob &job);

/* The output must name none of the files the run reads or writes otherwise:
** the input, the report, the job's parameter file, and, in the start
** directory (both from the request), a parameter file ("*.spt") or the settings file "Tovel.ini";
** also not through another path or a link. input and report are the open
** files (report may be null). */
[[nodiscard]] int CheckOutputPath(SortJob &job, const char *outputPath, FILE *input, FILE *report);

#endif
