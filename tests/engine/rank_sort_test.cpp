/*
** The ranks of the fast engine against a plain stable sort of the same keys:
** the order (keys, then record numbers), every key's rank and the first
** place of every rank must be the reference's, for key distributions that
** put most keys into one bucket of the first split (shared leading bytes,
** organ pipes, few values past a long equal stretch) as well as random ones,
** on one thread as on several, and for keys in a table of their own as for
** keys inside records. And the replayed group quicksort on
** falling ranks, which it takes call by call rather than step by step.
*/
#include "engine/fast_engine.h"
#include "engine/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

struct Keys {
    int Width;
    std::vector<unsigned char> Bytes;
    const unsigned char *At(uint32_t i) const { return Bytes.data() + (size_t)i * Width; }
};

/* What RankKeys must give, found the slow way. */
struct Ranking {
    std::vector<uint32_t> Order, Ranks, RankStarts;
    uint64_t Distinct = 0;
};

Ranking Reference(const Keys &keys, uint32_t count) {
    Ranking r;
    r.Order.resize(count);
    std::iota(r.Order.begin(), r.Order.end(), 0u);
    std::stable_sort(r.Order.begin(), r.Order.end(), [&](uint32_t a, uint32_t b) {
        return memcmp(keys.At(a), keys.At(b), (size_t)keys.Width) < 0;
    });
    r.Ranks.resize(count);
    for (uint32_t p = 0; p < count; p++) {
        if (p == 0 || memcmp(keys.At(r.Order[p - 1]), keys.At(r.Order[p]), (size_t)keys.Width) != 0)
            r.RankStarts.push_back(p);
        r.Ranks[r.Order[p]] = (uint32_t)r.RankStarts.size() - 1;
    }
    r.Distinct = r.RankStarts.size();
    r.RankStarts.push_back(count);
    return r;
}

/* RankKeys over count keys of width bytes, stride apart from first. */
Ranking RankAt(const unsigned char *first, size_t stride, int width, uint32_t count, int threads) {
    Ranking r;
    r.Order.assign(count, 0xFFFFFFFFu);
    r.Ranks.assign(count, 0xFFFFFFFFu);
    r.RankStarts.assign((size_t)count + 1, 0xFFFFFFFFu);
    std::vector<unsigned char> scratch(RankScratchBytes(count));
    const EngineWorkers workers{threads, nullptr, nullptr};
    r.Distinct = RankKeys(workers, first, count, width, stride, r.Order.data(), r.Ranks.data(),
                          r.RankStarts.data(), scratch.data());
    r.RankStarts.resize(r.Distinct + 1);
    return r;
}

Ranking Rank(const Keys &keys, uint32_t count, int threads) {
    return RankAt(keys.Bytes.data(), (size_t)keys.Width, keys.Width, count, threads);
}

/* The same keys ranked where they lie inside records of their own, with
** other bytes before and after each (the way the engine ranks keys that are
** the records' own bytes): the bytes around a key must never count. */
Ranking RankInRecords(const Keys &keys, uint32_t count, int threads) {
    const size_t before = 5, stride = (size_t)keys.Width + 13;
    std::mt19937 random(11);
    std::vector<unsigned char> records((size_t)count * stride);
    for (unsigned char &b : records)
        b = (unsigned char)random();
    for (uint32_t i = 0; i < count; i++)
        memcpy(records.data() + i * stride + before, keys.At(i), (size_t)keys.Width);
    return RankAt(records.data() + before, stride, keys.Width, count, threads);
}

/* Keys as numbers written with leading zeros, width digits. */
void PutNumber(Keys &keys, uint32_t i, uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%0*llu", keys.Width, (unsigned long long)value);
    memcpy(keys.Bytes.data() + (size_t)i * keys.Width, text, (size_t)keys.Width);
}

