/*
** The statistics report, "SortStat.txt": when the run was made, its files and
** keys, the record and group counts, the memory used, the quicksort's figures
** per group, the comparisons and the time of each phase. It is written piece
** by piece as the run goes on; every count is an 11-character counts field.
*/
#include "engine/figures.h"
#include "engine/sort_job.h"

#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/sort_parameter_record.h"
#include "common/text.h"
#include "platform/api.h"

#include <cstdio>
#include <cstring>

/* The figures of the run in progress. */
SortFigures Figures;

void ResetSortFigures(void) {
    memset(&Figures, 0, sizeof Figures);
}

/* 0 but in tests. */
static uint64_t CompareStart = 0;

void SetSortCompareStart(uint64_t start) {
    CompareStart = start;
}

uint64_t SortCompareStart(void) {
    return CompareStart;
}

static const char CRLF[] = "\r\n";
/* The width of a counts field. */
static const int CountFieldWidth = 11;

void FormatCount(uint64_t value, char field[CountFieldSize]) {
    /* Digits from the last to the first, a comma after every third one when
    ** more remain. */
    char reversed[CountFieldSize];
    int length = 0;
    int digits = 0;
    do {
        if (digits > 0 && digits % 3 == 0)
            reversed[length++] = ',';
        reversed[length++] = (char)('0' + value % 10);
        value /= 10;
        digits++;
    } while (value != 0);

    /* Right-aligned in the field; a longer number (1,000,000,000 and up) is
    ** given whole rather than cut. */
    int pad = length < CountFieldWidth ? CountFieldWidth - length : 0;
    memset(field, ' ', (size_t)pad);
    for (int i = 0; i < length; i++)
        field[pad + i] = reversed[length - 1 - i];
    field[pad + length] = '\0';
}

void StagedKeyTitle(int k, char title[KeyTitleSize + 1]) {
    CopyText(title, KeyTitleSize + 1, StagingRecord.KeyTitles[k], KeyTitleSize);
}

void WriteReportHeader(void) {
    if (Job.StatisticsOn != 1)
        return;
    FILE *r = Job.ReportFile;
    char field[CountFieldSize];
    SYSTEMTIME now;
    GetLocalTime(&now);

    fprintf(r, "%s  Date - %02d/%02d/%4d   Time - %02d:%02d %s", CRLF, now.wMonth, now.wDay,
            now.wYear, now.wHour, now.wMinute, CRLF);
    fprintf(r, "%s  Input File: %s", CRLF, Job.InputPath);
    fprintf(r, "%s Output File: %s%s", CRLF, Job.OutputPath, CRLF);
    fprintf(r, "%s Keys Used:%s", CRLF, CRLF);
    for (int k = 0; k < Job.KeyCount; k++) {
        const KeySpec &key = Job.Keys[k];
        char title[KeyTitleSize + 1];
        StagedKeyTitle(k, title);
        char type[2] = {key.Type, '\0'};
        char sequence[2] = {key.Sequence, '\0'};
        fprintf(r, "   %-20s  Position: %3d  Length: %3d  ", title, key.Position, key.Length);
        fprintf(r, " Type: %s  ", type);
        fprintf(r, " Seq: %s%s", sequence, CRLF);
    }
    FormatCount(Figures.RecordCount, field);
    fprintf(r, "%s Number of Records:%s", CRLF, field);
    if (Job.VariableLength) {
        fprintf(r, "%s Record Size:  Variable Length%s", CRLF, CRLF);
    } else {
        FormatCount((uint64_t)(uint32_t)Job.RecordLength, field);
        fprintf(r, "%s Record Size:%s Bytes%s", CRLF, field, CRLF);
    }
    FormatCount(Figures.AllocatedMemory, field);
    fprintf(r, "%s Allocated Memory Usage:%s Bytes%s", CRLF, field, CRLF);
}

void WriteGroupHeading(void) {
    if (Job.StatisticsOn != 1)
        return;
    char field[CountFieldSize];
    FormatCount(Figures.GroupCount, field);
    fprintf(Job.ReportFile, "%s Number of Sort Groups:%s%s", CRLF, field, CRLF);
    fprintf(Job.ReportFile, "%s Stack Recursion Statistics for ", CRLF);
    fprintf(Job.ReportFile, "Each Sort Group%s %s", CRLF, CRLF);
}

void WriteGroupLine(void) {
    if (Job.StatisticsOn != 1)
        return;
    const GroupFigures &group = Figures.Group;
    fprintf(Job.ReportFile, " Lo Branch =%5i  Hi Branch =%5i  ", group.LoBranches,
            group.HiBranches);
    fprintf(Job.ReportFile, " Returns =%5i  Stack Depth =%5i", group.LeafCalls,
            (int)(group.GroupCalls - (uint32_t)group.LeafCalls));
    fprintf(Job.ReportFile, "%s", CRLF);
}

/* A phase as the difference of two clock readings. */
static void FormatTicks(int32_t from, int32_t to, char field[CountFieldSize]) {
    FormatCount((uint32_t)to - (uint32_t)from, field);
}

void WriteReportEnd(int failed) {
    if (Job.StatisticsOn != 1)
        return;
    FILE *r = Job.ReportFile;
    if (failed) {
        /* Only an unattended run keeps its messages in the report: nobody saw
        ** the error box. */
        if (BatchMode == 1) {
            fprintf(r, "%s%s", CRLF, CRLF);
            fprintf(r, "%s", ErrorText);
            fprintf(r, "%s%s", CRLF, CRLF);
        }
        return;
    }
    char field[CountFieldSize];
    FormatCount(Figures.SortCompares, field);
    fprintf(r, "%s  Number of Sort Compares:%s", CRLF, field);
    FormatCount(Figures.MergeCompares, field);
    fprintf(r, "%s Number of Merge Compares:%s", CRLF, field);
    FormatCount(Figures.SortCompares + Figures.MergeCompares, field);
    fprintf(r, "%s Total Number of Compares:%s%s", CRLF, field, CRLF);
    FormatTicks(Figures.RunStartTicks, Figures.SortStartTicks, field);
    fprintf(r, "%s      Prep Time:%s Clicks", CRLF, field);
    FormatTicks(Figures.SortStartTicks, Figures.MergeStartTicks, field);
    fprintf(r, "%s      Sort Time:%s Clicks", CRLF, field);
    FormatTicks(Figures.MergeStartTicks, Figures.WriteStartTicks, field);
    fprintf(r, "%s     Merge Time:%s Clicks", CRLF, field);
    FormatTicks(Figures.WriteStartTicks, Figures.RunEndTicks, field);
    fprintf(r, "%sWrite File Time:%s Clicks", CRLF, field);
    FormatCount((uint32_t)Figures.RunTicks, field);
    fprintf(r, "%s Total Run Time:%s Clicks at %6.2f Clicks/Second", CRLF, field, 1000.0);
    fprintf(r, "%s%s", CRLF, CRLF);
}
