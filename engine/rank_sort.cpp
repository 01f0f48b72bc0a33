/*
** The ranks of all keys of a run, from one radix sort.
**
** The leading bytes that every key shares decide nothing and are skipped.
** Each key is then carried as its next eight bytes (a big-endian number) and
** its record number. A counting pass on the first two of those bytes, spread
** over the threads, splits the keys into buckets. A bucket too large for one
** thread is split again on all threads, on the first byte at which its keys
** differ, until every piece is small enough; the pieces are then sorted one
** per thread, byte by byte, and small ranges, or ranges whose eight carried
** bytes are equal, are finished on the following bytes of the key. Every pass
** is stable, so keys that are equal stay in record order, and the result is
** the same however the work was cut.
*/
#include "engine/fast_engine.h"

#include "engine/parallel.h"
#include "engine/seams.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <sys/mman.h>
#include <vector>

namespace {

#pragma pack(push, 1)
struct RankEntry {
    uint64_t Prefix; /* eight bytes of the key from the range's depth, most significant first */
    uint32_t Record;
};
#pragma pack(pop)

/* Below this size a range is sorted by comparison. */
constexpr size_t SmallRange = 64;
/* A split is cut into at most this many chunks of at least MinChunkEntries
** keys; any cut gives the same stable result. */
constexpr uint64_t MaxSplitChunks = 64;
constexpr uint64_t MinChunkEntries = 1 << 16;
/* Below this many keys the first split is on one byte, not two. */
constexpr uint32_t SmallInputEntries = 1 << 16;
/* A bucket of more than a 1/BigRangeShare of all keys (and more than
** MinChunkEntries) is split again on all threads, so that no piece keeps one
** thread busy while the others wait. */
constexpr uint64_t BigRangeShare = 64;
/* The final sorts are handed out in about this many tasks, largest first. */
constexpr uint64_t SortTasks = 256;

struct RankSort {
    const EngineWorkers *Workers;
    const unsigned char *Keys;
    int Width;
    size_t Stride; /* from one key to the next */
    int Skip;      /* leading bytes that every key shares */
    RankEntry *Entries;
    RankEntry *Scratch;
    /* Bit p: the key at place p is known to equal the one before it (a range
    ** sorted to the key's end). May be null; filled on all threads. */
    uint64_t *SameBits;
};

/* Bytes depth to depth + 7 of record's key as a big-endian number; bytes
** past the key's end count as zero (they are the same for every key). */
inline uint64_t LoadPrefix(const RankSort &s, uint32_t record, int depth) {
    const unsigned char *key = s.Keys + (size_t)record * s.Stride + depth;
    const int n = s.Width - depth;
    if (n >= 8) {
        uint64_t word;
        memcpy(&word, key, 8);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        word = __builtin_bswap64(word);
#endif
        return word;
    }
    uint64_t prefix = 0;
    for (int j = 0; j < n; j++)
        prefix |= (uint64_t)key[j] << (56 - 8 * j);
    return prefix;
}

void LoadPrefixes(const RankSort &s, RankEntry *a, size_t n, int depth) {
    for (size_t i = 0; i < n; i++)
        a[i].Prefix = LoadPrefix(s, a[i].Record, depth);
}

/* Places from to to - 1 hold the same key as the place before each. */
void MarkSame(const RankSort &s, uint64_t from, uint64_t to) {
    if (s.SameBits == nullptr)
        return;
    while (from < to) {
        const uint64_t word = from / 64, end = std::min(to, (word + 1) * 64);
        const uint64_t bits =
            end - from == 64 ? ~(uint64_t)0 : (((uint64_t)1 << (end - from)) - 1) << (from % 64);
        /* A neighbouring range on another thread may share the word. */
        __atomic_fetch_or(&s.SameBits[word], bits, __ATOMIC_RELAXED);
        from = end;
    }
}

inline void SetPrefixes(RankEntry *a, size_t n, uint64_t prefix) {
    for (size_t i = 0; i < n; i++)
        a[i].Prefix = prefix;
}

/* The first prefix byte after byteIndex (which is the same throughout) at
** which the entries differ; 8 when there is none. */
int NextDifferingByte(const RankEntry *a, size_t n, int byteIndex) {
    const uint64_t first = a[0].Prefix;
    uint64_t diff = 0;
    for (size_t i = 1; i < n; i++)
        diff |= a[i].Prefix ^ first;
    const int shift = 56 - 8 * byteIndex;
    const uint64_t below = shift == 0 ? 0 : diff & (~(uint64_t)0 >> (64 - shift));
    return below != 0 ? __builtin_clzll(below) / 8 : 8;
}

/* The key bytes from byte from on. */
inline int CompareFrom(const RankSort &s, uint32_t a, uint32_t b, int from) {
    if (s.Width <= from)
        return 0;
    return memcmp(s.Keys + (size_t)a * s.Stride + from, s.Keys + (size_t)b * s.Stride + from,
                  (size_t)(s.Width - from));
}

/* Key order, then record order, for entries whose prefixes start at depth. */
inline bool EntryLess(const RankSort &s, const RankEntry &a, const RankEntry &b, int depth) {
    uint64_t pa = a.Prefix, pb = b.Prefix;
    if (pa != pb)
        return pa < pb;
    int rest = CompareFrom(s, a.Record, b.Record, depth + 8);
    if (rest != 0)
        return rest < 0;
    return a.Record < b.Record;
}

void FinishRange(const RankSort &s, RankEntry *a, size_t n, int depth) {
    auto less = [&s, depth](const RankEntry &x, const RankEntry &y) {
        return EntryLess(s, x, y, depth);
    };
    if (!std::is_sorted(a, a + n, less))
        std::sort(a, a + n, less);
}

inline int PrefixBytes(const RankSort &s, int depth) {
    return std::min(8, s.Width - depth);
}

/* Sort a[0..n) on prefix bytes from byteIndex on (the bytes before are equal
** within the range), then on the rest of the key; tmp is scratch of n. The
** prefixes start at depth, and do so again on return. a[0] is at place at. */
void SortRange(const RankSort &s, RankEntry *a, RankEntry *tmp, size_t n, int byteIndex, int depth,
               uint64_t at) {
    for (;;) {
        if (n < 2)
            return;
        if (byteIndex >= PrefixBytes(s, depth)) {
            /* The carried bytes are equal: the key's next bytes decide, or,
            ** past the key's end, the record order that stability kept. */
            if (depth + 8 >= s.Width) {
                MarkSame(s, at + 1, at + n);
                return;
            }
            if (n < SmallRange) {
                FinishRange(s, a, n, depth);
                return;
            }
            /* Every entry has this prefix: set back without a read of the key. */
            const uint64_t same = a[0].Prefix;
            LoadPrefixes(s, a, n, depth + 8);
            SortRange(s, a, tmp, n, 0, depth + 8, at);
            SetPrefixes(a, n, same);
            return;
        }
        if (n < SmallRange) {
            FinishRange(s, a, n, depth);
            return;
        }
        const int shift = 56 - 8 * byteIndex;
        size_t counts[256] = {0};
        for (size_t i = 0; i < n; i++)
            counts[(a[i].Prefix >> shift) & 0xFF]++;
        if (counts[(a[0].Prefix >> shift) & 0xFF] == n) {
            /* Equal keys share every byte: one pass finds the next that differs. */
            byteIndex = NextDifferingByte(a, n, byteIndex);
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
                SortRange(s, a + starts[b], tmp + starts[b], counts[b], byteIndex + 1, depth,
                          at + starts[b]);
        return;
    }
}

/* A stretch of the entries that is still to be split or sorted. */
struct Range {
    uint64_t Begin, End;
    int ByteIndex;  /* the prefix byte to split on next */
    int Depth;      /* where in the key the prefixes of its entries start */
    bool InEntries; /* its entries are in Entries (else in Scratch, where all end) */
    bool Sorted;    /* only to be moved to Scratch and given their first prefixes */
    bool Reload;    /* its prefixes are still those of the depth before */
};

/* Queue a range that is too large for one thread to be split again; once
** its prefixes are exhausted it goes on with the key's next eight bytes, or,
** past the key's end, is done. */
void QueueBig(const RankSort &s, Range range, std::vector<Range> &big, std::vector<Range> &ranges) {
    range.Reload = false;
    if (range.ByteIndex >= PrefixBytes(s, range.Depth)) {
        if (range.Depth + 8 >= s.Width) {
            range.Sorted = true;
            ranges.push_back(range);
            return;
        }
        range.Depth += 8;
        range.ByteIndex = 0;
        range.Reload = true;
    }
    big.push_back(range);
}

/* The leading bytes that all keys share, on all threads; a chunk stops once
** another has found that no byte is shared. */
int CommonPrefix(const EngineWorkers &workers, const unsigned char *keys, uint32_t count, int width,
                 size_t stride) {
    std::atomic<int> common{width};
    const uint64_t chunks = (count + MinChunkEntries - 1) / MinChunkEntries;
    ParallelChunks(workers, chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        const uint64_t begin = chunk * MinChunkEntries;
        const uint64_t end = std::min<uint64_t>(begin + MinChunkEntries, count);
        int mine = common.load(std::memory_order_relaxed);
        for (uint64_t i = begin; i < end && mine > 0; i++) {
            const unsigned char *key = keys + i * stride;
            int j = 0;
            while (j < mine && key[j] == keys[j])
                j++;
            mine = j;
            if ((i & 1023) == 0)
                mine = std::min(mine, common.load(std::memory_order_relaxed));
        }
        int seen = common.load(std::memory_order_relaxed);
        while (mine < seen && !common.compare_exchange_weak(seen, mine, std::memory_order_relaxed))
            ;
    });
    return common.load();
}

/* A piece of a big range, counted and scattered by one thread. */
struct Piece {
    size_t Range;
    uint64_t Begin, End;
};

/* Split every big range once more, on all threads: count the byte at each
** range's ByteIndex piece by piece; a range whose byte is the same
** throughout moves on to the first byte where its keys differ (loading the
** key's next eight bytes once its prefixes are exhausted) and is tried again;
** any other range is scattered stably into the other buffer, and its buckets
** become the next big ranges or ranges to sort. */
/* One round of the split of the big ranges: each range cut into pieces that
** threads count and move side by side, and what the counts showed. */
struct SplitRound {
    std::vector<Piece> Pieces;
    std::vector<size_t> FirstPiece; /* of each range, and the end */
    std::vector<uint32_t> Counts;   /* 256 per piece */
    std::vector<uint64_t> Diffs;    /* per piece */
    std::vector<char> Splits;       /* per range: split at this byte */
    std::vector<uint64_t> Fill;     /* 256 per piece: where its bucket goes */
};

void CutIntoPieces(const std::vector<Range> &big, SplitRound &round) {
    round.Pieces.clear();
    round.FirstPiece.assign(big.size() + 1, 0);
    for (size_t r = 0; r < big.size(); r++) {
        round.FirstPiece[r] = round.Pieces.size();
        const uint64_t n = big[r].End - big[r].Begin;
        const uint64_t k = std::min<uint64_t>(
            MaxSplitChunks, std::max<uint64_t>(1, (n + MinChunkEntries - 1) / MinChunkEntries));
        const uint64_t per = (n + k - 1) / k;
        for (uint64_t b = big[r].Begin; b < big[r].End; b += per)
            round.Pieces.push_back(Piece{r, b, std::min(b + per, big[r].End)});
    }
    round.FirstPiece[big.size()] = round.Pieces.size();
    round.Counts.assign(round.Pieces.size() * 256, 0);
    round.Diffs.assign(round.Pieces.size(), 0);
}

/* Count; the bits in which a piece's prefixes differ from the range's first
** prefix show where the next split is, if this byte is no split. False when
** the run was canceled. */
bool CountPieces(const RankSort &s, const std::vector<Range> &big, SplitRound &round) {
    return ParallelChunks(
        *s.Workers, round.Pieces.size(), SortPhase::Sorting, [&](uint64_t p, int) {
            const Piece &piece = round.Pieces[p];
            const Range &range = big[piece.Range];
            RankEntry *data = (range.InEntries ? s.Entries : s.Scratch);
            if (range.Reload)
                LoadPrefixes(s, data + piece.Begin, piece.End - piece.Begin, range.Depth);
            const int shift = 56 - 8 * range.ByteIndex;
            /* Another piece may be reloading the range's first entry. */
            const uint64_t first = range.Reload
                                       ? LoadPrefix(s, data[range.Begin].Record, range.Depth)
                                       : data[range.Begin].Prefix;
            uint32_t *mine = round.Counts.data() + p * 256;
            uint64_t diff = 0;
            for (uint64_t i = piece.Begin; i < piece.End; i++) {
                const uint64_t prefix = data[i].Prefix;
                mine[(prefix >> shift) & 0xFF]++;
                diff |= prefix ^ first;
            }
            round.Diffs[p] = diff;
        });
}

/* Range r split at its byte: bucket b of piece p starts after every smaller
** bucket of the range and after bucket b of the range's earlier pieces. */
void PlanSplit(const RankSort &s, const Range &range, size_t r, SplitRound &round,
               std::vector<Range> &again, std::vector<Range> &ranges, uint64_t bigSize) {
    round.Splits[r] = 1;
    uint64_t total = range.Begin;
    for (int b = 0; b < 256; b++) {
        const uint64_t bucketBegin = total;
        for (size_t p = round.FirstPiece[r]; p < round.FirstPiece[r + 1]; p++) {
            round.Fill[p * 256 + b] = total;
            total += round.Counts[p * 256 + b];
        }
        if (total - bucketBegin < 1)
            continue;
        Range sub = range;
        sub.Begin = bucketBegin;
        sub.End = total;
        sub.ByteIndex = range.ByteIndex + 1;
        sub.InEntries = !range.InEntries;
        if (total - bucketBegin > bigSize)
            QueueBig(s, sub, again, ranges);
        else
            ranges.push_back(sub);
    }
}

/* What the counts show of each range: a split at its byte, or on to the first
** later byte where its prefixes differ, or to the key's next eight bytes. */
void PlanSplits(const RankSort &s, const std::vector<Range> &big, SplitRound &round,
                std::vector<Range> &again, std::vector<Range> &ranges, uint64_t bigSize) {
    round.Splits.assign(big.size(), 0);
    round.Fill.assign(round.Pieces.size() * 256, 0);
    for (size_t r = 0; r < big.size(); r++) {
        Range range = big[r];
        const uint64_t n = range.End - range.Begin;
        const int shift = 56 - 8 * range.ByteIndex;
        const RankEntry *data = range.InEntries ? s.Entries : s.Scratch;
        const uint64_t value = (data[range.Begin].Prefix >> shift) & 0xFF;
        uint64_t top = 0, diff = 0;
        for (size_t p = round.FirstPiece[r]; p < round.FirstPiece[r + 1]; p++) {
            top += round.Counts[p * 256 + value];
            diff |= round.Diffs[p];
        }
        if (top != n) {
            PlanSplit(s, range, r, round, again, ranges, bigSize);
            continue;
        }
        const uint64_t below = shift == 0 ? 0 : diff & (~(uint64_t)0 >> (64 - shift));
        range.ByteIndex = below != 0 ? __builtin_clzll(below) / 8 : 8;
        QueueBig(s, range, again, ranges);
    }
}

/* Every piece of a split range moves its entries to their buckets. False
** when the run was canceled. */
bool ScatterPieces(const RankSort &s, const std::vector<Range> &big, SplitRound &round) {
    return ParallelChunks(*s.Workers, round.Pieces.size(), SortPhase::Sorting,
                          [&](uint64_t p, int) {
                              const Piece &piece = round.Pieces[p];
                              const Range &range = big[piece.Range];
                              if (!round.Splits[piece.Range])
                                  return;
                              const RankEntry *from = range.InEntries ? s.Entries : s.Scratch;
                              RankEntry *to = range.InEntries ? s.Scratch : s.Entries;
                              const int shift = 56 - 8 * range.ByteIndex;
                              uint64_t *mine = round.Fill.data() + p * 256;
                              for (uint64_t i = piece.Begin; i < piece.End; i++) {
                                  const RankEntry e = from[i];
                                  to[mine[(e.Prefix >> shift) & 0xFF]++] = e;
                              }
                          });
}

void SplitBigRanges(const RankSort &s, std::vector<Range> &big, std::vector<Range> &ranges,
                    uint64_t bigSize) {
    SplitRound round;
    while (!big.empty()) {
        CutIntoPieces(big, round);
        if (!CountPieces(s, big, round))
            return; /* canceled */
        std::vector<Range> again;
        PlanSplits(s, big, round, again, ranges, bigSize);
        if (!ScatterPieces(s, big, round))
            return; /* canceled */
        big.swap(again);
    }
}

/* Sort the ranges, on all threads: consecutive ranges are handed out
** together in tasks of about the same number of entries, the largest tasks
** first. Each range ends in Scratch with the prefixes of depth Skip. */
void SortRanges(const RankSort &s, const std::vector<Range> &whole, uint32_t count) {
    struct Task {
        size_t First, Last;
        uint64_t Entries;
    };
    std::vector<Task> tasks;
    const uint64_t target = std::max<uint64_t>(count / SortTasks, 1024);
    /* A range that is only to be moved may be cut anywhere. */
    std::vector<Range> cut;
    for (const Range &range : whole) {
        if (!range.Sorted || range.End - range.Begin <= target) {
            cut.push_back(range);
            continue;
        }
        for (uint64_t b = range.Begin; b < range.End; b += target) {
            Range piece = range;
            piece.Begin = b;
            piece.End = std::min(b + target, range.End);
            cut.push_back(piece);
        }
    }
    const std::vector<Range> &ranges = cut;
    Task task{0, 0, 0};
    for (size_t i = 0; i < ranges.size(); i++) {
        task.Last = i + 1;
        task.Entries += ranges[i].End - ranges[i].Begin;
        if (task.Entries >= target) {
            tasks.push_back(task);
            task = Task{i + 1, i + 1, 0};
        }
    }
    if (task.Last > task.First)
        tasks.push_back(task);
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Task &a, const Task &b) { return a.Entries > b.Entries; });
    ParallelChunks(*s.Workers, tasks.size(), SortPhase::Sorting, [&](uint64_t t, int) {
        for (size_t i = tasks[t].First; i < tasks[t].Last; i++) {
            const Range &range = ranges[i];
            const size_t n = range.End - range.Begin;
            RankEntry *a = (range.InEntries ? s.Entries : s.Scratch) + range.Begin;
            RankEntry *tmp = (range.InEntries ? s.Scratch : s.Entries) + range.Begin;
            if (!range.Sorted)
                SortRange(s, a, tmp, n, range.ByteIndex, range.Depth, range.Begin);
            else
                MarkSame(s, range.Begin + 1, range.End); /* its keys are all equal */
            if (range.InEntries)
                memcpy(tmp, a, n * sizeof(RankEntry));
            /* A range that went deeper shares its first prefix: one read sets it. */
            if (range.Depth != s.Skip)
                SetPrefixes(s.Scratch + range.Begin, n,
                            LoadPrefix(s, s.Scratch[range.Begin].Record, s.Skip));
        }
    });
}

} // namespace