enum Distribution {
    RandomBytes,    /* any byte anywhere */
    PaddedUnique,   /* distinct numbers below 10,000,000 in ten digits: "000" leads every key */
    OrganPipe,      /* numbers rising to the middle, then falling: every value twice */
    AllEqual,       /* one key */
    FewThenRandom,  /* three values in the first Head bytes, random bytes after */
    LongSharedHead, /* twelve shared bytes, then few values, then random ones */
    LastDiffers,    /* one key throughout but the last record's */
    TwoValues,      /* half one key, half another, in no order */
    FewThenSame,    /* three values in the first eight bytes, the same bytes after */
    Skewed,         /* most keys open with "ZZa", a few with "ZZ" and another byte */
};

struct RankCase {
    const char *Name;
    Distribution Kind;
    int Width;
    uint32_t Count;
    int Head = 8;
};

void PrintTo(const RankCase &c, std::ostream *out) {
    *out << c.Name;
}

Keys MakeKeys(const RankCase &c, uint32_t seed) {
    std::mt19937 random(seed);
    Keys keys{c.Width, std::vector<unsigned char>((size_t)c.Count * c.Width)};
    auto fill = [&](uint32_t i, int from) {
        for (int b = from; b < c.Width; b++)
            keys.Bytes[(size_t)i * c.Width + b] = (unsigned char)random();
    };
    std::vector<uint32_t> values(c.Count);
    switch (c.Kind) {
    case RandomBytes:
        for (uint32_t i = 0; i < c.Count; i++)
            fill(i, 0);
        break;
    case PaddedUnique:
        for (uint32_t i = 0; i < c.Count; i++)
            values[i] = (uint32_t)((uint64_t)i * 9999991 / c.Count);
        std::shuffle(values.begin(), values.end(), random);
        for (uint32_t i = 0; i < c.Count; i++)
            PutNumber(keys, i, values[i]);
        break;
    case OrganPipe:
        for (uint32_t i = 0; i < c.Count; i++)
            PutNumber(keys, i, std::min(i, c.Count - 1 - i));
        break;
    case AllEqual:
        for (uint32_t i = 0; i < c.Count; i++)
            memset(keys.Bytes.data() + (size_t)i * c.Width, 'M', (size_t)c.Width);
        break;
    case FewThenRandom:
        for (uint32_t i = 0; i < c.Count; i++) {
            memset(keys.Bytes.data() + (size_t)i * c.Width, 'A' + (int)(random() % 3),
                   (size_t)c.Head);
            fill(i, c.Head);
        }
        break;
    case LongSharedHead:
        for (uint32_t i = 0; i < c.Count; i++) {
            unsigned char *key = keys.Bytes.data() + (size_t)i * c.Width;
            memcpy(key, "2026-12-22 1", 12);
            memset(key + 12, '0' + (int)(random() % 4), 6);
            fill(i, 18);
        }
        break;
    case LastDiffers:
        for (uint32_t i = 0; i < c.Count; i++)
            memset(keys.Bytes.data() + (size_t)i * c.Width, 'q', (size_t)c.Width);
        keys.Bytes[(size_t)c.Count * c.Width - 1] = 'p';
        break;
    case FewThenSame:
        for (uint32_t i = 0; i < c.Count; i++) {
            unsigned char *key = keys.Bytes.data() + (size_t)i * c.Width;
            memset(key, 'A' + (int)(random() % 3), 8);
            memset(key + 8, 't', (size_t)c.Width - 8);
        }
        break;
    case Skewed:
        for (uint32_t i = 0; i < c.Count; i++) {
            fill(i, 0);
            if (random() % 10 < 7) {
                unsigned char *key = keys.Bytes.data() + (size_t)i * c.Width;
                key[0] = key[1] = 'Z';
                if (random() % 300 != 0)
                    key[2] = 'a';
            }
        }
        break;
    case TwoValues:
        for (uint32_t i = 0; i < c.Count; i++)
            memset(keys.Bytes.data() + (size_t)i * c.Width, random() % 2 ? 'x' : 'b',
                   (size_t)c.Width);
        break;
    }
    return keys;
}

class RankSortTest : public ::testing::TestWithParam<RankCase> {};

