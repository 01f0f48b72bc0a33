/*
** Opening the program's own files (parameter files, the settings file) only
** when they are regular files. A FIFO with no writer would block an open for
** reading for ever, and a device is no file of ours, so neither is opened.
*/
#ifndef TOVEL_PARAMS_REGULAR_FILE_H
#define TOVEL_PARAMS_REGULAR_FILE_H

#include "common/file_replace.h"

#include <cstdio>

/* fopen with one of the modes "rb", "r+b", "wb" and "wbx", except that the
** open never waits and a path that names anything but a regular file (after
** links are followed) is not opened: null, with errno set. */
FILE *OpenRegularFile(const char *path, const char *mode);

/* A file of ours rewritten whole: a stream on a new file beside it, which
** takes the name only when finished, so that a reader sees the old file or
** the new one and a link at the name is replaced, never written through. */
struct FileUpdate {
    FileReplacement Replacement;
    FILE *Stream;
};

/* True when path may be replaced by a file of ours: nothing is there (a
** dangling link counts as nothing), or a regular file the user may write.
** A file the user may not write stays protected, though the directory would
** let a rename replace it. */
bool MayReplaceFile(const char *path);

/* Begin the new file for path, with the permission bits of the file there
** (or those of a new file). With original, its whole content is copied into
** the new file first, so that changes are made at the same offsets as in
** place. Returns the stream (positioned at 0, open for reading and writing),
** or null when no new file can be made. */
FILE *BeginFileUpdate(FileUpdate *update, const char *path, FILE *original);

/* Close the stream and give the new file the name. True when every byte was
** written and the name moved; false leaves the old file as it was. */
bool FinishFileUpdate(FileUpdate *update);

/* Drop the new file; the old one stays as it was. */
void AbandonFileUpdate(FileUpdate *update);

/* An exclusive advisory lock (flock) on the current directory, held while a
** parameter file of it is read, changed and written back, or read entry by
** entry, so that runs at the same time take turns. A holder may take it
** again (each take is given back once); one thread of a process takes it,
** as one thread works on the parameter files. Returns the descriptor to unlock
** with, or -1 when the directory cannot be locked (the work is then done
** without it). */
int LockCurrentDirectory(void);
void UnlockDirectory(int lock);

#endif
