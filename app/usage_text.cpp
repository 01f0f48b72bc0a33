/*
** The texts of --help and --version; the limits and the version they quote
** come from common/limits.h and the generated common/version.h.
*/
#include "app/usage_text.h"

#include "common/limits.h"
#include "common/version.h"

// Builds both texts at compile time by joining adjacent string literals, so nothing is formatted
// at run time and TOVEL_VERSION and TOVEL_DIGITS_OF must each expand to a string literal, not a
// number. A limit quoted through TOVEL_DIGITS_OF follows its macro on the next build, but "up to
// six" under --key and the 1000 of TOVEL_PROGRESS_DELAY are plain words to be kept in step by
// hand. The include of app/usage_text.h is needed: a const array at namespace scope is private to
// its source file unless an extern declaration comes first. VersionText carries no line feed,
// while UsageText ends with one.
const char VersionText[] = "Tovel " TOVEL_VERSION;

/* clang-format off: the text is laid out as it prints. */
const char UsageText[] =
    "Usage: tovel                 open the window (needs a display)\n"
    "       tovel [--] ENTRY      run the saved sort ENTRY (for example sales_b) with its report\n"
    "       tovel --save  FIELDS  validate FIELDS and save them as a new entry; prints its identifier\n"
    "       tovel --sort  FIELDS  validate FIELDS and sort at once, saving nothing\n"
    "       tovel --list [FILE.spt ...]\n"
    "                             list the saved entries (of every .spt file here by default)\n"
    "       tovel --remove [--] ENTRY\n"
    "                             remove a saved entry\n"
    "       tovel --help | -h     show this help\n"
    "       tovel --version       show the version\n"
    "  --                         ends the options: what follows is an entry or a file, even\n"
    "                             when it begins with - (tovel -- -dash_a,\n"
    "                             tovel --remove -- -dash_a)\n"
    "\n"
    "FIELDS, as in the Sort Parameter dialog:\n"
    "  --input FILE              the file to sort (never changed)\n"
    "  --output FILE             the sorted file; when left out, the input path with the output\n"
    "                            name identifier (Srt) before the dot of its file name\n"
    "  --record-length N|variable\n"
    "                            bytes per record (1 to " TOVEL_DIGITS_OF(TOVEL_MAX_RECORD_LENGTH) "), or variable for text lines\n"
    "  --key POS,LEN[,TYPE[,SEQ]]\n"
    "                            a sort key, up to six in order: 1-based position, length,\n"
    "                            type c a i u f (default c), sequence a or d (default a)\n"
    "  --statistics              write the report SortStat.txt\n"
    "  --title K=TEXT            the title of key K (1 to " TOVEL_DIGITS_OF(TOVEL_MAX_KEYS) ", at most "
                                 TOVEL_DIGITS_OF(TOVEL_MAX_KEY_TITLE_LENGTH) " characters)\n"
    "\n"
    "Exit codes: 0 done, 1 invalid fields or a failed sort, save or file, 2 bad usage,\n"
    "  128 + N ended by signal N (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP).\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
    "                            with one of them set, tovel alone opens the window\n"
    "  HOME                      where the window's Browse starts (/ when unset)\n"
    "  TMPDIR                    the sorted runs of an input larger than the memory budget\n"
    "  TOVEL_MEMORY              the memory budget of a run (for example 2G)\n"
    "  TOVEL_PROGRESS_DELAY      milliseconds before the progress line shows (1000)\n"
    "\n"
    "Files:\n"
    "  Parameter files (*.spt) and Tovel.ini are kept in the current directory; spt.spt\n"
    "  holds the last-used set (spt_a). The report SortStat.txt goes beside the input.\n"
    "\n"
    "Examples:\n"
    "  tovel --save --input sales.dat --record-length 3 --key 2,2,a,d   (prints sales_a)\n"
    "  cd /data/jobs && tovel sales_a                                   (from cron or a script)\n"
    "  tovel --sort --input ./names.txt --output ../v1.2/names.txt --record-length variable \\\n"
    "        --key 1,10,c,d\n"
    "\n"
    "See tovel(1) for more.\n";
/* clang-format on */
