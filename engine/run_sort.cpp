/*
** The sort run driver and the output writer.
**
** RunSort takes one job from the staging record, allocates its buffers and
** tables, opens the files, counts the records, has a key built for every
** record, has the keys sorted and merged, and writes the records in sorted
** order by reading each one again from the input at its offset. Every word
** for the user goes into ErrorText.
*/
#include "engine/sort_job.h"

#include "engine/allocation.h"
#include "engine/input_checks.h"
#include "engine/output_file.h"
#include "engine/text_lines.h"

#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "common/text.h"
#include "platform/api.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>

/* The engine's state for the run in progress. */
SortJob Job;

static const char ReportFileName[] = "SortStat.txt";

/* Set by the first failure of a run. */
static int RunFailed;

static void Fail(void) {
    RunFailed = 1;
}

/* The report's path: LastDirectory and the file name, joined by a slash; an
** empty LastDirectory means the current directory. */
static void ReportPath(char *path, size_t size) {
    size_t length = strnlen(LastDirectory, sizeof LastDirectory);
    if (length == 0)
        snprintf(path, size, "%s", ReportFileName);
    else if (LastDirectory[length - 1] == '/')
        snprintf(path, size, "%.*s%s", (int)length, LastDirectory, ReportFileName);
    else
        snprintf(path, size, "%.*s/%s", (int)length, LastDirectory, ReportFileName);
}

/* Open the report, unless it would replace the input file itself. */
static FILE *CreateReportFile(void) {
    char path[PathBufferSize + sizeof ReportFileName + 2];
    ReportPath(path, sizeof path);
    struct stat input, report;
    if (stat(Job.InputPath, &input) == 0 && stat(path, &report) == 0 &&
        input.st_dev == report.st_dev && input.st_ino == report.st_ino)
        return nullptr;
    return OpenReportFile(path);
}

template <typename T> static void FreeTable(T *&table) {
    free(table);
    table = nullptr;
}

void ReleaseSortTables(void) {
    FreeTable(Job.RecordLengths);
    FreeTable(Job.KeyTable);
    FreeTable(Job.SortedPointers);
    FreeTable(Job.KeyPointers);
    FreeTable(Job.MergeCursors);
    FreeTable(Job.GroupSizes);
    FreeTable(Job.RecordOffsets);
    FreeTable(Job.MergeHeads);
}

int SizeSortTables(void) {
    Job.KeyTable = nullptr;
    Job.KeyWidth = 0;

    Job.GroupCount = Job.RecordCount / SortGroupSize;
    Job.LastGroupSize = SortGroupSize;
    if (Job.RecordCount % SortGroupSize != 0) {
        Job.GroupCount++;
        Job.LastGroupSize = Job.RecordCount % SortGroupSize;
    }
    Figures.GroupCount = Job.GroupCount;

    int64_t width = 0;
    for (int k = 0; k < Job.KeyCount; k++)
        width += Job.Keys[k].Length;
    if (!Job.VariableLength && width > Job.RecordLength)
        return 1;
    /* A variable-length key, suffix included, must fit the key buffer. */
    if (Job.VariableLength && width + VariableKeySuffix > Job.BufferSize)
        return 1;
    Job.KeyWidth = (int32_t)width;
    return 0;
}

uint64_t SortTablesTally(void) {
    /* The tally counts every pointer and offset entry as 4 bytes and each
    ** 16-bit group entry as 2, as the report has always shown it, whatever
    ** an engine really holds. */
    uint64_t keyWidth = (uint64_t)Job.KeyWidth + (Job.VariableLength ? VariableKeySuffix : 0);
    uint64_t tally = 12 * (uint64_t)Job.RecordCount + 4 * (uint64_t)Job.GroupCount +
                     (uint64_t)Job.RecordCount * keyWidth;
    if (Job.VariableLength)
        tally += 2 * (uint64_t)Job.RecordCount;
    return tally;
}

