/*
** The sort run driver and the output writer.
**
** RunSort takes one request, allocates the run's buffers and tables, opens
** the files, counts the records, has a key built for every record, has the
** keys sorted and merged, and writes the records in sorted order by reading
** each one again from the input at its offset. Every word for the user goes
** into the run's messages.
*/
#include "engine/key_encoding.h"
#include "engine/sort_job.h"

#include "engine/empty_lines.h"
#include "engine/input_checks.h"
#include "engine/key_assembler.h"
#include "engine/output_file.h"
#include "engine/program_engine.h"
#include "engine/seams.h"
#include "engine/stream_files.h"
#include "engine/text_lines.h"

#include "common/messages.h"
#include "common/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>

static const char ReportFileName[] = "SortStat.txt";

/* ---- Messages, progress and cancel ----------------------------------------- */

/* The run's messages follow the rules of every message buffer of the
** program (common/error_text.h): appended, cut at the end, a closing line
** kept whole. */
static size_t UsedLength(const SortJob &job) {
    return ErrorTextLength(job.Messages);
}

/* Pass a report on only when it moves the progress line forward: a later
** phase, or a larger part of the same one. */
static void PassProgressForward(void *context, SortPhase phase, uint64_t done, uint64_t total) {
    ProgressGate &gate = *(ProgressGate *)context;
    if ((int)phase < gate.Phase)
        return;
    if ((int)phase == gate.Phase) {
        const unsigned __int128 now = (unsigned __int128)done * (gate.Total == 0 ? 1 : gate.Total);
        const unsigned __int128 before = (unsigned __int128)gate.Done * (total == 0 ? 1 : total);
        if (now < before)
            return;
    }
    gate.Phase = (int)phase;
    gate.Done = done;
    gate.Total = total;
    gate.Target->Report(gate.Target->Context, phase, done, total);
}

static void Fail(SortJob &job) {
    job.RunFailed = 1;
}

/* The run fails, of this kind unless an earlier step has noted its own. */
static void Fail(SortJob &job, SortFailure kind, int osError = 0) {
    NoteFailure(job, kind, osError);
    Fail(job);
}

/* ---- The report file -------------------------------------------------------- */

/* The report's path: the report directory and the file name, joined by a
** slash; an empty directory means the current directory. */
static std::string ReportPath(const SortJob &job) {
    const std::string &directory = job.Request->ReportDirectory;
    if (directory.empty())
        return ReportFileName;
    if (directory.back() == '/')
        return directory + ReportFileName;
    return directory + "/" + ReportFileName;
}

/* Open the report, unless it would replace the input file itself. */
static FILE *CreateReportFile(SortJob &job) {
    std::string path = ReportPath(job);
    struct stat input, report;
    if (stat(job.InputPath, &input) == 0 && stat(path.c_str(), &report) == 0 &&
        input.st_dev == report.st_dev && input.st_ino == report.st_ino)
        return nullptr;
    return OpenReportFile(path.c_str(), job.ReportPlace, &job.ReportHandle);
}

/* ---- Tables ------------------------------------------------------------------ */

template <typename T> static void FreeTable(T *&table) {
    free(table);
    table = nullptr;
}

void ReleaseSortTables(SortJob &job) {
    FreeTable(job.RecordLengths);
    FreeTable(job.KeyTable);
    FreeTable(job.SortedPointers);
    FreeTable(job.KeyPointers);
    FreeTable(job.MergeCursors);
    FreeTable(job.GroupSizes);
    FreeTable(job.RecordOffsets);
    FreeTable(job.MergeHeads);
}

/* A key of a line's field reads no byte past the longest line: its bytes
** beyond what that leaves would be the same padding in every key, so the
** key is cut to it (a whole field key asks for the whole length limit).
** Every engine knows the longest line, so all of them cut alike and their
** reports agree. */
static void FitFieldKeysToLines(SortJob &job) {
    const KeyForms &forms = *JobForms(job);
    for (int k = 0; k < job.KeyCount; k++) {
        if (forms.Field[k] <= 0)
            continue;
        /* By value: the packed key's fields may stand unaligned. */
        const int32_t position = job.Keys[k].Position, length = job.Keys[k].Length;
        const int32_t room = std::max<int32_t>(1, job.LongestRecord - position + 1);
        if (length > room)
            job.Keys[k].Length = room;
    }
}

