/*
** The pieces of the fast engine, which finds the literal engine's order and
** counters without its quadratic steps:
**
** - every key gets a rank from one radix sort of all keys (equal keys, equal
**   ranks), so that the group quicksort can be replayed on small integers
**   with the very same comparisons, counters and resulting order;
** - the merge's result is the keys in order with ties broken by group and
**   then by the place the quicksort gave, and its comparison count follows
**   from that order alone;
** - records are gathered from a memory map of the input into blocks that
**   one thread at a time writes at their offsets; when every key is
**   distinct, the ranks' order is already final and the output is written
**   while the group quicksorts are replayed and the merge is counted.
*/
#ifndef TOVEL_ENGINE_FAST_ENGINE_H
#define TOVEL_ENGINE_FAST_ENGINE_H

#include "engine/figures.h"
#include "engine/merge_count.h"
#include "engine/parallel.h"

#include <cstddef>
#include <cstdint>

struct SortJob;
enum class ScanResult;

/* Rank the count keys of width bytes in keys (key i at i x stride, so that
** the keys may be a table of their own or lie in records): order
** gets the record numbers sorted by key and then by number, ranks[i] the
** rank of key i (0 for the smallest, equal keys equal ranks, no gaps) and
** rankStarts[r] the place in order of the first key of rank r, with
** rankStarts[distinct] = count (count + 1 entries). Returns the
** number of distinct keys. scratch holds RankScratchBytes(count) bytes. A
** canceled run returns early with incomplete tables. */
uint64_t RankKeys(const EngineWorkers &workers, const unsigned char *keys, uint32_t count,
                  int width, size_t stride, uint32_t *order, uint32_t *ranks, uint32_t *rankStarts,
                  void *scratch);
size_t RankScratchBytes(uint32_t count);
/* order, ranks and rankStarts may lie in the scratch itself, where these
** give them: RankKeys reads that part of it no more once it writes them.
** The rest of the scratch is free once RankKeys has returned, and
** ReleaseRankScratchRest gives its pages back (it reads as zeros after). */
void RankTablesInScratch(void *scratch, uint32_t count, uint32_t **order, uint32_t **ranks,
                         uint32_t **rankStarts);
void ReleaseRankScratchRest(void *scratch, uint32_t count);
/* The rest of the scratch, free once RankKeys has returned: its start, and
** its size in *bytes. */
void *RankScratchRest(void *scratch, uint32_t count, size_t *bytes);

/* Replay the group quicksort on the ranks of one group's n records (n at
** most 997, record j of the group has rank ranks[j]): sorted gets the
** group's record numbers (0 to n - 1) in the order that the quicksort leaves
** them, figures its four counters and the return value is its scan steps. */
uint64_t QuicksortGroupRanks(const uint32_t *ranks, uint32_t n, uint32_t *sorted,
                             GroupFigures &figures);

/* Pass 0 or 1 of the text-line scan over the size bytes of the whole input
** at data, on all threads, with the results of ScanVariableRecords(pass)
** (Changed on pass 1 when the bytes are not those pass 0 counted). Pass 1
** must follow pass 0 over the same bytes. */
[[nodiscard]] ScanResult ScanLinesInParallel(SortJob &job, int pass, const unsigned char *data,
                                             uint64_t size);
/* Forget what the last pass 0 counted, before another pass 0. */
void ForgetCountedLines(SortJob &job);

#endif