int AllocateSortTables(void) {
    if (SizeSortTables() != 0)
        return 1;

    Job.GroupSizes = (uint16_t *)EngineAllocate(Job.GroupCount, sizeof(uint16_t));
    Job.MergeCursors = (uint16_t *)EngineAllocate(Job.GroupCount, sizeof(uint16_t));
    Job.KeyPointers = (KeyPointer *)EngineAllocate(Job.RecordCount, sizeof(KeyPointer));
    Job.SortedPointers = (KeyPointer *)EngineAllocate(Job.RecordCount, sizeof(KeyPointer));
    Job.RecordOffsets = (int64_t *)EngineAllocate(Job.RecordCount, sizeof(int64_t));
    if (!Job.GroupSizes || !Job.MergeCursors || !Job.KeyPointers || !Job.SortedPointers ||
        !Job.RecordOffsets)
        return 2;
    const uint64_t tally = SortTablesTally();

    if (Job.VariableLength)
        Job.KeyWidth += VariableKeySuffix;

    Job.KeyTable = (unsigned char *)EngineAllocate(Job.RecordCount, (size_t)Job.KeyWidth);
    Job.MergeHeads = (unsigned char *)EngineAllocate(Job.GroupCount, (size_t)Job.KeyWidth);
    if (!Job.KeyTable || !Job.MergeHeads)
        return 2;

    if (Job.VariableLength) {
        Job.RecordLengths = (int16_t *)EngineAllocate(Job.RecordCount, sizeof(int16_t));
        if (!Job.RecordLengths)
            return 2;
    }
    Figures.AllocatedMemory += tally;

    for (uint32_t g = 0; g + 1 < Job.GroupCount; g++)
        Job.GroupSizes[g] = (uint16_t)SortGroupSize;
    if (Job.GroupCount > 0)
        Job.GroupSizes[Job.GroupCount - 1] = (uint16_t)Job.LastGroupSize;
    for (uint32_t g = 0; g < Job.GroupCount; g++)
        Job.MergeCursors[g] = 0;

    if (!Job.VariableLength)
        for (uint32_t i = 0; i < Job.RecordCount; i++)
            Job.RecordOffsets[i] = (int64_t)Job.RecordLength * i;
    for (uint32_t i = 0; i < Job.RecordCount; i++)
        Job.KeyPointers[i] = i;
    return 0;
}

/* Copy every record to the output in sorted order, each read again from the
** input at its offset; a line goes out with the line end that follows it in
** the input. Returns 0, or 1 with a message when a read or a write fails: a
** short output must never look like a finished sort. */
int WriteSortedOutput(void) {
    for (uint32_t i = 0; i < Job.RecordCount; i++) {
        uint32_t r = Job.SortedPointers[i];
        size_t length =
            Job.VariableLength ? (size_t)Job.RecordLengths[r] : (size_t)Job.RecordLength;
        /* A line is read with the up to two bytes of its line end. */
        size_t wanted = Job.VariableLength ? length + 2 : length;
        size_t got = 0;
        if (fseeko(Job.InputFile, (off_t)Job.RecordOffsets[r], SEEK_SET) == 0)
            got = fread(Job.RecordBuffer, 1, wanted, Job.InputFile);
        if (got < length || (got < wanted && ferror(Job.InputFile))) {
            AppendErrorText("\n Could NOT Read Input File: %s!\n", Job.InputPath);
            return 1;
        }
        const char *end = "";
        if (Job.VariableLength) {
            int kind =
                LineEndAfterRecord(Job.DelimiterKind, Job.RecordBuffer + length, got - length);
            end = LineEndBytes(kind == LineEndNone ? Job.FirstLineEnd : kind);
        }
        size_t endLength = strlen(end);
        if (fwrite(Job.RecordBuffer, 1, length, Job.OutputFile) != length ||
            fwrite(end, 1, endLength, Job.OutputFile) != endLength) {
            AppendErrorText("\n Could NOT Write Output File: %s!\n", Job.OutputPath);
            return 1;
        }
    }
    return 0;
}

/* The fixed-length key pass: one record at a time, in input order. */
int BuildFixedKeys(void) {
    Job.KeyIndex = 0;
    size_t length = (size_t)Job.RecordLength;
    while ((uint32_t)Job.KeyIndex < Job.RecordCount &&
           fread(Job.RecordBuffer, 1, length, Job.InputFile) == length)
        EncodeFixedKey();
    return (uint32_t)Job.KeyIndex == Job.RecordCount ? 0 : 1;
}