TablesResult SizeSortTables(SortJob &job) {
    job.KeyTable = nullptr;
    job.KeyWidth = 0;

    job.GroupCount = job.RecordCount / SortGroupSize;
    job.LastGroupSize = SortGroupSize;
    if (job.RecordCount % SortGroupSize != 0) {
        job.GroupCount++;
        job.LastGroupSize = job.RecordCount % SortGroupSize;
    }
    job.Figures.GroupCount = job.GroupCount;

    if (job.VariableLength)
        FitFieldKeysToLines(job);
    int64_t width = 0, bytes = 0;
    for (int k = 0; k < job.KeyCount; k++) {
        width += EncodedKeyWidth(job.Keys[k]);
        bytes += job.Keys[k].Length;
    }
    if (!job.VariableLength &&
        (bytes > job.RecordLength || (width > bytes && width > job.BufferSize)))
        return TablesResult::KeysTooLong;
    /* A variable-length key, suffix included, must fit the key buffer. */
    if (job.VariableLength && width + VariableKeySuffix > job.BufferSize)
        return TablesResult::KeysTooLong;
    job.KeyWidth = (int32_t)width + JobKeyFields(job).NumberBytes;
    return TablesResult::Ready;
}

uint64_t SortTablesTally(const SortJob &job) {
    /* The tally counts every pointer and offset entry as 4 bytes and each
    ** 16-bit group entry as 2, as the report has always shown it, whatever
    ** an engine really holds. */
    uint64_t keyWidth = (uint64_t)job.KeyWidth + (job.VariableLength ? VariableKeySuffix : 0);
    uint64_t tally = 12 * (uint64_t)job.RecordCount + 4 * (uint64_t)job.GroupCount +
                     (uint64_t)job.RecordCount * keyWidth;
    if (job.VariableLength)
        tally += 2 * (uint64_t)job.RecordCount;
    return tally;
}

TablesResult AllocateSortTableRoom(SortJob &job) {
    if (job.RecordCount > InMemoryRecordLimit)
        return TooManyRecordsFor(job, InMemoryRecordLimit);
    if (SizeSortTables(job) != TablesResult::Ready)
        return TablesResult::KeysTooLong;

    job.GroupSizes = (uint16_t *)EngineAllocate(job.GroupCount, sizeof(uint16_t));
    job.MergeCursors = (uint16_t *)EngineAllocate(job.GroupCount, sizeof(uint16_t));
    job.KeyPointers = (KeyPointer *)EngineAllocate(job.RecordCount, sizeof(KeyPointer));
    job.SortedPointers = (KeyPointer *)EngineAllocate(job.RecordCount, sizeof(KeyPointer));
    job.RecordOffsets = (int64_t *)EngineAllocate(job.RecordCount, sizeof(int64_t));
    if (!job.GroupSizes || !job.MergeCursors || !job.KeyPointers || !job.SortedPointers ||
        !job.RecordOffsets)
        return TablesResult::NoMemory;
    const uint64_t tally = SortTablesTally(job);

    if (job.VariableLength)
        job.KeyWidth += VariableKeySuffix;

    job.KeyTable = (unsigned char *)EngineAllocate(job.RecordCount, (size_t)job.KeyWidth);
    job.MergeHeads = (unsigned char *)EngineAllocate(job.GroupCount, (size_t)job.KeyWidth);
    if (!job.KeyTable || !job.MergeHeads)
        return TablesResult::NoMemory;

    if (job.VariableLength) {
        job.RecordLengths = (int16_t *)EngineAllocate(job.RecordCount, sizeof(int16_t));
        if (!job.RecordLengths)
            return TablesResult::NoMemory;
    }
    job.Figures.AllocatedMemory += tally;

    for (uint32_t g = 0; g + 1 < job.GroupCount; g++)
        job.GroupSizes[g] = (uint16_t)SortGroupSize;
    if (job.GroupCount > 0)
        job.GroupSizes[job.GroupCount - 1] = (uint16_t)job.LastGroupSize;
    for (uint32_t g = 0; g < job.GroupCount; g++)
        job.MergeCursors[g] = 0;

    if (!job.VariableLength)
        for (uint32_t i = 0; i < job.RecordCount; i++)
            job.RecordOffsets[i] = (int64_t)job.RecordLength * i;
    return TablesResult::Ready;
}

TablesResult AllocateSortTables(SortJob &job) {
    const TablesResult result = AllocateSortTableRoom(job);
    if (result == TablesResult::Ready)
        for (uint32_t i = 0; i < job.RecordCount; i++)
            job.KeyPointers[i] = i;
    return result;
}

