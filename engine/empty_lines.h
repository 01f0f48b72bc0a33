/*
** The empty lines of a text input. They are no records: a run leaves them
** out, and may count them so that the shell can say so. Kept on request,
** they are records of no bytes that sort before every other record (after
** them when the first key is descending), all of them equal, so they keep
** their input order; they go out with their own line ends, before or after
** what the engine writes, which leaves every engine's sort as it is.
*/
#ifndef TOVEL_ENGINE_EMPTY_LINES_H
#define TOVEL_ENGINE_EMPTY_LINES_H

struct SortJob;

/* Count the open text input's empty lines into job.EmptyLines. 0, or 1 with
** the message when the input cannot be read. */
int CountEmptyLines(SortJob &job);

/* CSV lines (quoted fields): 0 when every quoted field ends on its line, or
** 1 with the message naming the first line where one does not (a quoted
** line break, which the lines of this program cannot hold) or the failed
** read. */
int CheckQuotedLines(SortJob &job);

/* True when the kept empty lines go before the records (ascending first
** key), false when after. */
bool EmptyLinesFirst(const SortJob &job);

/* Write the input's empty lines (emptyOnes) or its records (!emptyOnes), in
** input order, each with its line end (a last line without one gets the
** first line's), at the output stream's position. 0, or 1 with the message. */
int WriteInputLines(SortJob &job, bool emptyOnes);

/* The kept empty lines before the engine's output, or after it (at the end
** of the output file), as EmptyLinesFirst says; nothing when none are kept.
** 0, or 1 with the message. */
int WriteEmptyLinesBefore(SortJob &job);
int WriteEmptyLinesAfter(SortJob &job);

#endif
