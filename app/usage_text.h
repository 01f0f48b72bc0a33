/*
** The texts of --help and --version.
*/
#ifndef TOVEL_APP_USAGE_TEXT_H
#define TOVEL_APP_USAGE_TEXT_H

extern const char VersionText[]; /* "Tovel " and the version */
extern const char UsageText[];

#endif