/* The scratch: the entries, then the buffer that they are scattered into.
** The entries' part is 16 bytes longer than the entries, so that it also
** holds order, ranks and rankStarts (12 x count + 4 bytes). */
static size_t EntriesBytes(uint32_t count) {
    return (size_t)(count == 0 ? 1 : count) * sizeof(RankEntry) + 16;
}

size_t RankScratchBytes(uint32_t count) {
    return EntriesBytes(count) + (size_t)(count == 0 ? 1 : count) * sizeof(RankEntry);
}

void RankTablesInScratch(void *scratch, uint32_t count, uint32_t **order, uint32_t **ranks,
                         uint32_t **rankStarts) {
    uint32_t *at = (uint32_t *)scratch;
    *ranks = at;
    *rankStarts = at + count;
    *order = at + 2 * (size_t)count + 1;
}

/* A table that goes back to the system with free. */
struct FreeTable {
    void operator()(void *table) const { free(table); }
};

/* Room for n words (not cleared), on huge pages where the kernel has them:
** the first split's 16 MB of counts would otherwise take 4,096 page faults to
** touch and, on more than one core, milliseconds to give back. A table
** smaller than a huge page is not aligned to one: the alignment alone would
** map and unmap 2 MiB. */
static uint32_t *HugeWords(size_t n) {
    const size_t bytes = n * sizeof(uint32_t);
    const size_t alignment = bytes >= HugePageBytes ? HugePageBytes : alignof(std::max_align_t);
    void *table = nullptr;
    if (posix_memalign(&table, alignment, bytes) != 0)
        throw std::bad_alloc();
    AdviseHugePages(table, bytes);
    return (uint32_t *)table;
}

