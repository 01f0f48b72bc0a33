/*
** sort_file: sort a file through the engine's API and print the outcome.
**
**   sort_file INPUT OUTPUT RECORD-LENGTH|variable POS,LEN[,TYPE[,SEQ]]...
**
** The keys are given as on the shell: a 1-based position, a length, a type
** (c a i u f, default c) and a sequence (a or d, default a). Text lines end
** in LF or CR LF. Exits 0 when the output was sorted.
*/
#include <tovel/run_sort.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

/* Read one key "POS,LEN[,TYPE[,SEQ]]"; false when it is not one. */
static bool ParseKey(const char *text, KeySpec *key) {
    char type = 'c', sequence = 'a';
    int position = 0, length = 0, used = 0;
    int fields = sscanf(text, "%d,%d%n,%c%n,%c%n", &position, &length, &used, &type, &used,
                        &sequence, &used);
    if (fields < 2 || text[used] != '\0')
        return false;
    *key = KeySpec{position, length, type, sequence};
    return true;
}

int main(int argc, char **argv) {
    if (argc < 5 || argc - 4 > MaxKeys) {
        fprintf(stderr, "usage: %s INPUT OUTPUT RECORD-LENGTH|variable POS,LEN[,TYPE[,SEQ]]...\n",
                argv[0]);
        return 2;
    }
    SortRequest request;
    request.InputPath = argv[1];
    request.OutputPath = argv[2];
    request.RecordLength = strcmp(argv[3], "variable") == 0 ? VariableRecordLength : atoi(argv[3]);
    request.DelimiterKind = DelimiterLfOnly;
    for (int a = 4; a < argc; a++) {
        KeySpec &key = request.Keys[request.KeyCount++];
        if (!ParseKey(argv[a], &key)) {
            fprintf(stderr, "%s: not a key: %s\n", argv[0], argv[a]);
            return 2;
        }
        snprintf(request.KeyTitles[a - 4], KeyTitleSize, "Key %d:", a - 3);
    }

    SortOutcome outcome = RunSort(request);

    const char *status = outcome.Status == SortStatus::Sorted   ? "sorted"
                         : outcome.Status == SortStatus::Failed ? "failed"
                                                                : "canceled";
    printf("status: %s\n", status);
    printf("records: %llu in %llu groups\n", (unsigned long long)outcome.Figures.RecordCount,
           (unsigned long long)outcome.Figures.GroupCount);
    printf("compares: %llu\n",
           (unsigned long long)(outcome.Figures.SortCompares + outcome.Figures.MergeCompares));
    if (!outcome.Messages.empty())
        printf("messages:%s\n", outcome.Messages.c_str());
    return outcome.Status == SortStatus::Sorted ? 0 : 1;
}