/* Records between two looks at the cancel flag in the one-by-one loops. */
static const uint32_t RecordsPerCancelCheck = 4096;

/* Copy every record to the output in sorted order, each read again from the
** input at its offset; a line goes out with the line end that follows it in
** the input. Failed, with a message, when a read or a write fails: a short
** output must never look like a finished sort. A canceled run stops with
** Failed and no message. */
WriteResult WriteSortedOutput(SortJob &job) {
    ProgressPacer pacer;
    for (uint32_t i = 0; i < job.RecordCount; i++) {
        if (i % RecordsPerCancelCheck == 0) {
            if (RunCanceled(job))
                return WriteResult::Failed;
            PaceProgress(job.Workers, pacer, SortPhase::Writing, i, job.RecordCount);
        }
        uint32_t r = job.SortedPointers[i];
        size_t length =
            job.VariableLength ? PackedLength(job.RecordLengths[r]) : (size_t)job.RecordLength;
        /* A line is read with the up to two bytes of its line end. */
        size_t wanted = job.VariableLength ? length + 2 : length;
        size_t got = 0;
        if (fseeko(job.InputFile, (off_t)job.RecordOffsets[r], SEEK_SET) == 0)
            got = fread(job.RecordBuffer, 1, wanted, job.InputFile);
        if (got < length || (got < wanted && ferror(job.InputFile))) {
            AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
            NoteFailure(job, SortFailure::Input, ferror(job.InputFile) ? errno : 0);
            return WriteResult::Failed;
        }
        int lineEnd = LineEndNone;
        if (job.VariableLength) {
            int kind =
                LineEndAfterRecord(job.DelimiterKind, job.RecordBuffer + length, got - length);
            lineEnd = kind == LineEndNone ? job.FirstLineEnd : kind;
        }
        const char *end = LineEndBytes(lineEnd);
        size_t endLength = LineEndLength(lineEnd); /* a NUL line end is a byte too */
        if (fwrite(job.RecordBuffer, 1, length, job.OutputFile) != length ||
            fwrite(end, 1, endLength, job.OutputFile) != endLength) {
            AppendMessage(job, CouldNotWriteOutputFormat, job.OutputPath);
            NoteFailure(job, SortFailure::Output, errno);
            return WriteResult::Failed;
        }
    }
    return WriteResult::Written;
}

/* The fixed-length key pass: one record at a time, in input order. */
KeysResult BuildFixedKeys(SortJob &job) {
    job.KeyIndex = 0;
    size_t length = (size_t)job.RecordLength;
    ProgressPacer pacer;
    while (job.KeyIndex < job.RecordCount) {
        if (job.KeyIndex % RecordsPerCancelCheck == 0) {
            if (RunCanceled(job))
                return KeysResult::Unreadable;
            PaceProgress(job.Workers, pacer, SortPhase::Reading, job.KeyIndex, job.RecordCount);
        }
        if (fread(job.RecordBuffer, 1, length, job.InputFile) != length)
            break;
        EncodeFixedKey(job);
    }
    return job.KeyIndex == job.RecordCount ? KeysResult::Built : KeysResult::Unreadable;
}

/* The literal engine, the reference: its own tables, the group quicksort,
** the merge over the group heads and the record-by-record output copy. */
static KeysResult LiteralBuildKeys(SortJob &job) {
    /* A variable-length file must still hold what pass 0 counted. */
    if (job.VariableLength)
        return ScanVariableRecords(job, 1) == ScanResult::Done &&
                       job.ScanRecordCount == job.RecordCount
                   ? KeysResult::Built
                   : KeysResult::Unreadable;
    return BuildFixedKeys(job);
}

static ScanResult LiteralCountLines(SortJob &job) {
    return ScanVariableRecords(job, 0);
}

const SortEngine LiteralEngine = {LiteralCountLines, AllocateSortTables, LiteralBuildKeys,
                                  SortGroups,        WriteSortedOutput,  ReleaseSortTables};

/* ---- The run ------------------------------------------------------------------ */

/* Records for each thread of a run that may use every core: a thread's
** start costs about as much as sorting and writing a thousand records. */
constexpr uint64_t RecordsPerThread = 4096;

