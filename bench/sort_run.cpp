/*
** Times one sort run of the engine over an existing input and prints the
** wall time and the engine's own phase figures.
**
**   sort_run INPUT OUTPUT RECORD_LENGTH|variable [POSITION LENGTH TYPE SEQ]...
*/
#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "engine/sort_job.h"
#include "params/sort_parameter_record.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns the arguments into the shared StagingRecord, runs the engine once and reports from the
// shared Job. RunSort takes no arguments, so the record and the delimiter kind must be complete
// before the call; its result becomes the exit status.
int main(int argc, char **argv) {
    // Keys come in groups of four: argc 12 gives two keys, while argc 10 leaves a remainder of 2
    // and ends in the usage text.
    if (argc < 4 || (argc - 4) % 4 != 0 || (argc - 4) / 4 > MaxKeys) {
        fprintf(stderr, "usage: %s INPUT OUTPUT RECORD_LENGTH|variable [POS LEN TYPE SEQ]...\n",
                argv[0]);
        return 2;
    }
    memcpy(StagingRecord.Magic, RecordMagic, 4);
    SetDefaultKeyTitles();
    CopyText(StagingRecord.InputPath, RecordPathSize, argv[1], RecordPathSize);
    CopyText(StagingRecord.OutputPath, RecordPathSize, argv[2], RecordPathSize);
    StagingRecord.RecordLength = strcmp(argv[3], "variable") == 0 ? -1 : atoi(argv[3]);
    int keys = (argc - 4) / 4;
    if (keys == 0) {
        StagingRecord.Keys[0] = KeySpec{1, 10, 'c', 'a'};
        keys = 1;
    } else {
        // Key 1 (the second) reads argv[8] to argv[11]; only the first character of TYPE and SEQ
        // counts.
        for (int k = 0; k < keys; k++)
            StagingRecord.Keys[k] = KeySpec{atoi(argv[4 + 4 * k]), atoi(argv[5 + 4 * k]),
                                            argv[6 + 4 * k][0], argv[7 + 4 * k][0]};
    }
    StagingRecord.KeyCount = keys;
    StagingRecord.StatisticsOn = 0;
    ActiveDelimiterKind = DelimitBothCrLf;

    ClearErrorText();
    // Started after the setup, so the wall time covers RunSort alone.
    auto start = std::chrono::steady_clock::now();
    int result = RunSort();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("result %d, %u records, %u groups, %.3f s wall\n", result, Job.RecordCount,
           Job.GroupCount, seconds);
    // Each phase ends where the next starts: stamps 100, 130, 180, 200, 260 print 30, 50, 20 and
    // 60.
    printf("prep %d ms, sort %d ms, merge %d ms, write %d ms\n",
           Job.SortStartTicks - Job.RunStartTicks, Job.MergeStartTicks - Job.SortStartTicks,
           Job.WriteStartTicks - Job.MergeStartTicks, Job.RunEndTicks - Job.WriteStartTicks);
    printf("compares: sort %u, merge %u; memory %llu bytes\n", Job.SortCompares, Job.MergeCompares,
           (unsigned long long)Job.AllocatedMemory);
    if (result != 0)
        printf("%s\n", ErrorText);
    return result;
}
