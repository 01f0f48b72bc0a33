/*
** The sort past the memory budget on its own, without the run driver: how
** long each of its steps takes on a real file, what it planned, and its
** figures. For tuning; bench/run measures the program as a user runs it.
**
**   external_bench INPUT OUTPUT LENGTH|variable TYPE SIZE TMPDIR [KIND]
**
** Key 1 at 1 for 10 bytes of TYPE, ascending; SIZE the budget as --memory
** takes it; KIND the delimiter kind of a text input (default 2).
*/
#include "engine/external_sort.h"
#include "engine/memory_budget.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int main(int argc, char **argv) {
    if (argc < 7) {
        fprintf(stderr,
                "usage: external_bench INPUT OUTPUT LENGTH|variable TYPE SIZE TMPDIR [KIND]\n");
        return 2;
    }
    ExternalSortJob job;
    memset((void *)&job, 0, sizeof job);
    job.TemporaryDirectory = argv[6];
    job.RecordLength = strcmp(argv[3], "variable") == 0 ? -1 : atoi(argv[3]);
    job.KeyCount = 1;
    job.Keys[0] = KeySpec{1, 10, argv[4][0], 'a'};
    job.DelimiterKind = argc > 7 ? atoi(argv[7]) : 2;
    MemoryFacts facts = ReadMemoryFacts(MachineMemorySources());
    if (!ParseMemorySize(argv[5], facts.PhysicalTotal, &job.MemoryBudget)) {
        fprintf(stderr, "external_bench: %s is no size\n", argv[5]);
        return 2;
    }
    job.InputFd = open(argv[1], O_RDONLY | O_CLOEXEC);
    job.OutputFd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    struct stat info;
    if (job.InputFd < 0 || job.OutputFd < 0 || fstat(job.InputFd, &info) != 0) {
        perror("external_bench");
        return 1;
    }
    job.InputLength = (uint64_t)info.st_size;
    job.Workers = EngineWorkers{EngineThreadCount(0), nullptr, nullptr};

    auto start = std::chrono::steady_clock::now();
    ExternalSorter *s = NewExternalSorter(job);
    ExternalInput input = {0, 0, 0};
    ExternalStatus status = ExternalStatus::Done;
    double counted = 0;
    if (job.RecordLength < 0) {
        ExternalLineCount lines;
        status = ExternalCountLines(s, &lines);
        input.RecordCount = lines.Records;
        input.FirstLineEnd = lines.FirstLineEnd;
        input.Longest = lines.Longest;
        counted = Since(start);
    } else {
        input.RecordCount = job.InputLength / (uint64_t)job.RecordLength;
    }
    uint64_t sortCompares = 0, mergeCompares = 0;
    if (status == ExternalStatus::Done)
        status = ExternalSortPieces(s, input, &sortCompares);
    double sorted = Since(start);
    if (status == ExternalStatus::Done)
        status = ExternalMergeRuns(s);
    double merged = Since(start);
    if (status == ExternalStatus::Done)
        status = ExternalWriteOutput(s, &mergeCompares);
    double written = Since(start);
    ExternalSortPlan plan = ExternalPlanOf(s);
    FreeExternalSorter(s);
    printf("status %d records %llu budget %llu pieces-of %u runs %u merges %u fan-in %u "
           "key-ranges %u\n",
           (int)status, (unsigned long long)input.RecordCount, (unsigned long long)job.MemoryBudget,
           plan.PieceRecords, plan.RunsWritten, plan.MergesDone, plan.FanIn, plan.Segments);
    printf("sort compares %llu merge compares %llu\n", (unsigned long long)sortCompares,
           (unsigned long long)mergeCompares);
    printf("seconds: count %.3f pieces %.3f merges %.3f output %.3f total %.3f\n", counted,
           sorted - counted, merged - sorted, written - merged, written);
    return status == ExternalStatus::Done ? 0 : 1;
}
