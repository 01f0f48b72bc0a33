/*
** A run whose input or output is a stream (a pipe, a terminal) rather than a
** file: the input is read to its end into an unnamed file in the temporary
** directory, which every engine then reads by position as it reads a file;
** the output is made in an unnamed file there too, and copied to the stream
** in sequence only once the run has sorted. A run that fails before that
** writes nothing to the stream; one that fails while it copies leaves what
** it had written.
*/
#ifndef TOVEL_ENGINE_STREAM_FILES_H
#define TOVEL_ENGINE_STREAM_FILES_H

#include <cstdint>
#include <cstdio>
#include <string>

struct SortJob;
struct SortRequest;

/* Where the copies of a stream go: the request's temporary directory, else
** TMPDIR, else /tmp. */
std::string StreamTemporaryDirectory(const SortRequest &request);

/* The run's input, opened for reading: the request's input file, or the copy
** of its input descriptor (made at the first call). *length := its size.
** Null with the message when it cannot be had. */
FILE *OpenRunInput(SortJob &job, int64_t *length);

/* The run's output stream: the temporary file of the output path, or the
** unnamed file whose bytes go to the output descriptor at the commit. Null
** with the message when it cannot be made. */
FILE *OpenRunOutput(SortJob &job);

/* Finish the output as OpenRunOutput made it: the file takes the output's
** name, or the bytes are copied to the output descriptor. 0, or 1 with the
** message. */
int CommitRunOutput(SortJob &job);

/* Close the copy of the input, if one was made. */
void CloseRunInputCopy(SortJob &job);

/* Copy size bytes of the file at fd, from offset 0, to out's position. 0, or
** 1 when a read (*readFailed set) or a write failed. */
int CopyFileBytes(int fd, uint64_t size, FILE *out, bool *readFailed);

#endif
