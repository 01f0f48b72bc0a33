/*
** tovel_bench: the helper program of the benchmark driver (bench/run).
**
**   tovel_bench make KIND FILE COUNT [SEED]
**       Write a benchmark input. KIND is one of
**         fixed     COUNT records of 100 bytes: a random 10-byte key of
**                   printable non-blank characters, a printable body, CR LF
**                   (so the same file is also a text file of lines);
**         lines     COUNT lines of 20 to 120 bytes ending in CR LF, a random
**                   key in the first 10 bytes, printable body;
**         sorted    the records of "fixed" (same seed) in ascending key order;
**         reversed  the same in descending key order;
**         onekey    the records of "fixed" with one key in every record;
**         padded    "fixed" records whose keys are distinct numbers below
**                   10,000,000 in ten digits with leading zeros (so every
**                   key opens with "000"), in random order;
**         organpipe "fixed" records whose keys are distinct numbers in ten
**                   digits that rise to the middle record and fall after it;
**         fewkeys   "fixed" records whose keys are drawn at random from 100
**                   distinct keys (many records share each key);
**         csv       COUNT lines "N,WORD,VALUE,DIGITS" ending in LF: the line's
**                   number, a random word of 4 to 9 letters, a distinct signed
**                   number with two decimals in random order (field 3), and 5
**                   to 40 random digits.
**   tovel_bench spt SPT_FILE INPUT OUTPUT RECORD_LENGTH|variable TYPE
**       Write a parameter file of one entry: key 1 at position 1 for 10
**       bytes of TYPE, ascending, statistics on.
**   tovel_bench time [--cd DIR] [--log FILE] -- PROGRAM [ARGUMENT]...
**       Run a program (in DIR; its standard output and error appended to
**       FILE) and print "wall_s user_s sys_s max_rss_kib exit_code", the
**       figures of wait4.
**   tovel_bench check INPUT OUTPUT RECORD_LENGTH|variable TYPE
**       Verify that OUTPUT holds exactly the records of INPUT (as a multiset)
**       in ascending order of the key at 1 for 10 (TYPE c folds a-z onto
**       A-Z). Used where equal keys make the order of a stable sort no
**       reference.
**   tovel_bench floor INPUT OUTPUT [WRITERS]
**       The least a sort of INPUT must do: read all of INPUT, then write as
**       many bytes into the new file OUTPUT. INPUT is mapped and every page
**       read on all cores (at most 16); then WRITERS threads (default 4)
**       write it from the map in blocks of 1 MiB with pwrite at their
**       offsets. A sort cannot write before it has read every key, so the
**       two are not overlapped.
**   tovel_bench sortfloor INPUT OUTPUT RECORD_LENGTH|variable [TYPE]
**       The typed floor: a plain in-memory sort of INPUT's records (of
**       RECORD_LENGTH bytes, or lines, found on all threads) on the 10-byte
**       key at 1 (unsigned bytes, a-z folded onto A-Z for TYPE c,
**       ascending, equal keys in record order) on every core this process
**       may use (at most 16): each key's bytes and record number in one
**       16-byte entry, a parallel sample sort of the entries (std::sort
**       within each bucket), then the records gathered in blocks of about
**       1 MiB and written with pwrite from all threads. No statistics, no
**       checks: what a sort of this input cannot do without.
**
** Every input is a function of its kind, count and seed alone.
*/
#if __has_include("common/sort_parameter_record.h")
#include "common/sort_parameter_record.h"
#else
#include "params/sort_parameter_record.h"
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static const int KeyLength = 10;
static const int FixedLength = 100;

/* ---- Random bytes ---------------------------------------------------------- */

/* xoshiro256**, seeded through splitmix64: fast, and the same stream on every
** machine and compiler (std::uniform_int_distribution is not). */
class Random {
  public:
    explicit Random(uint64_t seed) {
        for (uint64_t &word : state_) {
            seed += 0x9E3779B97F4A7C15ull;
            uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            word = z ^ (z >> 31);
        }
    }
    uint64_t Next() {
        uint64_t result = Rotate(state_[1] * 5, 7) * 9;
        uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = Rotate(state_[3], 45);
        return result;
    }
    /* A number from 0 to bound - 1. */
    uint32_t Below(uint32_t bound) { return (uint32_t)(((Next() >> 32) * bound) >> 32); }
    /* length characters from first to first + span - 1. */
    void Fill(unsigned char *out, size_t length, unsigned first, unsigned span) {
        size_t i = 0;
        while (i < length) {
            uint64_t bits = Next();
            for (int b = 0; b < 8 && i < length; b++, bits >>= 8)
                out[i++] = (unsigned char)(first + (((bits & 0xFF) * span) >> 8));
        }
    }