/* A run of more records than the engine's tables address: a limit, not a
** shortage of memory, so the message names the limit. */
void AppendRecordLimitMessage(SortJob &job) {
    char limit[CountFieldSize];
    FormatCount(job.RecordLimit, limit);
    const char *digits = limit;
    while (*digits == ' ')
        digits++;
    AppendMessage(job, RecordCountLimitFormat, job.InputPath, digits);
    NoteFailure(job, SortFailure::Limits, 0);
}

/* True, with the message, when the open input is no longer the version the
** run first opened. */
static bool InputChanged(SortJob &job) {
    if (job.InputChangeTold)
        return true;
    /* Input from a descriptor is read from the run's own copy of it. */
    if (job.Request->InputDescriptor >= 0 || !job.Request->MoreInputs.empty())
        return false;
    const int fd = job.InputFile != nullptr ? fileno(job.InputFile) : -1;
    job.InputChangeTold = CheckInputUnchanged(job, job.InputPath, fd, job.InputOpened) != 0;
    return job.InputChangeTold;
}

/* The records to sort and the threads for them; false when the run must
** stop (the failure noted). */
static bool CountRecords(SortJob &job) {
    int64_t count =
        job.VariableLength ? (int64_t)job.ScanRecordCount : job.InputLength / job.RecordLength;
    job.RecordCount = (uint64_t)count;
    job.Figures.RecordCount = job.RecordCount;
    if (job.Request->Threads == 0) {
        /* A run left to use every core takes as many threads as its records
        ** keep busy: a small run would spend more on starting threads than
        ** they could take off it. A count asked for is kept. */
        const uint64_t busy = (count + RecordsPerThread - 1) / RecordsPerThread;
        if (busy < (uint64_t)job.Workers.Threads)
            job.Workers.Threads = busy < 1 ? 1 : (int)busy;
    }
    if (job.RecordCount < 2) {
        AppendMessage(job, "%s", RunOnlyOneRecordText);
        Fail(job, SortFailure::Input);
        return false;
    }
    return true;
}

/* The empty lines that go first, the tables, the report's header and every
** record's key; false when the run must stop (the failure noted). */
static bool BuildAllKeys(const SortEngine &engine, SortJob &job) {
    /* Before any record: an engine may write the output while it sorts. */
    if (PlaceRecordsAfterHeader(job) != 0) {
        Fail(job, SortFailure::Output, errno);
        return false;
    }
    const TablesResult tables = engine.AllocateTables(job);
    if (tables == TablesResult::TooManyRecords) {
        AppendRecordLimitMessage(job);
        Fail(job);
        return false;
    }
    if (tables != TablesResult::Ready) {
        const bool keys = tables == TablesResult::KeysTooLong;
        /* Failed: the engine has said why, and noted its kind. */
        if (tables != TablesResult::Failed)
            AppendMessage(job, "%s", keys ? KeysPastRecordText : RunMemoryErrorText);
        Fail(job, keys ? SortFailure::Keys : SortFailure::Memory, keys ? 0 : ENOMEM);
        return false;
    }
    WriteReportHeader(job);

    const KeysResult built = engine.BuildKeys(job);
    if (RunCanceled(job)) {
        Fail(job, SortFailure::Canceled);
        return false;
    }
    if (built != KeysResult::Built) {
        /* Failed: the engine has said what failed, and noted its kind. A
        ** short read of an input that was changed is said as that. */
        if (built == KeysResult::Unreadable && !InputChanged(job))
            AppendMessage(job, CouldNotReadInputFormat, job.InputPath);
        Fail(job, SortFailure::Input);
        return false;
    }
    /* Past the budget this was the last read of the input: a change in it
    ** ends the run before any merging. */
    if (InputChanged(job)) {
        Fail(job, SortFailure::Input);
        return false;
    }
    return true;
}

