/*
** The texts of messages.h, exactly as the program shows them (blanks,
** spellings and line feeds included).
*/
#include "common/messages.h"

#include "common/limits.h"
#include "common/version.h"

const char ErrorTitle[] = "  * * ERROR * *";
const char WarningTitle[] = "* * Warning * *";
const char StatusTitle[] = "Status";
const char InternalErrorTitle[] = "Internal Program Error";
const char BatchErrorTitle[] = "* * " TOVEL_NAME_WITH_DIGITS " - Batch Command Line Error * *";

const char CouldNotOpenSptText[] = "Internal Program Error:\n  Could NOT Open SPT File!\n";
const char ExceededEntriesText[] =
    "Exceeded Max of " TOVEL_DIGITS_OF(TOVEL_WARNED_SAVED_ENTRIES) " spt Entries!";
const char InputNameTooLongForSptText[] = "Input File Name too Long for a User .spt File!";
const char FilePositionFailureText[] = "File Position Failure!";
const char CorruptedSptText[] = "Corrupted SPT File!";
const char DamagedEntryText[] = "(b) Corrupted SPT File!";
const char CouldNotOpenFileTitle[] = "Could Not Open File!";
const char CannotWriteSettingsText[] = "Cannot Write To Tovel.ini File!";
const char SettingsFileTitle[] = "Tovel.ini PrfName";

const char BadEntryNameText[] = "\n\n Invalid Command Line Parameter! (Bad File Name?)\n";
const char CorruptedSptLoadText[] = "\n\n Corrupted SPT File!\n";
const char CouldNotOpenSptLoadText[] = "\n\n Could Not Open SPT File!\n";
const char NoSuchEntryText[] = "\n\n Invalid Sort Parameter Table pointer!\n";
