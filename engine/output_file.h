/*
** The output of a run is whole or absent: the records are written to a
** temporary file beside the output, which takes the output's name only when
** the run has succeeded. A run that fails, or is ended by SIGINT, SIGTERM or
** SIGHUP, removes its temporary file and leaves any earlier file of the
** output's name exactly as it was.
**
** Also here: the statistics report, which is written only to a regular file
** or a new one, and never waits for a partner, as a FIFO would make it.
*/
#ifndef TOVEL_ENGINE_OUTPUT_FILE_H
#define TOVEL_ENGINE_OUTPUT_FILE_H

#include <cstdio>

struct SortJob;
struct ReportStream;

/* Open the run's temporary file for the output path, or append the message
** that says why the output cannot be written and return null. An output that
** exists must be a regular file that may be written; a link is followed, so
** the file it names is replaced and the link stays. */
FILE *OpenOutputFile(SortJob &job, const char *outputPath);

/* Give the finished temporary file the output's name: its bytes reach the
** disk, it takes the owner, group and permission bits of the file it
** replaces (as far as the process may: KeepOwnership), and it is renamed
** over it. Returns 0, or 1 with the write-failure message, in which
** case the temporary file is gone and the output is as it was. */
[[nodiscard]] int CommitOutputFile(SortJob &job);

/* Close and remove the temporary file; the output stays as it was. Harmless
** when no output is open. */
void AbandonOutputFile(SortJob &job);

/* The path of the run's open temporary file ("/proc/self/fd/N" while it has
** no name), empty when none (for the tests). */
const char *TemporaryOutputPath(const SortJob &job);

/* Create or replace the report file at path, or return null (nothing
** changed) when it is not a regular file or a new one, or cannot be made.
** The report is written to a new file that takes the name when the stream is
** closed (fclose fails, and the earlier report stays, when a write failed):
** a link at the name is replaced, never written through. place (PATH_MAX
** bytes) gets where the name is (its directory's real path and the name),
** so that an output headed for it can be refused; "" when that cannot be
** told. */
FILE *OpenReportFile(const char *path, char *place, struct ReportStream **handle = nullptr);

/* The report being written (handle from OpenReportFile) is not to take its
** name: when its stream is closed it is removed and an earlier report stays
** as it was. For a run that fails where nobody asked for its messages in the
** report: half a report, or an empty one, in place of a whole earlier one
** would say nothing true. */
void KeepEarlierReport(struct ReportStream *handle);

#endif