  private:
    static uint64_t Rotate(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    uint64_t state_[4];
};

/* Keys avoid the blank so that a key never ends GNU sort's first field early. */
static void FillKey(Random &random, unsigned char *key) {
    random.Fill(key, KeyLength, 0x21, 94);
}
static void FillBody(Random &random, unsigned char *body, size_t length) {
    random.Fill(body, length, 0x20, 95);
}

/* ---- Writing inputs -------------------------------------------------------- */

class Output {
  public:
    explicit Output(const char *path) : path_(path), file_(fopen(path, "wb")) {
        if (file_ == nullptr)
            Fail("cannot create");
        buffer_.reserve(BufferSize);
    }
    void Write(const unsigned char *data, size_t length) {
        if (buffer_.size() + length > BufferSize)
            Flush();
        buffer_.insert(buffer_.end(), data, data + length);
    }
    void Close() {
        Flush();
        if (fclose(file_) != 0)
            Fail("cannot finish");
    }

  private:
    static const size_t BufferSize = 8u << 20;
    void Flush() {
        if (!buffer_.empty() && fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            Fail("cannot write");
        buffer_.clear();
    }
    void Fail(const char *what) {
        fprintf(stderr, "tovel_bench: %s %s: %s\n", what, path_, strerror(errno));
        exit(1);
    }
    const char *path_;
    FILE *file_;
    std::vector<unsigned char> buffer_;
};

static void MakeFixedRecord(Random &random, unsigned char *record) {
    FillKey(random, record);
    FillBody(random, record + KeyLength, FixedLength - KeyLength - 2);
    record[FixedLength - 2] = '\r';
    record[FixedLength - 1] = '\n';
}

static void WriteFixed(const char *path, uint64_t count, uint64_t seed) {
    Random random(seed);
    Output out(path);
    unsigned char record[FixedLength];
    for (uint64_t i = 0; i < count; i++) {
        MakeFixedRecord(random, record);
        out.Write(record, FixedLength);
    }
    out.Close();
}

static void WriteLines(const char *path, uint64_t count, uint64_t seed) {
    Random random(seed);
    Output out(path);
    unsigned char line[120];
    for (uint64_t i = 0; i < count; i++) {
        size_t length = 20 + random.Below(101); /* CR LF included */
        FillKey(random, line);
        FillBody(random, line + KeyLength, length - KeyLength - 2);
        line[length - 2] = '\r';
        line[length - 1] = '\n';
        out.Write(line, length);
    }
    out.Close();
}

/* The records of WriteFixed, rearranged: ascending or descending by key
** (equal keys in their generated order), or all given one key. */
static void WriteRearranged(const char *path, uint64_t count, uint64_t seed, const char *kind) {
    Random random(seed);
    std::vector<unsigned char> records(count * FixedLength);
    for (uint64_t i = 0; i < count; i++)
        MakeFixedRecord(random, records.data() + i * FixedLength);
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    const unsigned char *base = records.data();
    if (strcmp(kind, "onekey") == 0) {
        for (uint64_t i = 0; i < count; i++)
            memcpy(records.data() + i * FixedLength, "MMMMMMMMMM", KeyLength);
    } else {
        bool descending = strcmp(kind, "reversed") == 0;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            int c =
                memcmp(base + (size_t)a * FixedLength, base + (size_t)b * FixedLength, KeyLength);
            return descending ? c > 0 : c < 0;
        });
    }
    Output out(path);
    for (uint32_t index : order)
        out.Write(base + (size_t)index * FixedLength, FixedLength);
    out.Close();
}