/* The sorting proper, from the record count to the output; the files are
** open. Returns with the tables allocated or not; the caller releases them. */
static void SortOpenFiles(const SortEngine &engine, SortJob &job) {
    if (!CountRecords(job) || !BuildAllKeys(engine, job))
        return;
    ReportProgress(job, SortPhase::Reading, job.RecordCount, job.RecordCount);

    WriteGroupHeading(job);
    job.Figures.SortStartTicks = (int32_t)EngineTicks();
    engine.SortGroups(job);
    if (RunCanceled(job)) {
        Fail(job, SortFailure::Canceled);
        return;
    }
    if (job.SequenceError) {
        /* The keys compared inconsistently: no order can be trusted. */
        AppendMessage(job, "%s", SequenceErrorText);
        Fail(job, SortFailure::Keys);
        return;
    }
    ReportProgress(job, SortPhase::Sorting, job.GroupCount, job.GroupCount);
    ReportProgress(job, SortPhase::Merging, job.RecordCount, job.RecordCount);
    job.Figures.WriteStartTicks = (int32_t)EngineTicks();
    const WriteResult written = engine.WriteOutput(job);
    if (RunCanceled(job)) {
        Fail(job, SortFailure::Canceled);
        return;
    }
    if (written != WriteResult::Written || WriteHeaderOver(job) != 0 ||
        WriteEmptyLinesAfter(job) != 0) {
        Fail(job, SortFailure::Output);
        return;
    }
    ReportProgress(job, SortPhase::Writing, job.RecordCount, job.RecordCount);
}

static void CloseInput(SortJob &job) {
    if (job.InputFile != nullptr)
        fclose(job.InputFile);
    job.InputFile = nullptr;
}

/* The records the input holds, as the run counts them: kept empty lines are
** records too. */
static uint64_t InputRecords(const SortJob &job);
/* An input of no record or of one is copied, when the request asks so. */
static bool FewRecordsToCopy(const SortJob &job);

/* Pass 0 over a text input, its checks, the input opened again for the key
** build and its empty lines counted: false when the run must stop (the
** failure noted). */
static bool CountTextInput(const SortEngine &engine, SortJob &job) {
    job.LongestRecord = 0;
    job.FirstLineEnd = LineEndNone;
    /* Before pass 0: an engine may take the keys' forms with it. */
    if (MeasureHeader(job) != 0) {
        CloseInput(job);
        Fail(job, SortFailure::Input, errno);
        return false;
    }
    const ScanResult scan = engine.CountLines(job);
    CloseInput(job);
    if (RunCanceled(job)) {
        Fail(job, SortFailure::Canceled);
        return false;
    }
    if (scan == ScanResult::DelimiterError)
        AppendMessage(job, DelimiterErrorFormat, job.InputPath);
    else if (scan == ScanResult::LineTooLong)
        AppendMessage(job, VariableRecordTooLongFormat, job.InputPath);
    if (scan != ScanResult::Done) {
        InputChanged(job); /* a failed read may have a change behind it */
        Fail(job, scan == ScanResult::LineTooLong ? SortFailure::Limits : SortFailure::Input);
        return false;
    }
    /* Only empty lines: no records, whatever the keys ask (unless the shell
    ** keeps them, or copies an input of too few records). */
    if (job.ScanRecordCount == 0 && !job.Request->KeepEmptyLines && !FewRecordsToCopy(job)) {
        AppendMessage(job, EmptyInputFormat, job.InputPath);
        Fail(job, SortFailure::Input);
        return false;
    }
    AppendMessage(job, LongestVariableRecordFormat, job.LongestRecord);
    if (!FewRecordsToCopy(job) && CheckVariableKeys(job) != 0) {
        Fail(job, SortFailure::Keys);
        return false;
    }
    int64_t length = 0;
    job.InputFile = OpenRunInput(job, &length);
    if (job.InputFile == nullptr) {
        Fail(job, SortFailure::Input);
        return false;
    }
    /* Opened again by its name: it must be the file that was counted. */
    if (InputChanged(job)) {
        CloseInput(job);
        Fail(job, SortFailure::Input);
        return false;
    }
    if (JobForms(job)->Quoted && CheckQuotedLines(job) != 0) {
        CloseInput(job);
        Fail(job, SortFailure::Input);
        return false;
    }
    if ((job.Request->CountEmptyLines || job.Request->KeepEmptyLines) &&
        CountEmptyLines(job) != 0) {
        CloseInput(job);
        Fail(job, SortFailure::Input);
        return false;
    }
    return true;
}

/* The records the input holds, as the run counts them: kept empty lines are
** records too. */
static uint64_t InputRecords(const SortJob &job) {
    if (!job.VariableLength)
        return job.RecordLength > 0 ? (uint64_t)(job.InputLength / job.RecordLength) : 0;
    return job.ScanRecordCount + (job.Request->KeepEmptyLines ? job.EmptyLines : 0);
}

/* An input of no record or of one is copied, when the request asks so;
** empty lines kept beside it are put in their place. */
static bool FewRecordsToCopy(const SortJob &job) {
    if (!job.Request->CopyFewRecords)
        return false;
    return job.VariableLength ? job.ScanRecordCount < 2 : InputRecords(job) < 2;
}