TEST_P(RankSortTest, GivesTheOrderAndRanksOfAStableSort) {
    const RankCase &c = GetParam();
    const Keys keys = MakeKeys(c, 5);
    const Ranking expected = Reference(keys, c.Count);
    for (int run = 0; run < 3; run++) {
        const int threads = run == 0 ? 1 : 4;
        const bool inRecords = run == 2;
        SCOPED_TRACE(std::string(c.Name) + " on " + std::to_string(threads) + " threads" +
                     (inRecords ? ", in records" : ""));
        const Ranking got =
            inRecords ? RankInRecords(keys, c.Count, threads) : Rank(keys, c.Count, threads);
        ASSERT_EQ(got.Distinct, expected.Distinct);
        EXPECT_TRUE(got.Order == expected.Order);
        EXPECT_TRUE(got.Ranks == expected.Ranks);
        EXPECT_TRUE(got.RankStarts == expected.RankStarts);
        if (got.Order != expected.Order) {
            auto diff = std::mismatch(got.Order.begin(), got.Order.end(), expected.Order.begin());
            ADD_FAILURE() << "order differs from place " << (diff.first - got.Order.begin());
        }
    }
}

/* The counts are large enough for buckets above the size that is split again
** on all threads (a 64th of the keys, at least 65,536). */
INSTANTIATE_TEST_SUITE_P(
    Distributions, RankSortTest,
    ::testing::Values(RankCase{"random ten byte keys", RandomBytes, 10, 200000},
                      RankCase{"zero padded unique numbers", PaddedUnique, 10, 300000},
                      RankCase{"organ pipe", OrganPipe, 10, 300000},
                      RankCase{"all keys equal", AllEqual, 10, 150000},
                      RankCase{"few values then random bytes", FewThenRandom, 20, 300000},
                      RankCase{"few values in seven bytes then random bytes", FewThenRandom, 10,
                               300000, 7},
                      RankCase{"few values then random bytes, fewer keys", FewThenRandom, 12, 5000},
                      RankCase{"few values then the same bytes", FewThenSame, 12, 300000},
                      RankCase{"few values then the same bytes, fewer keys", FewThenSame, 12, 5000},
                      RankCase{"most keys in one bucket", Skewed, 10, 300000},
                      RankCase{"long shared head", LongSharedHead, 24, 300000},
                      RankCase{"only the last key differs", LastDiffers, 10, 140000},
                      RankCase{"two values of a two byte key", TwoValues, 2, 200000},
                      RankCase{"two values of a one byte key", TwoValues, 1, 200000},
                      RankCase{"random one byte keys", RandomBytes, 1, 70000},
                      RankCase{"random three byte keys", RandomBytes, 3, 100000},
                      RankCase{"one key", RandomBytes, 10, 1},
                      RankCase{"two keys", RandomBytes, 4, 2},
                      RankCase{"padded numbers, few keys", PaddedUnique, 10, 3000}),
    [](const ::testing::TestParamInfo<RankCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* A group whose ranks fall throughout comes out in rank order, every record
** once, with the quicksort's figures for 997 reversed records. */
TEST(GroupReplay, FallingRanksComeOutInOrder) {
    for (uint32_t n : {8u, 9u, 10u, 64u, 500u, 996u, 997u}) {
        SCOPED_TRACE(n);
        std::vector<uint32_t> ranks(n), sorted(n, 0xFFFFFFFFu);
        for (uint32_t j = 0; j < n; j++)
            ranks[j] = 3 * (n - 1 - j);
        GroupFigures figures;
        const uint64_t steps = QuicksortGroupRanks(ranks.data(), n, sorted.data(), figures);
        for (uint32_t j = 0; j < n; j++)
            ASSERT_EQ(sorted[j], n - 1 - j) << "place " << j;
        EXPECT_EQ(figures.GroupCalls, n);
        EXPECT_EQ(figures.LeafCalls, 1);
        if (n == 997) {
            EXPECT_EQ(steps, 496008u);
            EXPECT_EQ(figures.LoBranches, 498);
            EXPECT_EQ(figures.HiBranches, 498);
        }
    }
}

} // namespace
