/*
** Replacing a file whole: the new bytes go to a file of their own in the
** same directory, which takes the name only once it is complete. A reader
** sees the old file or the new one, never half of one; a link at the name is
** replaced, never written through; a run that is killed leaves nothing.
**
** The new file is unnamed (O_TMPFILE) where the file system allows it, so
** that it vanishes with the process whatever ends it; elsewhere (NFS, for
** one) it is a hidden file ".NAME.XXXXXXXX.tmp" beside the name, which the
** caller removes on failure. Every new file holds an flock for as long as it
** is open; a run that was killed leaves its hidden file unlocked, and the
** next replacement of the same name removes it (SweepAbandonedReplacements).
**
** A file that is replaced keeps its owner, group and permission bits where
** the process may give them (root), and its permission bits otherwise, as
** install(1) does; where it cannot, a note on standard error says so.
*/
#ifndef TOVEL_COMMON_FILE_REPLACE_H
#define TOVEL_COMMON_FILE_REPLACE_H

#include <climits>
#include <sys/stat.h>

struct FileReplacement {
    int Fd;                        /* the new file, open for reading and writing */
    bool Unnamed;                  /* O_TMPFILE: no name until the commit */
    char Path[PATH_MAX];           /* the name it will take */
    char Temporary[PATH_MAX + 32]; /* the hidden name it has, or gets at the commit */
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

/* Give the new file fd the owner, group and permission bits of the regular
** file at path now, as far as this process may: root keeps all three;
** another user keeps the group where it belongs to it, and always the
** permission bits. Nothing happens when there is no regular file at path (a
** link is not followed: give the path it resolves to where that is what is
** replaced). A note on standard error names what could not be kept. Returns
** 0 when everything was kept (or nothing was there), 1 when only part was,
** -1 with errno set when fd refused the permission bits. */
int KeepOwnership(int fd, const char *path);

/* Remove the hidden files ".NAME.XXXXXXXX.tmp" beside path that a killed
** replacement left: no process holds their lock, and they hold bytes or are
** older than a minute (a new one is locked a moment after it is made).
** Returns how many were removed. BeginFileReplacement calls it. */
int SweepAbandonedReplacements(const char *path);

/* Test seam: how the unnamed file is made (open(directory, flags) with
** O_TMPFILE among the flags). A test that sets a function failing with
** EOPNOTSUPP, as a file system without unnamed files does, drives the named
** file instead. Null restores the default. */
using UnnamedFileOpener = int (*)(const char *directory, int flags, mode_t mode);
void SetUnnamedFileOpener(UnnamedFileOpener opener);

/* A scratch file in directory ("" for the current one), open for reading and
** writing, that has no name, so that no end of the program can leave it
** behind: O_TMPFILE, or where the file system has none, a hidden file that
** is removed as soon as it is open. Only its owner may read it. Returns the
** descriptor, or -1 with errno set. */
int OpenScratchFile(const char *directory);

#endif