void *RankScratchRest(void *scratch, uint32_t count, size_t *bytes) {
    *bytes = RankScratchBytes(count) - EntriesBytes(count);
    return (unsigned char *)scratch + EntriesBytes(count);
}

void ReleaseRankScratchRest(void *scratch, uint32_t count) {
    /* The whole pages of the buffer that the entries were scattered into. */
    uintptr_t from, to;
    WholePagesInside((unsigned char *)scratch + EntriesBytes(count),
                     RankScratchBytes(count) - EntriesBytes(count), 4096, &from, &to);
    if (to > from)
        madvise((void *)from, to - from, MADV_DONTNEED);
}

namespace {

/* One key throughout: one rank, the records in their order. */
uint64_t RankOneKey(const EngineWorkers &workers, uint32_t count, uint32_t *order, uint32_t *ranks,
                    uint32_t *rankStarts) {
    const uint64_t chunks = (count + MinChunkEntries - 1) / MinChunkEntries;
    if (!ParallelChunks(workers, chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
            uint64_t end = std::min<uint64_t>((chunk + 1) * MinChunkEntries, count);
            for (uint64_t i = chunk * MinChunkEntries; i < end; i++) {
                order[i] = (uint32_t)i;
                ranks[i] = 0;
            }
        }))
        return 0;
    rankStarts[0] = 0;
    rankStarts[1] = count;
    return 1;
}

