/*
** The plain fuzz driver, for builds without libFuzzer (g++, the test suite)
** and for replaying what a fuzzer found.
**
**   <name>_replay FILE...            run each file once (crashes found by
**                                    libFuzzer, or a whole corpus directory)
**   <name>_replay [--runs N] [--seed S]
**                                    run every seed, then N inputs (default
**                                    2000) mutated from the seeds by a
**                                    generator started from S (default 1)
**
** The mutations are those that find faults in binary records: flipped bits,
** bytes and 32-bit fields set to boundary values, ranges cut out, repeated or
** spliced in from another seed, and the input cut short. The same N and S
** give the same inputs on every machine, so a failure can be had again.
*/
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadWhole(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void Run(const std::string &input) {
    LLVMFuzzerTestOneInput((const uint8_t *)input.data(), input.size());
}

class Mutator {
  public:
    Mutator(uint64_t seed, const std::vector<std::string> &seeds) : Random(seed), Seeds(seeds) {}

    std::string Next() {
        std::string input = Seeds[Below(Seeds.size())];
        int steps = 1 + (int)Below(4);
        for (int i = 0; i < steps; i++)
            Mutate(input);
        if (input.size() > FuzzMaxInputSize)
            input.resize(FuzzMaxInputSize);
        return input;
    }

  private:
    std::mt19937_64 Random;
    const std::vector<std::string> &Seeds;

    size_t Below(size_t n) { return n == 0 ? 0 : (size_t)(Random() % n); }

    void Mutate(std::string &input) {
        static const int32_t Boundaries[] = {0,  1,  -1,  2,   25,        26,        27,
                                             29, 30, 31,  255, 256,       766,       767,
                                             -2, 97, 126, 127, INT32_MAX, INT32_MIN, 0x10000};
        static const char Bytes[] = {'\0', '\xff', 'a', 'z', '{',  '~',  '_',    '/',   '.',
                                     't',  'v',    'p', ' ', '\r', '\n', '\x7f', '\x80'};
        switch (Below(8)) {
        case 0: /* flip one bit */
            if (!input.empty())
                input[Below(input.size())] ^= (char)(1u << Below(8));
            break;
        case 1: /* one byte to a telling value */
            if (!input.empty())
                input[Below(input.size())] = Bytes[Below(sizeof Bytes)];
            break;
        case 2: /* a 32-bit field to a boundary value */
            if (input.size() >= 4) {
                size_t at = Below(input.size() - 3);
                if (Below(2) == 0)
                    at -= at % 2; /* fields sit at even offsets more often than not */
                FuzzPutInt32(input, at, Boundaries[Below(sizeof Boundaries / sizeof *Boundaries)]);
            }
            break;
        case 3: /* cut the input short */
            input.resize(Below(input.size() + 1));
            break;
        case 4: { /* cut a range out */
            size_t at = Below(input.size() + 1);
            input.erase(at, Below(input.size() - at + 1));
            break;
        }
        case 5: { /* repeat a range */
            size_t at = Below(input.size() + 1);
            std::string range = input.substr(at, Below(input.size() - at + 1));
            input.insert(Below(input.size() + 1), range);
            break;
        }
        case 6: { /* splice in a piece of another seed */
            const std::string &other = Seeds[Below(Seeds.size())];
            size_t at = Below(other.size() + 1);
            std::string piece = other.substr(at, Below(other.size() - at + 1));
            size_t to = Below(input.size() + 1);
            input.replace(to, Below(input.size() - to + 1), piece);
            break;
        }
        default: /* a run of one byte, as a field filled to its end */
            if (!input.empty()) {
                size_t at = Below(input.size());
                size_t length = std::min(input.size() - at, 1 + Below(300));
                memset(&input[at], Bytes[Below(sizeof Bytes)], length);
            }
            break;
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    long runs = 2000;
    unsigned long long seed = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = atol(argv[++i]);
        else if (strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            seed = strtoull(argv[++i], nullptr, 10);
        else if (argv[i][0] == '-') {
            fprintf(stderr, "usage: %s [--runs N] [--seed S] | FILE...\n", argv[0]);
            return 2;
        } else
            files.push_back(argv[i]);
    }

    long executed = 0;
    if (!files.empty()) {
        for (const std::string &name : files) {
            std::filesystem::path path(name);
            if (std::filesystem::is_directory(path)) {
                for (const auto &entry : std::filesystem::directory_iterator(path)) {
                    if (entry.is_regular_file()) {
                        Run(ReadWhole(entry.path()));
                        executed++;
                    }
                }
            } else {
                Run(ReadWhole(path));
                executed++;
            }
        }
        printf("%s: %ld inputs replayed, no check failed\n", argv[0], executed);
        return 0;
    }

    std::vector<std::string> seeds = FuzzSeeds();
    if (seeds.empty()) {
        fprintf(stderr, "%s: the target has no seeds\n", argv[0]);
        return 2;
    }
    for (const std::string &s : seeds) {
        Run(s);
        executed++;
    }
    Mutator mutator(seed, seeds);
    for (long i = 0; i < runs; i++) {
        Run(mutator.Next());
        executed++;
    }
    printf("%s: %zu seeds and %ld mutated inputs (seed %llu), no check failed\n", argv[0],
           seeds.size(), runs, seed);
    return 0;
}
