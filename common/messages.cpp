/*
** The texts of messages.h, exactly as the program shows them (blanks,
** spellings and line feeds included).
*/
#include "common/messages.h"

#include "common/limits.h"
#include "common/version.h"

// Holds the program's wording as constant character arrays, with no functions and no changing
// state. A const array at namespace scope is private to its source file by default, so the extern
// declarations in messages.h, included above, are what let other files link to these. Names ending
// in Format are printf patterns that need exactly the arguments their % signs ask for; the other
// texts hold no % and are complete as they stand. The header declares the arrays without sizes, so
// users can neither apply sizeof to them nor have the compiler check arguments against a pattern.
const char ErrorTitle[] = "  * * ERROR * *";
const char WarningTitle[] = "* * Warning * *";
const char StatusTitle[] = "Status";
const char InternalErrorTitle[] = "Internal Program Error";
// TOVEL_NAME_WITH_DIGITS has to expand to a string literal, because only adjacent literals are
// joined into one text at compile time.
const char BatchErrorTitle[] = "* * " TOVEL_NAME_WITH_DIGITS " - Batch Command Line Error * *";

const char CouldNotOpenSptText[] = "Internal Program Error:\n  Could NOT Open SPT File!\n";
// TOVEL_DIGITS_OF expands its argument before turning it into text, so this reads "Exceeded Max of
// 26 spt Entries!". Applying # directly would put the macro's name into the message instead of 26.
const char ExceededEntriesText[] =
    "Exceeded Max of " TOVEL_DIGITS_OF(TOVEL_WARNED_SAVED_ENTRIES) " spt Entries!";
const char InputNameTooLongForSptText[] = "Input File Name too Long for a User .spt File!";
const char FilePositionFailureText[] = "File Position Failure!";
const char CorruptedSptText[] = "Corrupted SPT File!";
// The "(b)" is the only difference from CorruptedSptText and tells the two cases apart on screen.
const char DamagedEntryText[] = "(b) Corrupted SPT File!";
const char CouldNotOpenFileTitle[] = "Could Not Open File!";
const char CannotWriteSettingsText[] = "Cannot Write To Tovel.ini File!";
const char SettingsFileTitle[] = "Tovel.ini PrfName";

const char BadEntryNameText[] = "\n\n Invalid Command Line Parameter! (Bad File Name?)\n";
const char CorruptedSptLoadText[] = "\n\n Corrupted SPT File!\n";
const char CouldNotOpenSptLoadText[] = "\n\n Could Not Open SPT File!\n";
const char NoSuchEntryText[] = "\n\n Invalid Sort Parameter Table pointer!\n";

const char SuspiciousInputNameText[] = "Suspicious Syntax of Input File Name!\n";
const char SuspiciousOutputNameText[] = "Suspicious Syntax of Output File Name!\n";
const char InvalidRecordLengthText[] = "Invalid Input in Record Length Field!\n";
const char RecordLengthNotPositiveText[] = "Record Length Must be > 0!\n";
// The wording is a strict bound: with 4299 as the longest fixed record, 4300 is the number that
// makes the sentence true.
const char RecordLengthTooLargeFormat[] = "Record Length Must be < %d!\n";
const char InvalidKeyPositionFormat[] = "Invalid Input in %s Key Position Field!\n";
const char KeyPositionPastRecordFormat[] = "%s Key Position > Record Length!\n";
const char KeyPositionNotPositiveFormat[] = "%s Key Position Must be > 0!\n";
const char InvalidKeyLengthFormat[] = "Invalid Input in %s Key Length Field!\n";
const char KeyLengthNotPositiveFormat[] = "%s Key Length Must be > 0!\n";
const char KeyLengthPastRecordFormat[] = "%s Key Length > Record Length!\n";
// Positions count from 1, so a key covers Position to Position + Length - 1: position 71 with
// length 10 ends at byte 80.
const char KeyEndPastRecordFormat[] = "%s Key Position + Length > Record Length!\n";
// This format and the next take two strings each, one for each %s; leaving out the second is
// undefined behaviour.
const char KeyPositionWithoutLengthFormat[] = "%s Key Position - Invalid for %s Key Length!\n";
const char KeyLengthWithoutPositionFormat[] = "%s Key Length - Invalid for %s Key Position!\n";
const char VariableKeyTypeFormat[] = "%s Key Type Must BE `c` or `a` for Variable Record Length!\n";
const char KeyTypeMissingFormat[] = "%s Key Type Must have a Valid Entry!\n";
const char InvalidKeyTypeFormat[] = "Invalid Input in %s Key Type Field!\n";
const char IntegerKeyLengthFormat[] =
    "%s Integer Type Must have a even Lenth!\n  Usually 2 or 4!\n";