/* The first split, on topBits bits past the shared bytes, counted and
** scattered chunk by chunk so that the threads share it and stay stable. */
struct FirstSplit {
    int TopBits;
    size_t Buckets;
    uint64_t Chunks, PerChunk;
    std::unique_ptr<uint32_t[], FreeTable> ChunkCounts; /* Buckets per chunk */
    std::vector<uint64_t> BucketStarts;                 /* and the end */
};

/* Every entry's prefix, and each chunk's count of its top bits. Each chunk
** clears its own row on its own thread. */
void CountTopBits(const RankSort &s, uint32_t count, FirstSplit &f) {
    ParallelChunks(*s.Workers, f.Chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * f.PerChunk;
        uint64_t end = std::min<uint64_t>(begin + f.PerChunk, count);
        uint32_t *mine = f.ChunkCounts.get() + chunk * f.Buckets;
        memset(mine, 0, f.Buckets * sizeof(uint32_t));
        for (uint64_t i = begin; i < end; i++) {
            uint64_t prefix = LoadPrefix(s, (uint32_t)i, s.Skip);
            s.Entries[i].Prefix = prefix;
            s.Entries[i].Record = (uint32_t)i;
            mine[prefix >> (64 - f.TopBits)]++;
        }
    });
}

/* Bucket b of chunk c starts after every smaller bucket and after bucket b
** of every earlier chunk. The threads take slices of the buckets and walk
** the chunks' rows along each slice: first the buckets' totals, then, from
** the totals' running sum, each chunk's starts (in place of its counts). */
void PlaceTopBuckets(const RankSort &s, FirstSplit &f) {
    const size_t sliceBuckets = f.Buckets >= 4096 ? 1024 : f.Buckets;
    const uint64_t slices = f.Buckets / sliceBuckets;
    f.BucketStarts.assign(f.Buckets + 1, 0);
    ParallelChunks(*s.Workers, slices, SortPhase::Sorting, [&](uint64_t slice, int) {
        uint64_t *totals = f.BucketStarts.data() + 1 + slice * sliceBuckets;
        for (uint64_t c = 0; c < f.Chunks; c++) {
            const uint32_t *row = f.ChunkCounts.get() + c * f.Buckets + slice * sliceBuckets;
            for (size_t b = 0; b < sliceBuckets; b++)
                totals[b] += row[b];
        }
    });
    for (size_t b = 0; b < f.Buckets; b++)
        f.BucketStarts[b + 1] += f.BucketStarts[b];
    ParallelChunks(*s.Workers, slices, SortPhase::Sorting, [&](uint64_t slice, int) {
        uint64_t running[1024];
        for (size_t b = 0; b < sliceBuckets; b++)
            running[b] = f.BucketStarts[slice * sliceBuckets + b];
        for (uint64_t c = 0; c < f.Chunks; c++) {
            uint32_t *row = f.ChunkCounts.get() + c * f.Buckets + slice * sliceBuckets;
            for (size_t b = 0; b < sliceBuckets; b++) {
                const uint32_t n = row[b];
                row[b] = (uint32_t)running[b];
                running[b] += n;
            }
        }
    });
}