/* The output of an input with too few records to sort: the input as it is,
** or, with empty lines kept beside one record, those lines in sort order. The
** message says why nothing was sorted. */
static int CopyFewRecords(SortJob &job) {
    AppendMessage(job, "%s", RunOnlyOneRecordText);
    job.FewRecordsCopied = true;
    /* The report says what the input held, as for a sort. */
    job.Figures.RecordCount = InputRecords(job);
    WriteReportHeader(job);
    if (job.VariableLength && InputRecords(job) >= 2) {
        const bool first = EmptyLinesFirst(job);
        return WriteHeaderLines(job) != 0 || WriteInputLines(job, first) != 0 ||
                       WriteInputLines(job, !first) != 0
                   ? 1
                   : 0;
    }
    int64_t length = 0;
    struct stat info;
    if (fstat(fileno(job.InputFile), &info) == 0)
        length = (int64_t)info.st_size;
    bool readFailed = false;
    if (CopyFileBytes(fileno(job.InputFile), (uint64_t)length, job.OutputFile, &readFailed) != 0) {
        AppendMessage(job, readFailed ? CouldNotReadInputFormat : CouldNotWriteOutputFormat,
                      readFailed ? job.InputPath : job.OutputPath);
        return 1;
    }
    return 0;
}

/* From the opened report to closed input and output files; the output takes
** its name only when the whole run has succeeded. */
static void SortFiles(const SortEngine &engine, SortJob &job) {
    if (CheckJobDefinition(job) != 0) {
        Fail(job, SortFailure::Keys);
        return;
    }
    job.InputFile = OpenRunInput(job, &job.InputLength);
    if (job.InputFile == nullptr) {
        Fail(job, SortFailure::Input);
        return;
    }
    if (!TakeInputIdentity(fileno(job.InputFile), &job.InputOpened)) {
        AppendMessage(job, RunCouldNotOpenInputFormat, job.InputPath);
        CloseInput(job);
        Fail(job, SortFailure::Input, errno);
        return;
    }
    if (CheckSpecialInput(job, job.InputPath, fileno(job.InputFile), job.InputLength) != 0) {
        CloseInput(job);
        Fail(job, SortFailure::Input);
        return;
    }

    if (!job.VariableLength && CheckFixedInputLength(job, job.InputLength, job.RecordLength) != 0) {
        CloseInput(job);
        Fail(job, SortFailure::Input);
        return;
    }

    if (job.VariableLength && !CountTextInput(engine, job)) {
        /* Pass 0 past the budget holds a sorter of its own. */
        engine.ReleaseTables(job);
        return;
    }

    /* A stream is no path that could name one of the run's files. */
    if (job.Request->OutputDescriptor < 0 &&
        CheckOutputPath(job, job.OutputPath, job.InputFile, job.ReportFile) != 0) {
        Fail(job, SortFailure::Output);
    } else {
        job.OutputFile = OpenRunOutput(job);
        if (job.OutputFile == nullptr) {
            Fail(job, SortFailure::Output);
        } else if (FewRecordsToCopy(job)) {
            if (CopyFewRecords(job) != 0)
                Fail(job, SortFailure::Output);
            /* Kept empty lines beside one record are equal keys too. */
            else if (job.Request->Unique && job.Request->KeepEmptyLines && job.VariableLength &&
                     DropEqualKeys(job) != 0)
                Fail(job, SortFailure::Output);
            engine.ReleaseTables(job);
        } else {
            /* Memory that a library container could not have ends the run
            ** as a failed allocation of our own does. */
            try {
                SortOpenFiles(engine, job);
                if (job.Request->Unique && !job.RunFailed && !RunCanceled(job) &&
                    DropEqualKeys(job) != 0)
                    Fail(job, SortFailure::Output);
            } catch (const std::bad_alloc &) {
                AppendMessage(job, "%s", RunMemoryErrorText);
                Fail(job, SortFailure::Memory, ENOMEM);
            }
            engine.ReleaseTables(job);
        }
    }

    /* The last look at the input before the output takes its name; a run
    ** that failed on a read also says when the cause was a change. */
    if (job.OutputFile != nullptr && !RunCanceled(job) && InputChanged(job))
        Fail(job, SortFailure::Input);
    CloseInput(job);
    if (job.OutputFile != nullptr) {
        if (!job.RunFailed && RunCanceled(job))
            Fail(job, SortFailure::Canceled);
        if (job.RunFailed) {
            AbandonOutputFile(job);
        } else if (CommitRunOutput(job) != 0) {
            Fail(job, SortFailure::Output);
        }
        job.OutputFile = nullptr;
    }
}