/* The literal engine, the reference: its own tables, the group quicksort,
** the merge over the group heads and the record-by-record output copy. */
static int LiteralBuildKeys(void) {
    /* A variable-length file must still hold what pass 0 counted. */
    if (Job.VariableLength)
        return ScanVariableRecords(1) == 0 && Job.ScanRecordCount == Job.RecordCount ? 0 : 1;
    return BuildFixedKeys();
}

static int LiteralCountLines(void) {
    return ScanVariableRecords(0);
}

const SortEngine LiteralEngine = {LiteralCountLines, AllocateSortTables, LiteralBuildKeys,
                                  SortGroups,        WriteSortedOutput,  ReleaseSortTables};

/* The sorting proper, from the record count to the output; the files are
** open. Returns with the tables allocated or not; the caller releases them. */
static void SortOpenFiles(const SortEngine &engine) {
    int64_t count =
        Job.VariableLength ? (int64_t)Job.ScanRecordCount : Job.InputLength / Job.RecordLength;
    if (count > (int64_t)UINT32_MAX) {
        AppendErrorText("\n Memory Allocation Error! Not Enough Memory\n");
        Fail();
        return;
    }
    Job.RecordCount = (uint32_t)count;
    Figures.RecordCount = Job.RecordCount;
    if (Job.RecordCount < 2) {
        AppendErrorText("\n Only ONE Record in File - No Need to Sort!\n");
        Fail();
        return;
    }

    int tables = engine.AllocateTables();
    if (tables != 0) {
        AppendErrorText(tables == 1 ? "\n Total Length of Keys Specified > Record Length!\n"
                                    : "\n Memory Allocation Error! Not Enough Memory\n");
        Fail();
        return;
    }
    WriteReportHeader();

    if (engine.BuildKeys() != 0) {
        AppendErrorText("\n Could NOT Read Input File: %s!\n", Job.InputPath);
        Fail();
        return;
    }

    WriteGroupHeading();
    Figures.SortStartTicks = (int32_t)GetTickCount();
    engine.SortGroups();
    if (Job.SequenceError) {
        AppendErrorText("\n Sort FAILED - Sequence Error! Program Aborted! \n");
        Fail();
        return;
    }
    Figures.WriteStartTicks = (int32_t)GetTickCount();
    if (engine.WriteOutput() != 0)
        Fail();
}

static void CloseInput(void) {
    if (Job.InputFile != nullptr)
        fclose(Job.InputFile);
    Job.InputFile = nullptr;
}

/* From the opened report to closed input and output files; the output takes
** its name only when the whole run has succeeded. */
static void SortFiles(const SortEngine &engine) {
    if (CheckJobDefinition() != 0) {
        Fail();
        return;
    }
    Job.InputFile = OpenInputFile(Job.InputPath, &Job.InputLength);
    if (Job.InputFile == nullptr) {
        Fail();
        return;
    }

    if (!Job.VariableLength && CheckFixedInputLength(Job.InputLength, Job.RecordLength) != 0) {
        CloseInput();
        Fail();
        return;
    }

    if (Job.VariableLength) {
        Job.LongestRecord = 0;
        Job.FirstLineEnd = LineEndNone;
        int scan = engine.CountLines();
        CloseInput();
        if (scan == 1)
            AppendErrorText("\n Record Delimeter Error in: %s!\n", Job.InputPath);
        else if (scan == 2)
            AppendErrorText("\n Found Record Length > 512 Bytes in: %s!\n", Job.InputPath);
        if (scan != 0) {
            Fail();
            return;
        }
        AppendErrorText("\n Longest Variable Record Length  = %d\n", Job.LongestRecord);
        if (CheckVariableKeys() != 0) {
            Fail();
            return;
        }
        int64_t length = 0;
        Job.InputFile = OpenInputFile(Job.InputPath, &length);
        if (Job.InputFile == nullptr) {
            Fail();
            return;
        }
    }

    if (CheckOutputPath(Job.OutputPath, Job.InputFile, Job.ReportFile) != 0) {
        Fail();
    } else {
        Job.OutputFile = OpenOutputFile(Job.OutputPath);
        if (Job.OutputFile == nullptr) {
            Fail();
        } else {
            /* Memory that a library container could not have ends the run
            ** as a failed allocation of our own does. */
            try {
                SortOpenFiles(engine);
            } catch (const std::bad_alloc &) {
                AppendErrorText("\n Memory Allocation Error! Not Enough Memory\n");
                Fail();
            }
            engine.ReleaseTables();
        }
    }

    CloseInput();
    if (Job.OutputFile != nullptr) {
        if (RunFailed)
            AbandonOutputFile();
        else if (CommitOutputFile() != 0)
            Fail();
        Job.OutputFile = nullptr;
    }
}