/* P1's records with numeric keys: padded, distinct numbers below ten
** million in random order; organpipe, even numbers rising to the middle
** and odd ones falling after it. */
static void WriteNumbered(const char *path, uint64_t count, uint64_t seed, const char *kind) {
    const bool padded = strcmp(kind, "padded") == 0;
    const uint64_t Limit = 10000000;
    if (padded && count > Limit) {
        fprintf(stderr, "tovel_bench: padded keys: at most %llu records\n",
                (unsigned long long)Limit);
        exit(1);
    }
    Random random(seed);
    std::vector<uint32_t> numbers;
    if (padded) {
        /* The first count numbers of a random permutation of 0 to Limit - 1. */
        numbers.resize(Limit);
        std::iota(numbers.begin(), numbers.end(), 0u);
        for (uint64_t i = 0; i < count; i++)
            std::swap(numbers[i], numbers[i + random.Below((uint32_t)(Limit - i))]);
    }
    Output out(path);
    unsigned char record[FixedLength];
    for (uint64_t i = 0; i < count; i++) {
        MakeFixedRecord(random, record);
        const uint64_t key = padded ? numbers[i] : i < count / 2 ? 2 * i : 2 * (count - 1 - i) + 1;
        char digits[16];
        snprintf(digits, sizeof digits, "%010llu", (unsigned long long)key);
        memcpy(record, digits, KeyLength);
        out.Write(record, FixedLength);
    }
    out.Close();
}

/* CSV lines whose third field is a distinct number with two decimals, so
** that a sort by it has one order whether it breaks ties or not. */
static void WriteCsv(const char *path, uint64_t count, uint64_t seed) {
    Random random(seed);
    std::vector<uint32_t> numbers(count);
    std::iota(numbers.begin(), numbers.end(), 0u);
    for (uint64_t i = 0; i + 1 < count; i++)
        std::swap(numbers[i], numbers[i + random.Below((uint32_t)(count - i))]);
    Output out(path);
    for (uint64_t i = 0; i < count; i++) {
        unsigned char word[10], digits[40];
        const size_t wordLength = 4 + random.Below(6), digitCount = 5 + random.Below(36);
        random.Fill(word, wordLength, 'a', 26);
        random.Fill(digits, digitCount, '0', 10);
        const int64_t value = (int64_t)numbers[i] - (int64_t)(count / 2);
        const uint64_t magnitude = (uint64_t)(value < 0 ? -value : value);
        char line[128];
        int n =
            snprintf(line, sizeof line, "%llu,%.*s,%s%llu.%02llu,%.*s\n", (unsigned long long)i,
                     (int)wordLength, (const char *)word, value < 0 ? "-" : "",
                     (unsigned long long)(magnitude / 100), (unsigned long long)(magnitude % 100),
                     (int)digitCount, (const char *)digits);
        out.Write((const unsigned char *)line, (size_t)n);
    }
    out.Close();
}

/* P1's records with keys drawn from a set of 100: nearly all of the sort's
** work is then in placing records of equal keys. */
static void WriteFewKeys(const char *path, uint64_t count, uint64_t seed) {
    const uint32_t Distinct = 100;
    Random random(seed);
    std::vector<unsigned char> keys(Distinct * KeyLength);
    for (uint32_t k = 0; k < Distinct; k++)
        FillKey(random, keys.data() + k * KeyLength);
    Output out(path);
    unsigned char record[FixedLength];
    for (uint64_t i = 0; i < count; i++) {
        MakeFixedRecord(random, record);
        memcpy(record, keys.data() + random.Below(Distinct) * KeyLength, KeyLength);
        out.Write(record, FixedLength);
    }
    out.Close();
}

static int Make(int argc, char **argv) {
    if (argc < 5)
        return 2;
    const char *kind = argv[2];
    const char *path = argv[3];
    uint64_t count = strtoull(argv[4], nullptr, 10);
    uint64_t seed = argc > 5 ? strtoull(argv[5], nullptr, 10) : 1;
    if (count > UINT32_MAX) {
        fprintf(stderr, "tovel_bench: at most %u records\n", UINT32_MAX);
        return 1;
    }
    if (strcmp(kind, "fixed") == 0)
        WriteFixed(path, count, seed);
    else if (strcmp(kind, "lines") == 0)
        WriteLines(path, count, seed);
    else if (strcmp(kind, "sorted") == 0 || strcmp(kind, "reversed") == 0 ||
             strcmp(kind, "onekey") == 0)
        WriteRearranged(path, count, seed, kind);
    else if (strcmp(kind, "padded") == 0 || strcmp(kind, "organpipe") == 0)
        WriteNumbered(path, count, seed, kind);
    else if (strcmp(kind, "csv") == 0)
        WriteCsv(path, count, seed);
    else if (strcmp(kind, "fewkeys") == 0)
        WriteFewKeys(path, count, seed);
    else
        return 2;
    return 0;
}