void ScatterTopBuckets(const RankSort &s, uint32_t count, FirstSplit &f) {
    ParallelChunks(*s.Workers, f.Chunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * f.PerChunk;
        uint64_t end = std::min<uint64_t>(begin + f.PerChunk, count);
        uint32_t *fill = f.ChunkCounts.get() + chunk * f.Buckets;
        for (uint64_t i = begin; i < end; i++) {
            const RankEntry e = s.Entries[i];
            s.Scratch[fill[e.Prefix >> (64 - f.TopBits)]++] = e;
        }
    });
}

/* The first split into Scratch; false when the run was canceled. */
bool SplitOnTopBits(const RankSort &s, uint32_t count, FirstSplit &f) {
    /* A small input gets a table of 256 counts: clearing 256 KiB of fresh
    ** pages would cost more than its whole sort. */
    f.TopBits = s.Width - s.Skip >= 2 && count >= SmallInputEntries ? 16 : 8;
    f.Buckets = (size_t)1 << f.TopBits;
    f.Chunks = std::min<uint64_t>((count + MinChunkEntries - 1) / MinChunkEntries, MaxSplitChunks);
    f.PerChunk = (count + f.Chunks - 1) / f.Chunks;
    f.ChunkCounts.reset(HugeWords(f.Chunks * f.Buckets));
    CountTopBits(s, count, f);
    if (WorkCanceled(*s.Workers))
        return false;
    PlaceTopBuckets(s, f);
    if (WorkCanceled(*s.Workers))
        return false;
    ScatterTopBuckets(s, count, f);
    return !WorkCanceled(*s.Workers);
}

