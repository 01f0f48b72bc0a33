/*
** Replacing a file whole: the new bytes go to a file of their own in the
** same directory, which takes the name only once it is complete. A reader
** sees the old file or the new one, never half of one; a link at the name is
** replaced, never written through; a run that is killed leaves nothing.
**
** The new file is unnamed (O_TMPFILE) where the file system allows it, so
** that it vanishes with the process whatever ends it; elsewhere it is a
** hidden file ".NAME.XXXXXXXX.tmp" beside the name, which the caller removes
** on failure (and a signal handler may remove: see ReplacementTemporaryPath).
*/
#ifndef TOVEL_COMMON_FILE_REPLACE_H
#define TOVEL_COMMON_FILE_REPLACE_H

#include <climits>

struct FileReplacement {
    int Fd;                          /* the new file, open for reading and writing */
    bool Unnamed;                    /* O_TMPFILE: no name until the commit */
    char Path[PATH_MAX];             /* the name it will take */
    char Temporary[PATH_MAX + 32];   /* the hidden name it has, or gets at the commit */
};

/* Open the new file for path with these permission bits (-1: 0666 less the
** umask, as a new file gets). Returns its descriptor (also in r->Fd), or -1
** with errno set when none can be made in that directory. */
int BeginFileReplacement(FileReplacement *r, const char *path, int mode);

/* Give the new file the name, replacing whatever had it. The descriptor is
** closed. Returns 0, or -1 (errno set) when the name could not be given; the
** new file is then gone and the old one as it was. */
int CommitFileReplacement(FileReplacement *r);

/* Close and remove the new file; the old one stays as it was. Harmless on a
** replacement that was never begun or is already over (Fd < 0). */
void AbandonFileReplacement(FileReplacement *r);

/* Write all of size bytes at the descriptor's position. 0, or -1. */
int WriteWhole(int fd, const void *data, unsigned long size);

/* The permission bits of the file that path names (links followed), or -1
** when there is none. */
int ExistingPermissions(const char *path);

/* A scratch file in directory ("" for the current one), open for reading and
** writing, that has no name, so that no end of the program can leave it
** behind: O_TMPFILE, or where the file system has none, a hidden file that
** is removed as soon as it is open. Only its owner may read it. Returns the
** descriptor, or -1 with errno set. */
int OpenScratchFile(const char *directory);

#endif
