/*
** The statistics report, "SortStat.txt": when the run was made, its files and
** keys, the record and group counts, the memory used, the quicksort's figures
** per group, the comparisons and the time of each phase. It is written piece
** by piece as the run goes on; every count is an 11-character counts field.
*/
#include "engine/figures.h"
#include "engine/seams.h"
#include "engine/sort_job.h"

#include "common/text.h"

#include <cstdio>
#include <cstring>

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

void JobKeyTitle(const SortJob &job, int k, char title[KeyTitleSize + 1]) {
    CopyText(title, KeyTitleSize + 1, job.Request->KeyTitles[k], KeyTitleSize);
}

void WriteReportHeader(SortJob &job) {
    if (job.StatisticsOn != 1)
        return;
    FILE *r = job.ReportFile;
    char field[CountFieldSize];
    EngineDate now;
    EngineLocalDate(&now);

    fprintf(r, "%s  Date - %02d/%02d/%4d   Time - %02d:%02d %s", CRLF, now.Month, now.Day, now.Year,
            now.Hour, now.Minute, CRLF);
    fprintf(r, "%s  Input File: %s", CRLF, job.InputPath);
    fprintf(r, "%s Output File: %s%s", CRLF, job.OutputPath, CRLF);
    fprintf(r, "%s Keys Used:%s", CRLF, CRLF);
    for (int k = 0; k < job.KeyCount; k++) {
        const KeySpec &key = job.Keys[k];
        char title[KeyTitleSize + 1];
        JobKeyTitle(job, k, title);
        char type[2] = {key.Type, '\0'};
        char sequence[2] = {key.Sequence, '\0'};
        fprintf(r, "   %-20s  Position: %3d  Length: %3d  ", title, key.Position, key.Length);
        fprintf(r, " Type: %s  ", type);
        fprintf(r, " Seq: %s%s", sequence, CRLF);
    }
    /* Asked for (by --stable or --unique): equal keys kept their input order. */
    if (job.Request->Stable || job.Request->Unique)
        fprintf(r, "   Stable%s", CRLF);
    FormatCount(job.Figures.RecordCount, field);
    fprintf(r, "%s Number of Records:%s", CRLF, field);
    if (job.VariableLength) {
        fprintf(r, "%s Record Size:  Variable Length%s", CRLF, CRLF);
    } else {
        FormatCount((uint64_t)(uint32_t)job.RecordLength, field);
        fprintf(r, "%s Record Size:%s Bytes%s", CRLF, field, CRLF);
    }
    FormatCount(job.Figures.AllocatedMemory, field);
    fprintf(r, "%s Allocated Memory Usage:%s Bytes%s", CRLF, field, CRLF);
}

void WriteGroupHeading(SortJob &job) {
    if (job.StatisticsOn != 1)
        return;
    char field[CountFieldSize];
    FormatCount(job.Figures.GroupCount, field);
    fprintf(job.ReportFile, "%s Number of Sort Groups:%s%s", CRLF, field, CRLF);
    fprintf(job.ReportFile, "%s Stack Recursion Statistics for ", CRLF);
    fprintf(job.ReportFile, "Each Sort Group%s %s", CRLF, CRLF);
}

/* Append text, then value as "%5i" gives it: right-aligned in 5 characters,
** a minus sign before a negative one, a longer number whole. */
static char *AppendField(char *at, const char *text, int32_t value) {
    const size_t length = strlen(text);
    memcpy(at, text, length);
    at += length;
    char reversed[12];
    int digits = 0;
    int64_t magnitude = value < 0 ? -(int64_t)value : value;
    do {
        reversed[digits++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        reversed[digits++] = '-';
    for (int pad = digits; pad < 5; pad++)
        *at++ = ' ';
    while (digits > 0)
        *at++ = reversed[--digits];
    return at;
}

size_t FormatGroupLine(const GroupFigures &group, char line[GroupLineSize]) {
    char *at = AppendField(line, " Lo Branch =", group.LoBranches);
    at = AppendField(at, "  Hi Branch =", group.HiBranches);
    at = AppendField(at, "   Returns =", group.LeafCalls);
    at =
        AppendField(at, "  Stack Depth =", (int32_t)(group.GroupCalls - (uint32_t)group.LeafCalls));
    memcpy(at, CRLF, sizeof CRLF);
    return (size_t)(at - line) + sizeof CRLF - 1;
}

/* A report has a line for each of up to hundreds of thousands of groups, so
** the line is put together here, not by three calls of fprintf. */
void WriteGroupLine(SortJob &job) {
    if (job.StatisticsOn != 1)
        return;
    char line[GroupLineSize];
    const size_t length = FormatGroupLine(job.Figures.Group, line);
    fwrite(line, 1, length, job.ReportFile);
}

/* A phase as the difference of two clock readings. */
static void FormatTicks(int32_t from, int32_t to, char field[CountFieldSize]) {
    FormatCount((uint32_t)to - (uint32_t)from, field);
}

void WriteReportEnd(SortJob &job, int failed) {
    if (job.StatisticsOn != 1)
        return;
    FILE *r = job.ReportFile;
    if (failed) {
        /* Only an unattended run keeps its messages in the report: nobody saw
        ** the error box. */
        if (job.Request->Batch) {
            fprintf(r, "%s%s", CRLF, CRLF);
            fprintf(r, "%s", job.Messages);
            fprintf(r, "%s%s", CRLF, CRLF);
        }
        return;
    }
    char field[CountFieldSize];
    FormatCount(job.Figures.SortCompares, field);
    fprintf(r, "%s  Number of Sort Compares:%s", CRLF, field);
    FormatCount(job.Figures.MergeCompares, field);
    fprintf(r, "%s Number of Merge Compares:%s", CRLF, field);
    FormatCount(job.Figures.SortCompares + job.Figures.MergeCompares, field);
    fprintf(r, "%s Total Number of Compares:%s%s", CRLF, field, CRLF);
    FormatTicks(job.Figures.RunStartTicks, job.Figures.SortStartTicks, field);
    fprintf(r, "%s      Prep Time:%s Clicks", CRLF, field);
    FormatTicks(job.Figures.SortStartTicks, job.Figures.MergeStartTicks, field);
    fprintf(r, "%s      Sort Time:%s Clicks", CRLF, field);
    FormatTicks(job.Figures.MergeStartTicks, job.Figures.WriteStartTicks, field);
    fprintf(r, "%s     Merge Time:%s Clicks", CRLF, field);
    FormatTicks(job.Figures.WriteStartTicks, job.Figures.RunEndTicks, field);
    fprintf(r, "%sWrite File Time:%s Clicks", CRLF, field);
    FormatCount((uint32_t)job.Figures.RunTicks, field);
    fprintf(r, "%s Total Run Time:%s Clicks at %6.2f Clicks/Second", CRLF, field, 1000.0);
    fprintf(r, "%s%s", CRLF, CRLF);
}
