/*
** The ranks of all keys of a run, from one radix sort.
**
** Each key is carried as its first eight bytes (a big-endian number) and its
** record number. A counting pass on the first two bytes, spread over the
** threads, splits the keys into buckets; each bucket is split further byte
** by byte, and small ranges, or ranges whose eight leading bytes are equal,
** are finished by comparison on the rest of the key. Every pass is stable,
** so keys that are equal stay in record order.
*/
#include "engine/fast_engine.h"

#include "engine/parallel.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#pragma pack(push, 1)
struct RankEntry {
    uint64_t Prefix; /* the key's first eight bytes, most significant first */
    uint32_t Record;
};
#pragma pack(pop)

/* Below this size a range is sorted by comparison. */
constexpr size_t SmallRange = 64;
/* The first split is cut into at most this many chunks of at least
** MinChunkEntries keys; any cut gives the same stable result. */
constexpr uint64_t MaxSplitChunks = 64;
constexpr uint64_t MinChunkEntries = 1 << 16;

struct RankSort {
    const unsigned char *Keys;
    int Width;
    RankEntry *Entries;
    RankEntry *Scratch;
};

inline uint64_t LoadPrefix(const unsigned char *key, int width) {
    uint64_t prefix = 0;
    int n = width < 8 ? width : 8;
    for (int j = 0; j < n; j++)
        prefix |= (uint64_t)key[j] << (56 - 8 * j);
    return prefix;
}

inline int CompareRest(const RankSort &s, uint32_t a, uint32_t b) {
    if (s.Width <= 8)
        return 0;
    return memcmp(s.Keys + (size_t)a * s.Width + 8, s.Keys + (size_t)b * s.Width + 8,
                  (size_t)s.Width - 8);
}

/* Key order, then record order. */
inline bool EntryLess(const RankSort &s, const RankEntry &a, const RankEntry &b) {
    uint64_t pa = a.Prefix, pb = b.Prefix;
    if (pa != pb)
        return pa < pb;
    int rest = CompareRest(s, a.Record, b.Record);
    if (rest != 0)
        return rest < 0;
    return a.Record < b.Record;
}

void FinishRange(const RankSort &s, RankEntry *a, size_t n) {
    auto less = [&s](const RankEntry &x, const RankEntry &y) { return EntryLess(s, x, y); };
    if (!std::is_sorted(a, a + n, less))
        std::sort(a, a + n, less);
}

/* Sort a[0..n) on prefix bytes from byteIndex on (the bytes before are equal
** within the range), then on the rest of the key; tmp is scratch of n. */
void SortRange(const RankSort &s, RankEntry *a, RankEntry *tmp, size_t n, int byteIndex) {
    const int prefixBytes = s.Width < 8 ? s.Width : 8;
    for (;;) {
        if (n < 2)
            return;
        if (byteIndex >= prefixBytes) {
            /* The prefix is equal: only the rest of a wide key and the record
            ** number are left. Shorter keys are already in record order. */
            if (s.Width > 8)
                FinishRange(s, a, n);
            return;
        }
        if (n < SmallRange) {
            FinishRange(s, a, n);
            return;
        }
        const int shift = 56 - 8 * byteIndex;
        size_t counts[256] = {0};
        for (size_t i = 0; i < n; i++)
            counts[(a[i].Prefix >> shift) & 0xFF]++;
        if (counts[(a[0].Prefix >> shift) & 0xFF] == n) {
            byteIndex++;
            continue;
        }
        size_t starts[256];
        size_t total = 0;
        for (int b = 0; b < 256; b++) {
            starts[b] = total;
            total += counts[b];
        }
        size_t fill[256];
        memcpy(fill, starts, sizeof fill);
        for (size_t i = 0; i < n; i++)
            tmp[fill[(a[i].Prefix >> shift) & 0xFF]++] = a[i];
        memcpy(a, tmp, n * sizeof(RankEntry));
        for (int b = 0; b < 256; b++)
            if (counts[b] > 1)
                SortRange(s, a + starts[b], tmp + starts[b], counts[b], byteIndex + 1);
        return;
    }
}

} // namespace

size_t RankScratchBytes(uint32_t count) {
    return 2 * (size_t)(count == 0 ? 1 : count) * sizeof(RankEntry);
}