/* The buckets: the big ones are split again on all threads, then every
** piece is sorted on one. */
void SortBuckets(const RankSort &s, uint32_t count, const FirstSplit &f) {
    const uint64_t bigSize = std::max<uint64_t>(count / BigRangeShare, MinChunkEntries);
    std::vector<Range> ranges, big;
    for (size_t b = 0; b < f.Buckets; b++) {
        const uint64_t begin = f.BucketStarts[b], end = f.BucketStarts[b + 1];
        if (end - begin < 2)
            continue;
        Range range{begin, end, f.TopBits / 8, s.Skip, false, false, false};
        if (end - begin > bigSize)
            QueueBig(s, range, big, ranges);
        else
            ranges.push_back(range);
    }
    SplitBigRanges(s, big, ranges, bigSize);
    if (WorkCanceled(*s.Workers))
        return;
    SortRanges(s, ranges, count);
}

/* Place p of the sorted entries starts a new rank: its key differs from the
** one before it. The rest of two keys with the same prefix is read only
** where the sort did not already find them equal. */
inline bool StartsRank(const RankSort &s, uint32_t p) {
    if (p == 0)
        return true;
    const RankEntry before = s.Scratch[p - 1], here = s.Scratch[p];
    if (before.Prefix != here.Prefix)
        return true;
    if (s.SameBits != nullptr && (s.SameBits[p / 64] >> (p % 64)) & 1)
        return false;
    return CompareFrom(s, before.Record, here.Record, s.Skip + 8) != 0;
}