/* ---- The parameter file ------------------------------------------------------ */

static int MakeSpt(int argc, char **argv) {
    if (argc != 7)
        return 2;
    const char *input = argv[3];
    const char *output = argv[4];
    if (strlen(input) >= (size_t)RecordPathSize || strlen(output) >= (size_t)RecordPathSize) {
        fprintf(stderr, "tovel_bench: paths must be shorter than %d bytes\n", RecordPathSize);
        return 1;
    }
    /* The entry is built in the staging record, as the Sort Parameter dialog
    ** would leave it, and stored as a parameter file stores it. */
    SortParameterRecord record;
    memset(&record, 0, sizeof record);
    memcpy(record.Magic, RecordMagic, sizeof record.Magic);
    memcpy(record.InputPath, input, strlen(input) + 1);
    memcpy(record.OutputPath, output, strlen(output) + 1);
    record.RecordLength =
        strcmp(argv[5], "variable") == 0 ? VariableRecordLength : (int32_t)atoi(argv[5]);
    record.KeyCount = 1;
    record.StatisticsOn = 1;
    record.Keys[0] = KeySpec{1, KeyLength, argv[6][0], 'a'};
    for (int k = 1; k < MaxKeys; k++)
        record.Keys[k] = KeySpec{0, 0, ' ', ' '};
    SetDefaultKeyTitles(record);

    FILE *file = fopen(argv[2], "wb");
    int32_t entries = 1;
    if (file == nullptr || fwrite(&entries, sizeof entries, 1, file) != 1 ||
        fwrite(&record, sizeof record, 1, file) != 1 || fclose(file) != 0) {
        fprintf(stderr, "tovel_bench: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

/* ---- Timing a program ------------------------------------------------------ */

static int Time(int argc, char **argv) {
    int next = 2;
    const char *directory = nullptr;
    const char *log = nullptr;
    while (next + 1 < argc &&
           (strcmp(argv[next], "--cd") == 0 || strcmp(argv[next], "--log") == 0)) {
        (strcmp(argv[next], "--cd") == 0 ? directory : log) = argv[next + 1];
        next += 2;
    }
    if (next >= argc || strcmp(argv[next], "--") != 0 || next + 1 >= argc)
        return 2;
    char **program = argv + next + 1;

    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child < 0) {
        perror("tovel_bench: fork");
        return 1;
    }
    if (child == 0) {
        if (directory != nullptr && chdir(directory) != 0) {
            perror("tovel_bench: chdir");
            _exit(127);
        }
        if (log != nullptr) {
            int fd = open(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) {
                perror("tovel_bench: log");
                _exit(127);
            }
            close(fd);
        }
        execvp(program[0], program);
        perror("tovel_bench: exec");
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("tovel_bench: wait4");
            return 1;
        }
    }
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    auto seconds = [](const timeval &t) { return (double)t.tv_sec + (double)t.tv_usec / 1e6; };
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.3f %.3f %.3f %ld %d\n", wall, seconds(usage.ru_utime), seconds(usage.ru_stime),
           usage.ru_maxrss, code);
    return 0;
}

/* ---- The floor: read the input, write as many bytes ------------------------- */

/* Run work(worker) on threads threads, the calling one among them. */
template <typename Work> static void OnThreads(int threads, Work work) {
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; t++)
        helpers.emplace_back(work);
    work();
    for (std::thread &helper : helpers)
        helper.join();
}