int RunSortWith(const SortEngine &engine) {
    ResetSortFigures();
    Figures.RunStartTicks = (int32_t)GetTickCount();
    RunFailed = 0;

    memcpy(Job.Keys, StagingRecord.Keys, sizeof Job.Keys);
    CopyText(Job.InputPath, sizeof Job.InputPath, StagingRecord.InputPath, RecordPathSize);
    CopyText(Job.OutputPath, sizeof Job.OutputPath, StagingRecord.OutputPath, RecordPathSize);
    Job.RecordLength = StagingRecord.RecordLength;
    Job.KeyCount = StagingRecord.KeyCount;
    Job.StatisticsOn = StagingRecord.StatisticsOn;
    Figures.AllocatedMemory = 0;
    BatchErrorCode = 0;
    Job.VariableLength = (Job.RecordLength == VariableRecordLength) ? 1 : 0;
    Job.DelimiterKind = ActiveDelimiterKind;
    Job.InputFile = Job.OutputFile = Job.ReportFile = nullptr;
    Job.RecordCount = 0;
    Job.GroupCount = 0;

    /* Room for a record and the 17 bytes past it that the keys may read. */
    Job.BufferSize = Job.RecordLength < 1000 ? 1024 : (int64_t)Job.RecordLength / 16 * 16 + 32;

    Job.RecordBuffer = (unsigned char *)EngineAllocate((size_t)Job.BufferSize, 1);
    Job.KeyBuffer = (unsigned char *)EngineAllocate((size_t)Job.BufferSize, 1);
    if (Job.RecordBuffer == nullptr || Job.KeyBuffer == nullptr) {
        AppendErrorText("\n Memory Allocation Error! Not Enough Memory\n");
        Fail();
    } else {
        Figures.AllocatedMemory = 2 * (uint64_t)Job.BufferSize;
        if (Job.StatisticsOn == 1) {
            Job.ReportFile = CreateReportFile();
            if (Job.ReportFile == nullptr) {
                AppendErrorText("\n Could NOT Open Sort Statistics File: %s!\n", "\\SortStat.txt");
                Job.StatisticsOn = 0;
                BatchErrorCode = 47;
            }
        }
        SortFiles(engine);
    }

    free(Job.KeyBuffer);
    Job.KeyBuffer = nullptr;
    free(Job.RecordBuffer);
    Job.RecordBuffer = nullptr;
    Figures.RunEndTicks = (int32_t)GetTickCount();
    Figures.RunTicks = (int32_t)((uint32_t)Figures.RunEndTicks - (uint32_t)Figures.RunStartTicks);

    if (RunFailed)
        AppendErrorClosing("\n* * * ERRORS! - Sort Terminated * * *");

    if (Job.ReportFile != nullptr) {
        WriteReportEnd(RunFailed);
        /* A report cut short (a full disk) counts as one that was not written:
        ** the run keeps its result, the caller learns of it as of a failed
        ** open. */
        bool whole = ferror(Job.ReportFile) == 0;
        if (fclose(Job.ReportFile) != 0)
            whole = false;
        Job.ReportFile = nullptr;
        if (!whole) {
            AppendErrorText("\n Could NOT Write Sort Statistics File: %s!\n", "\\SortStat.txt");
            BatchErrorCode = 47;
        }
    }
    return RunFailed ? 1 : 0;
}

int RunSortLiteral(void) {
    return RunSortWith(LiteralEngine);
}
