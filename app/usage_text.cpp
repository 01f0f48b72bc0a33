/*
** The texts of --help and --version; the limits and the version they quote
** come from common/limits.h and the generated common/version.h.
*/
#include "app/usage_text.h"

#include "common/limits.h"
#include "common/version.h"

const char VersionText[] = "Tovel " TOVEL_VERSION;

const char UsageText[] =
    "Usage: tovel                 open the window (needs a display)\n"
    "       tovel ENTRY           run the saved sort ENTRY (for example sales_b) with its report\n"
    "       tovel --save  FIELDS  validate FIELDS and save them as a new entry; prints its "
    "identifier\n"
    "       tovel --sort  FIELDS  validate FIELDS and sort at once, saving nothing\n"
    "       tovel --list [FILE.spt ...]\n"
    "                             list the saved entries (of every .spt file here by default)\n"
    "       tovel --remove ENTRY  remove a saved entry\n"
    "       tovel --help | -h     show this help\n"
    "       tovel --version       show the version\n"
    "\n"
    "FIELDS, as in the Sort Parameter dialog:\n"
    "  --input FILE              the file to sort (never changed)\n"
    "  --output FILE             the sorted file; when left out, the input name with the output\n"
    "                            name identifier (Srt) before its extension\n"
    "  --record-length N|variable\n"
    "                            bytes per record (1 to " TOVEL_DIGITS_OF(
        TOVEL_MAX_RECORD_LENGTH) "), or variable for text lines\n"
                                 "  --key POS,LEN[,TYPE[,SEQ]]\n"
                                 "                            a sort key, up to six in order: "
                                 "1-based position, length,\n"
                                 "                            type c a i u f (default c), sequence "
                                 "a or d (default a)\n"
                                 "  --statistics              write the report SortStat.txt\n"
                                 "  --title K=TEXT            the title of key K (1 "
                                 "to " TOVEL_DIGITS_OF(TOVEL_MAX_KEYS) ", at most " TOVEL_DIGITS_OF(
                                     TOVEL_MAX_KEY_TITLE_LENGTH) " characters)\n"
                                                                 "\n"
                                                                 "Parameter files (*.spt) and "
                                                                 "Tovel.ini are kept in the "
                                                                 "current directory.\n"
                                                                 "Exit codes: 0 done, 1 invalid "
                                                                 "fields or a failed sort, save or "
                                                                 "file, 2 bad usage.\n"
                                                                 "See tovel(1) for more.\n";