static int Floor(int argc, char **argv) {
    if (argc != 4 && argc != 5)
        return 2;
    int in = open(argv[2], O_RDONLY);
    struct stat info;
    if (in < 0 || fstat(in, &info) != 0) {
        fprintf(stderr, "tovel_bench: cannot open %s\n", argv[2]);
        return 1;
    }
    const uint64_t size = (uint64_t)info.st_size;
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "tovel_bench: cannot create %s\n", argv[3]);
        return 1;
    }
    int writers = argc == 5 ? atoi(argv[4]) : 4;
    writers = std::max(1, std::min(writers, 64));
    cpu_set_t allowed;
    int readers = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    readers = std::max(1, std::min(readers, 16));
    bool failed = false;
    if (size > 0) {
        void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, in, 0);
        if (map == MAP_FAILED) {
            fprintf(stderr, "tovel_bench: cannot map %s\n", argv[2]);
            return 1;
        }
        const unsigned char *data = (const unsigned char *)map;
        /* Read: every page of the input, in slices of 4 MiB over all cores. */
        const uint64_t Slice = (uint64_t)4 << 20;
        std::atomic<uint64_t> next{0};
        std::atomic<unsigned> seen{0};
        OnThreads(readers, [&] {
            unsigned sum = 0;
            for (uint64_t c; (c = next.fetch_add(1)) * Slice < size;)
                for (uint64_t at = c * Slice; at < std::min(size, (c + 1) * Slice); at += 4096)
                    sum += data[at];
            seen += sum;
        });
        /* Write: blocks of 1 MiB at their offsets. */
        const uint64_t Block = (uint64_t)1 << 20;
        std::atomic<bool> writeFailed{false};
        next = 0;
        OnThreads(writers, [&] {
            for (uint64_t b; (b = next.fetch_add(1)) * Block < size && !writeFailed;) {
                const size_t n = (size_t)std::min(Block, size - b * Block);
                if (pwrite(out, data + b * Block, n, (off_t)(b * Block)) != (ssize_t)n)
                    writeFailed = true;
            }
        });
        failed = writeFailed;
        munmap(map, (size_t)size);
        /* The sum only keeps the reads from being optimised away. */
        if (seen.load() == 1)
            fprintf(stderr, "\n");
    }
    if (failed || close(out) != 0) {
        fprintf(stderr, "tovel_bench: cannot copy %s to %s\n", argv[2], argv[3]);
        return 1;
    }
    close(in);
    return 0;
}

/* ---- The typed floor: a plain parallel sort of fixed records ------------------ */

struct FloorEntry {
    uint64_t High;  /* key bytes 0-7, most significant first */
    uint32_t Low;   /* key bytes 8-9 */
    uint32_t Index; /* the record number: equal keys stay in record order */
    bool operator<(const FloorEntry &o) const {
        if (High != o.High)
            return High < o.High;
        return Low != o.Low ? Low < o.Low : Index < o.Index;
    }
};

/* The key of a record of size bytes: its first ten bytes (a line's line
** end and what lies past it count as zero), a-z folded onto A-Z for fold. */
static FloorEntry FloorKey(const unsigned char *record, uint64_t size, uint32_t index, bool fold) {
    while (size > 0 && (record[size - 1] == '\n' || record[size - 1] == '\r'))
        size--;
    unsigned char key[KeyLength] = {0};
    memcpy(key, record, (size_t)std::min<uint64_t>(size, KeyLength));
    if (fold)
        for (unsigned char &k : key)
            if (k >= 'a' && k <= 'z')
                k = (unsigned char)(k - 0x20);
    uint64_t high;
    memcpy(&high, key, 8);
    return FloorEntry{__builtin_bswap64(high), (uint32_t)key[8] << 8 | key[9], index};
}

/* Each thread's slice of count items. */
static void SliceOf(uint64_t count, int threads, int t, uint64_t *first, uint64_t *last) {
    *first = count * (uint64_t)t / (uint64_t)threads;
    *last = count * (uint64_t)(t + 1) / (uint64_t)threads;
}