/* Ranks: a new rank wherever a key differs from the one before it. Each
** chunk counts its new ranks, then numbers them from the sum of the chunks
** before it. The first pass leaves what it found in the sort's bits (each
** word turned from "same as the one before" into "starts a rank"), so that
** no two keys are compared twice. Returns the number of ranks, 0 when the
** run was canceled. */
uint64_t NumberRanks(const RankSort &s, uint32_t count, uint32_t *order, uint32_t *ranks,
                     uint32_t *rankStarts) {
    static_assert(MinChunkEntries % 64 == 0, "each chunk keeps whole words of the bits");
    const uint64_t rankChunks = (count + MinChunkEntries - 1) / MinChunkEntries;
    std::vector<uint64_t> newRanks(rankChunks + 1, 0);
    uint64_t *const bits = s.SameBits;
    ParallelChunks(*s.Workers, rankChunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * MinChunkEntries;
        uint64_t end = std::min<uint64_t>(begin + MinChunkEntries, count);
        uint64_t n = 0;
        for (uint64_t word = begin; word < end; word += 64) {
            uint64_t starts = 0;
            for (uint64_t p = word; p < std::min(word + 64, end); p++)
                if (StartsRank(s, (uint32_t)p))
                    starts |= (uint64_t)1 << (p - word);
            n += (uint64_t)__builtin_popcountll(starts);
            if (bits != nullptr)
                bits[word / 64] = starts;
        }
        newRanks[chunk + 1] = n;
    });
    if (WorkCanceled(*s.Workers))
        return 0;
    for (uint64_t c = 0; c < rankChunks; c++)
        newRanks[c + 1] += newRanks[c];
    ParallelChunks(*s.Workers, rankChunks, SortPhase::Sorting, [&](uint64_t chunk, int) {
        uint64_t begin = chunk * MinChunkEntries;
        uint64_t end = std::min<uint64_t>(begin + MinChunkEntries, count);
        int64_t rank = (int64_t)newRanks[chunk] - 1;
        for (uint64_t p = begin; p < end; p++) {
            const bool starts =
                bits != nullptr ? (bits[p / 64] >> (p % 64)) & 1 : StartsRank(s, (uint32_t)p);
            if (starts) {
                rank++;
                rankStarts[rank] = (uint32_t)p;
            }
            const RankEntry e = s.Scratch[p];
            order[p] = e.Record;
            ranks[e.Record] = (uint32_t)rank;
        }
    });
    if (WorkCanceled(*s.Workers))
        return 0;
    const uint64_t distinct = newRanks[rankChunks];
    rankStarts[distinct] = count;
    return distinct;
}

} // namespace

