/*
** The program's own texts, each written once: box titles, box texts and the
** messages that the validation, the batch run and the shell append to
** ErrorText or write to standard error. Whoever shows a text takes it from
** here, so a text changed here changes everywhere it appears.
*/
#ifndef TOVEL_COMMON_MESSAGES_H
#define TOVEL_COMMON_MESSAGES_H

/* ---- Box titles ------------------------------------------------------- */
extern const char ErrorTitle[];   /* "  * * ERROR * *" */
extern const char WarningTitle[]; /* "* * Warning * *" */
extern const char StatusTitle[];  /* "Status" */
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
extern const char SettingsFileTitle[]; /* the box that names the settings file */

/* ---- The batch run's load failures, behind the name they concern -------- */
extern const char BadEntryNameText[];
extern const char CorruptedSptLoadText[];
extern const char CouldNotOpenSptLoadText[];
extern const char NoSuchEntryText[];

/* ---- The validation of the Sort Parameter fields (formats take the key
** title or the input path, or a limit) ------------------------------------ */
extern const char SuspiciousInputNameText[];
extern const char SuspiciousOutputNameText[];
extern const char InvalidRecordLengthText[];
extern const char RecordLengthNotPositiveText[];
extern const char RecordLengthTooLargeFormat[];
extern const char InvalidKeyPositionFormat[];
extern const char KeyPositionPastRecordFormat[];
extern const char KeyPositionNotPositiveFormat[];
extern const char InvalidKeyLengthFormat[];
extern const char KeyLengthNotPositiveFormat[];
extern const char KeyLengthPastRecordFormat[];
extern const char KeyEndPastRecordFormat[];
extern const char KeyPositionWithoutLengthFormat[];
extern const char KeyLengthWithoutPositionFormat[];
extern const char VariableKeyTypeFormat[];
extern const char KeyTypeMissingFormat[];
extern const char InvalidKeyTypeFormat[];
extern const char IntegerKeyLengthFormat[];
extern const char FloatKeyLengthFormat[];
extern const char KeySequenceMissingFormat[];
extern const char InvalidKeySequenceFormat[];
extern const char KeysNotSequentialText[];
extern const char OverlappingKeysText[];
extern const char KeyOverlapFormat[];
extern const char CouldNotOpenInputFormat[];
extern const char SizeNotMultipleText[];
/* Several inputs: a part not of whole records, and a merge's part out of
** order (its name, the record's number as text). */
extern const char PartNotMultipleFormat[];
extern const char PartNotInOrderFormat[];
/* --unique: sorted text lines that do not read back one by one. */
extern const char UniqueLinesJoinedFormat[];
extern const char OnlyOneRecordText[];
extern const char EmptyInputFormat[];
extern const char PathTooLongText[];
extern const char VariableKeyTotalText[];
extern const char VariableKeyTotalLimitFormat[];

/* ---- The dialogs' boxes ------------------------------------------------ */
extern const char ParametersValidText[];
extern const char SortDoneText[];
extern const char SortCanceledText[];
extern const char BadInputNameText[];
extern const char NothingSelectedText[];
extern const char ProgramOwnedFileText[];
extern const char ConfirmRemovalText[];
extern const char ResequencedText[];
extern const char EntryRemovedTitle[];
extern const char RemovalCanceledText[];
extern const char IdentifierTooLongText[];
extern const char IdentifierCharactersText[];
extern const char DelimiterFieldText[];

/* ---- The sort run's messages (formats take a path, a title or a number) - */
extern const char RunMemoryErrorText[];
extern const char CouldNotReadInputFormat[];
extern const char CouldNotWriteOutputFormat[];
extern const char TemporaryDiskFullFormat[];
extern const char CouldNotWriteTemporaryFormat[];
extern const char BadRecordLengthFormat[];
extern const char BadKeyCountFormat[];
extern const char BadKeyDefinitionFormat[];
extern const char RunCouldNotOpenInputFormat[];
extern const char VariableKeyPositionFormat[];
extern const char VariableKeyEndFormat[];
extern const char SameInputOutputText[];
extern const char OutputIsReportText[];
extern const char OutputIsProgramFileFormat[];
extern const char CouldNotOpenOutputFormat[];
extern const char OutputNotRegularFormat[];
extern const char RunOnlyOneRecordText[];
extern const char KeysPastRecordText[];
extern const char SequenceErrorText[];
extern const char RecursionLevelErrorFormat[];
extern const char DelimiterErrorFormat[];
/* A CSV line whose quoted field is still open at its end (the shell's
** --csv): the path and the line's number. */
extern const char QuotedLineBreakFormat[];
extern const char VariableRecordTooLongFormat[];
extern const char LongestVariableRecordFormat[];
extern const char CouldNotOpenReportFormat[];
extern const char RunCanceledText[];
extern const char SortTerminatedText[];
extern const char CouldNotWriteReportFormat[];
/* The input was written, replaced or touched while it was sorted: what was
** read may be a mixture of two versions, so no output is made of it. */
extern const char InputChangedFormat[];
/* A sort past its budget whose runs, in a directory held in memory, would
** take more than their half of the budget. */
extern const char RunsInMemoryFormat[];
/* More records than the run's tables can address; takes the path and the
** limit, in digits with commas. */
extern const char RecordCountLimitFormat[];
/* An input whose size says 0 but which gives bytes when read (the files of
** /proc and /sys): nothing that goes by its size can sort it. */
extern const char SpecialInputFormat[];
/* The memory message's words, for a line of their own. */
extern const char MemoryErrorWords[];

#endif