/* The sample sort: splitters from an even sample, every entry counted and
** moved to its bucket slice by slice, then the buckets sorted, largest first. */
static void FloorSort(std::vector<FloorEntry> &entries, std::vector<FloorEntry> &sorted,
                      int threads) {
    const uint64_t n = entries.size();
    const int buckets = threads == 1 ? 1 : threads * 8;
    std::vector<FloorEntry> sample;
    for (int i = 0; i < buckets * 32; i++)
        sample.push_back(entries[n * (uint64_t)i / (uint64_t)(buckets * 32)]);
    std::sort(sample.begin(), sample.end());
    std::vector<FloorEntry> splitters;
    for (int b = 1; b < buckets; b++)
        splitters.push_back(sample[(size_t)b * 32]);
    std::vector<uint8_t> bucketOf(n);
    std::vector<uint64_t> counts((size_t)threads * buckets, 0);
    std::atomic<int> nextThread{0};
    OnThreads(threads, [&] {
        const int t = nextThread++;
        uint64_t first, last;
        SliceOf(n, threads, t, &first, &last);
        uint64_t *mine = counts.data() + (size_t)t * buckets;
        for (uint64_t i = first; i < last; i++) {
            const int b = (int)(std::upper_bound(splitters.begin(), splitters.end(), entries[i]) -
                                splitters.begin());
            bucketOf[i] = (uint8_t)b;
            mine[b]++;
        }
    });
    std::vector<uint64_t> starts((size_t)buckets + 1, 0);
    uint64_t at = 0;
    for (int b = 0; b < buckets; b++) {
        starts[b] = at;
        for (int t = 0; t < threads; t++) {
            const uint64_t c = counts[(size_t)t * buckets + b];
            counts[(size_t)t * buckets + b] = at;
            at += c;
        }
    }
    starts[buckets] = n;
    nextThread = 0;
    OnThreads(threads, [&] {
        const int t = nextThread++;
        uint64_t first, last;
        SliceOf(n, threads, t, &first, &last);
        uint64_t *fill = counts.data() + (size_t)t * buckets;
        for (uint64_t i = first; i < last; i++)
            sorted[fill[bucketOf[i]]++] = entries[i];
    });
    std::vector<int> byLength(buckets);
    std::iota(byLength.begin(), byLength.end(), 0);
    std::sort(byLength.begin(), byLength.end(),
              [&](int a, int b) { return starts[a + 1] - starts[a] > starts[b + 1] - starts[b]; });
    std::atomic<int> nextBucket{0};
    OnThreads(threads, [&] {
        for (int k; (k = nextBucket++) < buckets;) {
            const int b = byLength[k];
            std::sort(sorted.begin() + (long)starts[b], sorted.begin() + (long)starts[b + 1]);
        }
    });
}

/* The records of the typed floor's input: fixed-length, or lines whose
** starts (and the end) were found on all threads. */
struct FloorRecords {
    const unsigned char *Data = nullptr;
    uint64_t Count = 0;
    uint64_t Length = 0;          /* of a fixed-length record; 0 for lines */
    std::vector<uint64_t> Starts; /* of the lines, and the end */
    uint64_t Start(uint64_t i) const { return Length ? i * Length : Starts[i]; }
    uint64_t Size(uint64_t i) const { return Length ? Length : Starts[i + 1] - Starts[i]; }
};

/* Every line's start: each thread counts the lines of its slice (a slice
** starts after the line end before it), then writes their starts. */
static void FindLines(FloorRecords &r, uint64_t size, int threads) {
    std::vector<uint64_t> from((size_t)threads + 1, size), lines((size_t)threads + 1, 0);
    for (int t = 0; t < threads; t++) {
        uint64_t at = size * (uint64_t)t / (uint64_t)threads;
        while (at > 0 && at < size && r.Data[at - 1] != '\n')
            at++;
        from[t] = at;
    }
    auto each = [&](int t, auto &&visit) {
        for (uint64_t at = from[t]; at < from[t + 1];) {
            const void *lf = memchr(r.Data + at, '\n', (size_t)(from[t + 1] - at));
            visit(at);
            at = lf == nullptr ? from[t + 1] : (uint64_t)((const unsigned char *)lf - r.Data) + 1;
        }
    };
    std::atomic<int> next{0};
    OnThreads(threads, [&] {
        const int t = next++;
        each(t, [&](uint64_t) { lines[t + 1]++; });
    });
    for (int t = 0; t < threads; t++)
        lines[t + 1] += lines[t];
    r.Count = lines[threads];
    r.Starts.resize(r.Count + 1);
    r.Starts[r.Count] = size;
    next = 0;
    OnThreads(threads, [&] {
        const int t = next++;
        uint64_t i = lines[t];
        each(t, [&](uint64_t at) { r.Starts[i++] = at; });
    });
}

