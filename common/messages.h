/*
** The program's own texts, each written once: box titles, box texts and the
** messages that the validation, the batch run and the shell append to
** ErrorText or write to standard error. Whoever shows a text takes it from
** here, so a text changed here changes everywhere it appears.
*/
#ifndef TOVEL_COMMON_MESSAGES_H
#define TOVEL_COMMON_MESSAGES_H

/* ---- Box titles ------------------------------------------------------- */
extern const char ErrorTitle[];      /* "  * * ERROR * *" */
extern const char WarningTitle[];    /* "* * Warning * *" */
extern const char StatusTitle[];     /* "Status" */
extern const char InternalErrorTitle[];
extern const char BatchErrorTitle[];

/* ---- Parameter files and the settings file ------------------------------ */
extern const char CouldNotOpenSptText[];
extern const char ExceededEntriesText[];
extern const char InputNameTooLongForSptText[];
extern const char FilePositionFailureText[];
extern const char CorruptedSptText[];
extern const char DamagedEntryText[];      /* "(b) Corrupted SPT File!" */
extern const char CouldNotOpenFileTitle[]; /* the box that names the file */
extern const char CannotWriteSettingsText[];
extern const char SettingsFileTitle[];     /* the box that names the settings file */

/* ---- The batch run's load failures, behind the name they concern -------- */
extern const char BadEntryNameText[];
extern const char CorruptedSptLoadText[];
extern const char CouldNotOpenSptLoadText[];
extern const char NoSuchEntryText[];

#endif
