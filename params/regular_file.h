/*
** Opening the program's own files (parameter files, the settings file) only
** when they are regular files. A FIFO with no writer would block an open for
** reading for ever, and a device is no file of ours, so neither is opened.
*/
#ifndef TOVEL_PARAMS_REGULAR_FILE_H
#define TOVEL_PARAMS_REGULAR_FILE_H

#include <cstdio>

/* fopen with one of the modes "rb", "r+b", "wb" and "wbx", except that the
** open never waits and a path that names anything but a regular file (after
** links are followed) is not opened: null, with errno set. */
FILE *OpenRegularFile(const char *path, const char *mode);

#endif
