/*
** <name>_seeds DIR: write the target's seed inputs into DIR (made when
** missing) as seed-000, seed-001, ..., the starting corpus of a libFuzzer run.
** <name>_seeds --max-len: print the largest input worth trying.
*/
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "--max-len") == 0) {
        printf("%zu\n", FuzzMaxInputSize);
        return 0;
    }
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::filesystem::create_directories(argv[1]);
    std::vector<std::string> seeds = FuzzSeeds();
    for (size_t i = 0; i < seeds.size(); i++) {
        char name[32];
        snprintf(name, sizeof name, "seed-%03zu", i);
        std::ofstream out(std::filesystem::path(argv[1]) / name,
                          std::ios::binary | std::ios::trunc);
        out.write(seeds[i].data(), (std::streamsize)seeds[i].size());
        if (!out.good()) {
            fprintf(stderr, "%s: cannot write %s\n", argv[0], name);
            return 1;
        }
    }
    return 0;
}