/* The run's state from the request; what a test may have set beforehand
** (SequenceError, CompareStart) is left. */
static void BeginJob(SortJob &job, const SortRequest &request) {
    const int16_t sequenceError = job.SequenceError;
    const uint64_t compareStart = job.CompareStart;
    /* Tables, streams and buffers are all null between runs: clearing the
    ** job loses nothing. */
    memset((void *)&job, 0, sizeof job);
    job.SequenceError = sequenceError;
    job.CompareStart = compareStart;
    job.Output.Slot = -1;
    job.Output.Replacement.Fd = -1;

    job.Request = &request;
    job.Forms = request.Forms;
    job.FormsTaken = true;
    memcpy(job.Keys, request.Keys, sizeof job.Keys);
    job.InputPath = request.InputPath.c_str();
    job.OutputPath = request.OutputPath.c_str();
    job.RecordLength = request.RecordLength;
    job.KeyCount = request.KeyCount;
    job.StatisticsOn = request.Statistics ? 1 : 0;
    job.VariableLength = (job.RecordLength == VariableRecordLength) ? 1 : 0;
    job.DelimiterKind = request.DelimiterKind;
    job.Workers.Threads = EngineThreadCount(request.Threads);
    job.Workers.Progress = nullptr;
    if (request.Progress != nullptr && request.Progress->Report != nullptr) {
        job.Gate.Target = request.Progress;
        job.Gate.Sink = {PassProgressForward, &job.Gate};
        job.Workers.Progress = &job.Gate.Sink;
    }
    job.Workers.Cancel = request.Cancel;
    /* Equal keys in input order: a text key ends in its number already. */
    if ((request.Stable || request.Unique) && !job.VariableLength)
        job.StableNumber = StableNumberBytes;
}

/* Ends the run's pool of helpers with the run, however it ends. */
struct RunPool {
    WorkerPool *Pool;
    ~RunPool() { DeleteWorkerPool(Pool); }
};

/* The report's last lines and its close. A report cut short (a full disk)
** counts as one that was not written: the run keeps its result, the caller
** learns of it as of a failed open. */
static void CloseReport(SortJob &job) {
    if (job.ReportFile == nullptr)
        return;
    WriteReportEnd(job, job.RunFailed);
    /* Only an unattended run keeps its messages in the report; any other
    ** failed run leaves the earlier report as it was. */
    const bool kept = job.RunFailed && !job.Request->Batch;
    if (kept)
        KeepEarlierReport(job.ReportHandle);
    bool whole = ferror(job.ReportFile) == 0;
    if (fclose(job.ReportFile) != 0)
        whole = false;
    job.ReportFile = nullptr;
    job.ReportHandle = nullptr;
    if (!kept && whole)
        job.ReportWritten = true;
    else if (!kept)
        AppendMessage(job, CouldNotWriteReportFormat, "\\SortStat.txt");
}

/* What the run's caller learns of it. */
static SortOutcome OutcomeOf(const SortJob &job, bool reportWanted) {
    SortOutcome outcome;
    outcome.Status = job.Canceled    ? SortStatus::Canceled
                     : job.RunFailed ? SortStatus::Failed
                                     : SortStatus::Sorted;
    if (job.Canceled) {
        /* A cancel seen on the way ends the run as canceled, whatever a step
        ** that it cut short made of it. */
        outcome.Failure = SortFailure::Canceled;
    } else if (job.RunFailed) {
        /* A failure that no step classified came of the input: every later
        ** step notes its own kind. */
        outcome.Failure = job.Failure != SortFailure::None ? job.Failure : SortFailure::Input;
        outcome.OsError = job.OsError;
    }
    outcome.Messages.assign(job.Messages, UsedLength(job));
    outcome.Figures = job.Figures;
    outcome.ReportWanted = reportWanted;
    outcome.ReportWritten = job.ReportWritten;
    /* A copied input left nothing out. */
    outcome.EmptyLinesLeftOut =
        job.Request->KeepEmptyLines || job.FewRecordsCopied ? 0 : job.EmptyLines;
    outcome.FewRecordsCopied = job.FewRecordsCopied && !job.RunFailed && !job.Canceled;
    outcome.OpenError = job.OpenError;
    outcome.DuplicatesDropped = job.DuplicatesDropped;
    if (job.DisorderAt != 0) {
        outcome.DisorderInput = job.DisorderPart == 0
                                    ? job.Request->InputPath
                                    : job.Request->MoreInputs[job.DisorderPart - 1];
        outcome.DisorderAt = job.DisorderAt;
    }
    return outcome;
}