uint64_t RankKeys(const EngineWorkers &workers, const unsigned char *keys, uint32_t count,
                  int width, size_t stride, uint32_t *order, uint32_t *ranks, uint32_t *rankStarts,
                  void *scratch) {
    if (count == 0)
        return 0;
    RankSort s;
    s.Workers = &workers;
    s.Keys = keys;
    s.Width = width;
    s.Stride = stride;
    s.Skip = CommonPrefix(workers, keys, count, width, stride);
    s.SameBits = nullptr;
    s.Entries = (RankEntry *)scratch;
    s.Scratch = (RankEntry *)((unsigned char *)scratch + EntriesBytes(count));
    if (WorkCanceled(workers))
        return 0;
    if (s.Skip >= width)
        return RankOneKey(workers, count, order, ranks, rankStarts);
    /* Without room for the bits, equal prefixes are compared from the keys. */
    std::unique_ptr<uint64_t[], FreeTable> sameBits(
        (uint64_t *)calloc(((size_t)count + 63) / 64, sizeof(uint64_t)));
    s.SameBits = sameBits.get();
    FirstSplit f;
    if (!SplitOnTopBits(s, count, f))
        return 0;
    SortBuckets(s, count, f);
    if (WorkCanceled(workers))
        return 0;
    return NumberRanks(s, count, order, ranks, rankStarts);
}