/* The sorted records in blocks of about 1 MiB, each gathered by one thread
** and written at its offset. False when a write failed. */
static bool WriteSorted(const FloorRecords &r, const std::vector<FloorEntry> &sorted, int out,
                        int threads) {
    const uint64_t mean = std::max<uint64_t>(
        1, r.Starts.empty() ? r.Length : r.Starts.back() / std::max<uint64_t>(1, r.Count));
    const uint64_t perBlock = std::max<uint64_t>(1, ((uint64_t)1 << 20) / mean);
    const uint64_t blocks = (r.Count + perBlock - 1) / perBlock;
    std::vector<uint64_t> offsets(blocks + 1, 0);
    std::atomic<uint64_t> next{0};
    OnThreads(threads, [&] {
        for (uint64_t b; (b = next++) < blocks;)
            for (uint64_t i = b * perBlock; i < std::min(r.Count, (b + 1) * perBlock); i++)
                offsets[b + 1] += r.Size(sorted[i].Index);
    });
    for (uint64_t b = 0; b < blocks; b++)
        offsets[b + 1] += offsets[b];
    next = 0;
    std::atomic<bool> failed{false};
    OnThreads(threads, [&] {
        std::vector<unsigned char> buffer;
        for (uint64_t b; (b = next++) < blocks && !failed;) {
            buffer.resize(offsets[b + 1] - offsets[b]);
            unsigned char *to = buffer.data();
            for (uint64_t i = b * perBlock; i < std::min(r.Count, (b + 1) * perBlock); i++) {
                const uint32_t k = sorted[i].Index;
                memcpy(to, r.Data + r.Start(k), (size_t)r.Size(k));
                to += r.Size(k);
            }
            if (pwrite(out, buffer.data(), buffer.size(), (off_t)offsets[b]) !=
                (ssize_t)buffer.size())
                failed = true;
        }
    });
    return !failed;
}

static int SortFloor(int argc, char **argv) {
    if (argc != 5 && argc != 6)
        return 2;
    const bool lines = strcmp(argv[4], "variable") == 0;
    const long length = lines ? 0 : atol(argv[4]);
    const bool fold = argc == 6 && argv[5][0] == 'c';
    int in = open(argv[2], O_RDONLY);
    struct stat info;
    if ((!lines && length < KeyLength) || in < 0 || fstat(in, &info) != 0 ||
        (!lines && info.st_size % length != 0)) {
        fprintf(stderr, "tovel_bench: cannot sort %s as records of %s bytes\n", argv[2], argv[4]);
        return 1;
    }
    int out = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        fprintf(stderr, "tovel_bench: cannot create %s\n", argv[3]);
        return 1;
    }
    cpu_set_t allowed;
    int threads = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
    threads = std::max(1, std::min(threads, 16));
    bool failed = false;
    const uint64_t size = (uint64_t)info.st_size;
    if (size > 0) {
        void *map = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, in, 0);
        if (map == MAP_FAILED) {
            fprintf(stderr, "tovel_bench: cannot map %s\n", argv[2]);
            return 1;
        }
        FloorRecords r;
        r.Data = (const unsigned char *)map;
        r.Length = (uint64_t)length;
        if (lines)
            FindLines(r, size, threads);
        else
            r.Count = size / (uint64_t)length;
        if (r.Count > UINT32_MAX) {
            fprintf(stderr, "tovel_bench: at most %u records\n", UINT32_MAX);
            return 1;
        }
        std::vector<FloorEntry> entries(r.Count), sorted(r.Count);
        std::atomic<int> nextThread{0};
        OnThreads(threads, [&] {
            const int t = nextThread++;
            uint64_t first, last;
            SliceOf(r.Count, threads, t, &first, &last);
            for (uint64_t i = first; i < last; i++)
                entries[i] = FloorKey(r.Data + r.Start(i), r.Size(i), (uint32_t)i, fold);
        });
        FloorSort(entries, sorted, threads);
        failed = !WriteSorted(r, sorted, out, threads);
        munmap(map, (size_t)size);
    }
    if (failed || close(out) != 0) {
        fprintf(stderr, "tovel_bench: cannot write %s\n", argv[3]);
        return 1;
    }
    close(in);
    return 0;
}

/* ---- Checking an output ---------------------------------------------------- */

class MappedFile {
  public:
    explicit MappedFile(const char *path) {
        int fd = open(path, O_RDONLY);
        struct stat info;
        if (fd < 0 || fstat(fd, &info) != 0) {
            fprintf(stderr, "tovel_bench: cannot open %s\n", path);
            exit(1);
        }
        size = (size_t)info.st_size;
        if (size > 0) {
            void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (map == MAP_FAILED) {
                fprintf(stderr, "tovel_bench: cannot map %s\n", path);
                exit(1);
            }
            madvise(map, size, MADV_SEQUENTIAL);
            data = (const unsigned char *)map;
        }
        close(fd);
    }
    const unsigned char *data = nullptr;
    size_t size = 0;
};