const char FloatKeyLengthFormat[] = "%s Float Type Length must be 4 or 8!";
const char KeySequenceMissingFormat[] = "%s Key Sequence Must have a Valid Entry!\n";
const char InvalidKeySequenceFormat[] = "Invalid Input in %s Key Sequence Field!\n";
const char KeysNotSequentialText[] = "Key Declaration Must be Sequential!\n";
const char OverlappingKeysText[] = "\nOverlapping Key Fields NOT Allowed!\n\n";
// Names one pair of keys and ends its own line, so several pairs can be appended one below the
// other.
const char KeyOverlapFormat[] = "%s Key Overlaps with %s Key\n";
const char CouldNotOpenInputFormat[] = "\nCould NOT Open Input File: %s!\n";
// With a record length of 80, a file of 800 bytes holds 10 whole records, while 810 bytes leave 10
// over.
const char SizeNotMultipleText[] = "\nFile Size NOT Equally Divisible by Record Length!\n";
const char PartNotMultipleFormat[] = "\nFile Size NOT Equally Divisible by Record Length: %s!\n";
// The record's number goes in as a string too; an integer passed for the second %s would be read
// as a pointer.
const char PartNotInOrderFormat[] = "\n Input File NOT in Order: %s:%s: disorder!\n";
const char UniqueLinesJoinedFormat[] =
    "\n Sorted Lines Join Their Neighbours' Line Ends - No Unique Lines in: %s!\n";
const char OnlyOneRecordText[] = "\nOnly ONE Record in File - No Need To Sort!\n";
const char EmptyInputFormat[] = "\n%s File is Empty - No Records to Sort!\n";
const char PathTooLongText[] = "Input or Output File Name\\Path too LONG!\n";
// First half of a sentence that VariableKeyTotalLimitFormat completes on the next line, so the two
// belong together in this order.
const char VariableKeyTotalText[] = "\nTotal Key Lengths on Variable Length Records \n";
// The pattern takes an int, but VariableKeyTotalLimit is an int64_t and has to be converted before
// it is passed. The bound is exclusive: a total of 249 is within it, 250 is not.
const char VariableKeyTotalLimitFormat[] = "Must be < %d!\n";

const char ParametersValidText[] = "Sort Parameters are Valid";
const char SortDoneText[] = "Sort Is Done!";
const char SortCanceledText[] = "Sort Canceled!";
const char BadInputNameText[] = "Bad Input File Name";
const char NothingSelectedText[] = "NO File Selected for Removal!";
const char ProgramOwnedFileText[] = "Cannot Remove Program Owned File!";
const char ConfirmRemovalText[] = "Remove Selected Entry!\n\n   Are You Sure?";
const char ResequencedText[] = "Identifiers have been Resequenced!";
const char EntryRemovedTitle[] = "Selected Entry Removed";
const char RemovalCanceledText[] = "File Removal Canceled!";
const char IdentifierTooLongText[] = "O F N I > 4 Characters!";
const char IdentifierCharactersText[] = "Invalid Characters in O F N I!";
const char DelimiterFieldText[] = "Invalid Entry in\nVariable Length Record Delimeter Field!";

/* The memory message, written once. */
#define TOVEL_MEMORY_WORDS "Memory Allocation Error! Not Enough Memory"
// Carries no line feeds, unlike RunMemoryErrorText, which wraps the same words in them; a change
// to the macro reaches both.
const char MemoryErrorWords[] = TOVEL_MEMORY_WORDS;

