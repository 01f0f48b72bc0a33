/*
** The empty lines of a text input. They are no records: a run leaves them
** out, and may count them so that the shell can say so. Kept on request,
** they are records of no bytes that sort before every other record (after
** them when the first key is descending), all of them equal, so they keep
** their input order; they go out with their own line ends, before or after
** what the engine writes, which leaves every engine's sort as it is. A
** header (the first N lines, empty ones too) goes out first as it stands;
** the empty lines after it are the ones left out or kept.
*/
#ifndef TOVEL_ENGINE_EMPTY_LINES_H
#define TOVEL_ENGINE_EMPTY_LINES_H

#include <cstdint>

struct SortJob;

/* Measure the header of the open text input (the request's HeaderLines
** lines, empty ones too) into job.Header, and make the run's key forms put
** its records first. 0, or 1 with the message when the input cannot be read.
** No header for fixed-length records. */
int MeasureHeader(SortJob &job);
/* Whether the run has a header of at least one line. */
bool HasHeader(const SortJob &job);
/* The bytes the header takes in the output (recordsOnly: its records alone,
** as an engine writes them). */
uint64_t HeaderOutputBytes(const SortJob &job, bool recordsOnly);

/* Count the open text input's empty lines after its header into
** job.EmptyLines and their bytes into job.EmptyLineBytes. 0, or 1 with the
** message when the input cannot be read. */
int CountEmptyLines(SortJob &job);

/* CSV lines (quoted fields): 0 when every quoted field ends on its line, or
** 1 with the message naming the first line where one does not (a quoted
** line break, which the lines of this program cannot hold) or the failed
** read. */
int CheckQuotedLines(SortJob &job);

/* True when the kept empty lines go before the records (ascending first
** key), false when after. */
bool EmptyLinesFirst(const SortJob &job);

/* Write the input's empty lines (emptyOnes) or its records (!emptyOnes)
** after the header, in input order, each with its line end (a last line
** without one gets the first line's), at the output stream's position. 0,
** or 1 with the message. */
int WriteInputLines(SortJob &job, bool emptyOnes);

/* Write the header's lines as they stand at the output stream's position.
** 0, or 1 with the message. */
int WriteHeaderLines(SortJob &job);

/* Before the engine writes: without a header, the kept empty lines that go
** first (WriteEmptyLinesBefore); with one, the stream placed so that the
** engine's records after the header begin where the header and those empty
** lines end (the engine writes the header's records too, just before them).
** 0, or 1 with the message. */
int PlaceRecordsAfterHeader(SortJob &job);
/* After the engine wrote: the header, empty lines in place, over the
** engine's copy of its records, then the kept empty lines that go first;
** the stream is left at the output's end. 0, or 1 with the message. */
int WriteHeaderOver(SortJob &job);

/* The kept empty lines before the engine's output, or after it (at the end
** of the output file), as EmptyLinesFirst says; nothing when none are kept.
** 0, or 1 with the message. */
int WriteEmptyLinesBefore(SortJob &job);
int WriteEmptyLinesAfter(SortJob &job);

#endif