/* The records of a file: fixed-length slices, or lines up to and including
** their LF. */
template <typename Visit>
static bool ForEachRecord(const MappedFile &file, long recordLength, Visit visit) {
    if (recordLength > 0) {
        if (file.size % (size_t)recordLength != 0)
            return false;
        for (size_t at = 0; at < file.size; at += (size_t)recordLength)
            visit(file.data + at, (size_t)recordLength);
        return true;
    }
    size_t at = 0;
    while (at < file.size) {
        const void *end = memchr(file.data + at, '\n', file.size - at);
        size_t length = end == nullptr ? file.size - at
                                       : (size_t)((const unsigned char *)end - file.data) - at + 1;
        visit(file.data + at, length);
        at += length;
    }
    return true;
}

static uint64_t RecordHash(const unsigned char *record, size_t length) {
    uint64_t h = 0xCBF29CE484222325ull ^ length;
    for (size_t i = 0; i < length; i++)
        h = (h ^ record[i]) * 0x100000001B3ull;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    return h ^ (h >> 33);
}

struct Tally {
    uint64_t count = 0, sum = 0, squares = 0;
    void Add(uint64_t h) {
        count++;
        sum += h;
        squares += h * h;
    }
    bool operator==(const Tally &) const = default;
};

static int Check(int argc, char **argv) {
    if (argc != 6)
        return 2;
    MappedFile input(argv[2]), output(argv[3]);
    long recordLength = strcmp(argv[4], "variable") == 0 ? -1 : atol(argv[4]);
    bool fold = argv[5][0] == 'c';
    auto keyByte = [fold](unsigned char b) {
        return (fold && b >= 'a' && b <= 'z') ? (unsigned char)(b - 0x20) : b;
    };

    Tally in, out;
    bool wellFormed = ForEachRecord(
        input, recordLength, [&](const unsigned char *r, size_t n) { in.Add(RecordHash(r, n)); });
    const unsigned char *previous = nullptr;
    size_t previousLength = 0;
    uint64_t misordered = 0;
    wellFormed &= ForEachRecord(output, recordLength, [&](const unsigned char *r, size_t n) {
        out.Add(RecordHash(r, n));
        if (previous != nullptr) {
            /* Bytes past a short line's end count as below every byte. */
            size_t limit = (size_t)KeyLength;
            for (size_t i = 0; i < limit; i++) {
                int a = i < previousLength ? keyByte(previous[i]) : -1;
                int b = i < n ? keyByte(r[i]) : -1;
                if (a != b) {
                    misordered += a > b;
                    break;
                }
            }
        }
        previous = r;
        previousLength = n;
    });
    if (!wellFormed || !(in == out) || misordered != 0) {
        printf("check failed: %llu input records, %llu output records, %s, %llu out of order\n",
               (unsigned long long)in.count, (unsigned long long)out.count,
               in == out ? "same records" : "different records", (unsigned long long)misordered);
        return 1;
    }
    printf("check passed: %llu records, same records, in key order\n",
           (unsigned long long)in.count);
    return 0;
}

int main(int argc, char **argv) {
    int result = 2;
    if (argc >= 2) {
        if (strcmp(argv[1], "make") == 0)
            result = Make(argc, argv);
        else if (strcmp(argv[1], "spt") == 0)
            result = MakeSpt(argc, argv);
        else if (strcmp(argv[1], "time") == 0)
            result = Time(argc, argv);
        else if (strcmp(argv[1], "check") == 0)
            result = Check(argc, argv);
        else if (strcmp(argv[1], "floor") == 0)
            result = Floor(argc, argv);
        else if (strcmp(argv[1], "sortfloor") == 0)
            result = SortFloor(argc, argv);
    }
    if (result == 2)
        fprintf(stderr,
                "usage: tovel_bench make "
                "fixed|lines|sorted|reversed|onekey|padded|organpipe|fewkeys|csv FILE COUNT "
                "[SEED]\n"
                "       tovel_bench spt SPT_FILE INPUT OUTPUT RECORD_LENGTH|variable TYPE\n"
                "       tovel_bench time [--cd DIR] [--log FILE] -- PROGRAM [ARGUMENT]...\n"
                "       tovel_bench check INPUT OUTPUT RECORD_LENGTH|variable TYPE\n"
                "       tovel_bench floor INPUT OUTPUT [WRITERS]\n"
                "       tovel_bench sortfloor INPUT OUTPUT RECORD_LENGTH|variable [TYPE]\n");
    return result;
}