const char RunMemoryErrorText[] = "\n " TOVEL_MEMORY_WORDS "\n";
const char CouldNotReadInputFormat[] = "\n Could NOT Read Input File: %s!\n";
const char CouldNotWriteOutputFormat[] = "\n Could NOT Write Output File: %s!\n";
/* A sort past its memory budget: the directory of its temporary files. */
const char TemporaryDiskFullFormat[] = "\n Could NOT Write Temporary File in: %s - Disk Full!\n";
const char CouldNotWriteTemporaryFormat[] = "\n Could NOT Write Temporary File in: %s!\n";
// A value of -1 is the marker for variable-length records in a stored job, not a byte count.
const char BadRecordLengthFormat[] = "\n Invalid Record Length: %d!\n";
const char BadKeyCountFormat[] = "\n Invalid Number of Keys: %d!\n";
const char BadKeyDefinitionFormat[] = "\n Invalid Key Definition in %s Key!\n";
// Differs from CouldNotOpenInputFormat by the blank after the line feed. The two are separate
// constants, so a change to one leaves the other as it was; the same holds for
// RunOnlyOneRecordText and OnlyOneRecordText.
const char RunCouldNotOpenInputFormat[] = "\n Could NOT Open Input File: %s!\n";
const char VariableKeyPositionFormat[] = "\n Postion in %s Key > Variable Record Length!\n";
const char VariableKeyEndFormat[] = "\n Postion + Length in %s Key > Variable Record Length!\n";
const char SameInputOutputText[] = "\n Input and Output File Names cannot be the same!\n";
const char OutputIsReportText[] = "\n Output File cannot be the Sort Statistics File!\n";
const char OutputIsProgramFileFormat[] =
    "\n Output File cannot be a Parameter or Settings File: %s!\n";
const char CouldNotOpenOutputFormat[] = "\n Could NOT Open Output File: %s!\n";
const char OutputNotRegularFormat[] = "\n Output File is NOT a Regular File: %s!\n";
const char RunOnlyOneRecordText[] = "\n Only ONE Record in File - No Need to Sort!\n";
const char KeysPastRecordText[] = "\n Total Length of Keys Specified > Record Length!\n";
const char SequenceErrorText[] = "\n Sort FAILED - Sequence Error! Program Aborted! \n";
const char RecursionLevelErrorFormat[] = "\n Recursion Level Error: %d\n";
const char DelimiterErrorFormat[] = "\n Record Delimeter Error in: %s!\n";
// Path and line number lead the message, as in "data.csv:12: a quoted field...". The %llu needs an
// unsigned long long; a 64-bit count of another type, such as uint64_t where that is unsigned
// long, should be cast.
const char QuotedLineBreakFormat[] =
    "\n%s:%llu: a quoted field holds a line break, which a line cannot hold; join the "
    "field's lines, or sort without --csv\n";
// The limit is fixed into the text at compile time, leaving the path as the one argument. The
// bound is inclusive: a 512-byte line is allowed and 513 is too long.
const char VariableRecordTooLongFormat[] = "\n Found Record Length > " TOVEL_DIGITS_OF(
    TOVEL_MAX_VARIABLE_RECORD_LENGTH) " Bytes in: %s!\n";
const char LongestVariableRecordFormat[] = "\n Longest Variable Record Length  = %d\n";
const char CouldNotOpenReportFormat[] = "\n Could NOT Open Sort Statistics File: %s!\n";
const char RunCanceledText[] = "\n Sort Canceled!\n";
const char SortTerminatedText[] = "\n* * * ERRORS! - Sort Terminated * * *";
const char CouldNotWriteReportFormat[] = "\n Could NOT Write Sort Statistics File: %s!\n";
const char InputChangedFormat[] = "\n Input File Changed While Sorting: %s!\n";
// The two literals join without a separator, so the blank before the first closing quote is what
// keeps "Budget!" and "Set" apart.
const char RunsInMemoryFormat[] =
    "\n Temporary Directory is Held in Memory: %s - its Files would Exceed the Memory Budget! "
    "Set TMPDIR (or -T) to a Directory on Disk\n";
// Both arguments are strings, since plain printf conversions in standard C put no commas into a
// number.
const char RecordCountLimitFormat[] = "\n Too Many Records in: %s - the Limit is %s!\n";
// Separate from EmptyInputFormat because the file does have content. Copying helps because the
// regular file then reports the size of the bytes actually read.
const char SpecialInputFormat[] =
    "\n%s Reads as Empty but is a Special File - Copy it to a Regular File First!\n";