uint64_t RankKeys(const EngineWorkers &workers, const unsigned char *keys, uint32_t count,
                  int width, uint32_t *order, uint32_t *ranks, uint32_t *rankStarts,
                  void *scratch) {
    if (count == 0)
        return 0;
    RankSort s;
    s.Keys = keys;
    s.Width = width;
    s.Entries = (RankEntry *)scratch;
    s.Scratch = s.Entries + count;

    /* The first split: on two bytes (one for a one-byte key), counted and
    ** scattered chunk by chunk so that the threads share it and stay stable. */
    const int topBits = width >= 2 ? 16 : 8;
    const size_t buckets = (size_t)1 << topBits;
    uint64_t chunks = (count + MinChunkEntries - 1) / MinChunkEntries;
    if (chunks > MaxSplitChunks)
        chunks = MaxSplitChunks;
    const uint64_t EntriesPerChunk = (count + chunks - 1) / chunks;
    std::vector<uint32_t> chunkCounts;
    chunkCounts.resize(chunks * buckets, 0);
    ParallelChunks(workers, chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * EntriesPerChunk;
        uint64_t end = std::min<uint64_t>(begin + EntriesPerChunk, count);
        uint32_t *mine = chunkCounts.data() + chunk * buckets;
        for (uint64_t i = begin; i < end; i++) {
            uint64_t prefix = LoadPrefix(keys + i * (size_t)width, width);
            s.Entries[i].Prefix = prefix;
            s.Entries[i].Record = (uint32_t)i;
            mine[prefix >> (64 - topBits)]++;
        }
    });
    if (WorkCanceled(workers))
        return 0;
    /* Bucket b of chunk c starts after every smaller bucket and after bucket
    ** b of every earlier chunk. */
    std::vector<uint64_t> bucketStarts(buckets + 1, 0);
    {
        uint64_t total = 0;
        for (size_t b = 0; b < buckets; b++) {
            bucketStarts[b] = total;
            for (uint64_t c = 0; c < chunks; c++) {
                uint32_t n = chunkCounts[c * buckets + b];
                chunkCounts[c * buckets + b] = (uint32_t)total;
                total += n;
            }
        }
        bucketStarts[buckets] = total;
    }
    ParallelChunks(workers, chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * EntriesPerChunk;
        uint64_t end = std::min<uint64_t>(begin + EntriesPerChunk, count);
        uint32_t *fill = chunkCounts.data() + chunk * buckets;
        for (uint64_t i = begin; i < end; i++) {
            const RankEntry e = s.Entries[i];
            s.Scratch[fill[e.Prefix >> (64 - topBits)]++] = e;
        }
    });
    if (WorkCanceled(workers))
        return 0;

    /* Each bucket on its own; the buckets are shared out in runs. */
    const size_t bucketsPerChunk = 64;
    ParallelChunks(workers, (buckets + bucketsPerChunk - 1) / bucketsPerChunk, SortPhase::Sorting,
                   [&](uint64_t chunk, int) {
                       size_t first = chunk * bucketsPerChunk;
                       size_t last = std::min(first + bucketsPerChunk, buckets);
                       for (size_t b = first; b < last; b++) {
                           uint64_t begin = bucketStarts[b], end = bucketStarts[b + 1];
                           if (end - begin > 1)
                               SortRange(s, s.Scratch + begin, s.Entries + begin, end - begin,
                                         topBits / 8);
                       }
                   });
    if (WorkCanceled(workers))
        return 0;

    /* Ranks: a new rank wherever a key differs from the one before it.
    ** Each chunk counts its new ranks, then numbers them from the sum of the
    ** chunks before it. */
    auto startsRank = [&s](uint32_t p) {
        if (p == 0)
            return true;
        const RankEntry before = s.Scratch[p - 1], here = s.Scratch[p];
        return before.Prefix != here.Prefix || CompareRest(s, before.Record, here.Record) != 0;
    };
    const uint64_t rankChunks = (count + MinChunkEntries - 1) / MinChunkEntries;
    std::vector<uint64_t> newRanks(rankChunks + 1, 0);
    ParallelChunks(workers, rankChunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * MinChunkEntries;
        uint64_t end = std::min<uint64_t>(begin + MinChunkEntries, count);
        uint64_t n = 0;
        for (uint64_t p = begin; p < end; p++)
            n += startsRank((uint32_t)p) ? 1 : 0;
        newRanks[chunk + 1] = n;
    });
    if (WorkCanceled(workers))
        return 0;
    for (uint64_t c = 0; c < rankChunks; c++)
        newRanks[c + 1] += newRanks[c];
    ParallelChunks(workers, rankChunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * MinChunkEntries;
        uint64_t end = std::min<uint64_t>(begin + MinChunkEntries, count);
        int64_t rank = (int64_t)newRanks[chunk] - 1;
        for (uint64_t p = begin; p < end; p++) {
            if (startsRank((uint32_t)p)) {
                rank++;
                rankStarts[rank] = (uint32_t)p;
            }
            const RankEntry e = s.Scratch[p];
            order[p] = e.Record;
            ranks[e.Record] = (uint32_t)rank;
        }
    });
    if (WorkCanceled(workers))
        return 0;
    const uint64_t distinct = newRanks[rankChunks];
    rankStarts[distinct] = count;
    return distinct;
}