SortOutcome RunSortWith(const SortEngine &engine, const SortRequest &request, SortJob &job) {
    BeginJob(job, request);
    const RunPool pool{NewWorkerPool(job.Workers.Threads)};
    job.Workers.Pool = pool.Pool;
    job.Figures.RunStartTicks = (int32_t)EngineTicks();

    /* Room for a record and the 17 bytes past it that the keys may read. */
    job.BufferSize = job.RecordLength < 1000 ? 1024 : (int64_t)job.RecordLength / 16 * 16 + 32;

    bool reportWanted = job.StatisticsOn == 1;
    job.RecordBuffer = (unsigned char *)EngineAllocate((size_t)job.BufferSize, 1);
    job.KeyBuffer = (unsigned char *)EngineAllocate((size_t)job.BufferSize, 1);
    if (job.RecordBuffer == nullptr || job.KeyBuffer == nullptr) {
        AppendMessage(job, "%s", RunMemoryErrorText);
        Fail(job, SortFailure::Memory, ENOMEM);
    } else if (RunCanceled(job)) {
        Fail(job, SortFailure::Canceled);
    } else {
        job.Figures.AllocatedMemory = 2 * (uint64_t)job.BufferSize;
        if (job.StatisticsOn == 1) {
            job.ReportFile = CreateReportFile(job);
            if (job.ReportFile == nullptr) {
                AppendMessage(job, CouldNotOpenReportFormat, "\\SortStat.txt");
                job.StatisticsOn = 0;
            }
        }
        SortFiles(engine, job);
    }

    CloseRunInputCopy(job);
    free(job.KeyBuffer);
    job.KeyBuffer = nullptr;
    free(job.RecordBuffer);
    job.RecordBuffer = nullptr;
    job.Figures.RunEndTicks = (int32_t)EngineTicks();
    job.Figures.RunTicks =
        (int32_t)((uint32_t)job.Figures.RunEndTicks - (uint32_t)job.Figures.RunStartTicks);

    if (job.Canceled)
        AppendMessage(job, "%s", RunCanceledText);
    else if (job.RunFailed)
        AppendClosingMessage(job, SortTerminatedText);

    CloseReport(job);

    SortOutcome outcome = OutcomeOf(job, reportWanted);
    job.Request = nullptr;
    job.InputPath = job.OutputPath = nullptr;
    job.Workers.Pool = nullptr;
    return outcome;
}

/* A run in a job of its own: the job is large (its scratch and scan tables),
** so it lives on the heap, outside the count of the allocation seam. */
static SortOutcome RunInOwnJob(const SortEngine &engine, const SortRequest &request) {
    std::unique_ptr<SortJob> job(new (std::nothrow) SortJob());
    if (!job) {
        SortOutcome outcome;
        outcome.Messages = std::string(RunMemoryErrorText) + SortTerminatedText;
        outcome.Failure = SortFailure::Memory;
        outcome.OsError = ENOMEM;
        outcome.ReportWanted = request.Statistics;
        return outcome;
    }
    /* No exception leaves the engine: what escaped the run's own handling
    ** (a library container without memory) is the memory message. */
    try {
        return RunSortWith(engine, request, *job);
    } catch (...) {
        AbandonOutputFile(*job);
        SortOutcome outcome;
        outcome.Status = SortStatus::Failed;
        outcome.Messages = std::string(RunMemoryErrorText) + SortTerminatedText;
        outcome.Failure = SortFailure::Memory;
        outcome.OsError = ENOMEM;
        outcome.ReportWanted = request.Statistics;
        return outcome;
    }
}

SortOutcome RunSort(const SortRequest &request) {
    if (request.Merge)
        return RunInOwnJob(MergeEngine, request);
    const SortEngine *chosen = ProgramEngine();
    return RunInOwnJob(chosen != nullptr ? *chosen : BudgetEngine, request);
}

SortOutcome RunSortLiteral(const SortRequest &request) {
    return RunInOwnJob(request.Merge ? MergeEngine : LiteralEngine, request);
}
