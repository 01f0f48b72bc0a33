/*
** Writes a benchmark input: COUNT fixed-length records of LENGTH bytes with
** a 10-character random key at the front, or lines of random text.
**
**   generate_records fixed  FILE COUNT LENGTH [seed]
**   generate_records lines  FILE COUNT        [seed]
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s fixed FILE COUNT LENGTH [seed] | lines FILE COUNT [seed]\n",
                argv[0]);
        return 2;
    }
    bool fixed = strcmp(argv[1], "fixed") == 0;
    long count = atol(argv[3]);
    long length = fixed ? atol(argv[4]) : 0;
    unsigned seed = (unsigned)atol(argc > (fixed ? 5 : 4) ? argv[fixed ? 5 : 4] : "1");
    FILE *out = fopen(argv[2], "wb");
    if (out == nullptr || count < 0 || (fixed && length < 10)) {
        fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    std::mt19937_64 random(seed);
    std::vector<char> record((size_t)(fixed ? length : 600));
    for (long i = 0; i < count; i++) {
        size_t size = fixed ? (size_t)length : 20 + random() % 60;
        for (size_t j = 0; j < size; j++)
            record[j] = (char)('A' + random() % 26);
        if (fixed) {
            fwrite(record.data(), 1, size, out);
        } else {
            fwrite(record.data(), 1, size, out);
            fputs("\r\n", out);
        }
    }
    return fclose(out) == 0 ? 0 : 1;
}
