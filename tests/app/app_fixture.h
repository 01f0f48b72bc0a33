/*
** Shared pieces of the program tests: a temporary directory, parameter file
** entries built byte by byte at the offsets of the stored layout, and a
** runner that starts build/tovel without a display.
*/
#ifndef TOVEL_TESTS_APP_FIXTURE_H
#define TOVEL_TESTS_APP_FIXTURE_H

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct TestKey {
    int32_t Position;
    int32_t Length;
    char Type;
    char Sequence;
};

inline void PutInt32(std::string &bytes, size_t offset, int32_t value) {
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (char)((uint32_t)value >> (8 * i));
}

/* One 766-byte entry, every field placed by hand. */
inline std::string EntryBytes(const std::string &input, const std::string &output,
                              int32_t recordLength, const std::vector<TestKey> &keys,
                              int32_t statistics = 0, const char *magic = "tvp") {
    std::string e(766, '\0');
    memcpy(&e[0], magic, strlen(magic));
    memcpy(&e[4], input.data(), std::min<size_t>(input.size(), 254));
    memcpy(&e[259], output.data(), std::min<size_t>(output.size(), 254));
    PutInt32(e, 514, recordLength);
    PutInt32(e, 518, (int32_t)keys.size());
    PutInt32(e, 522, statistics);
    for (int k = 0; k < 6; k++) {
        size_t at = 526 + 10 * k;
        TestKey key = k < (int)keys.size() ? keys[k] : TestKey{0, 0, ' ', ' '};
        PutInt32(e, at, key.Position);
        PutInt32(e, at + 4, key.Length);
        e[at + 8] = key.Type;
        e[at + 9] = key.Sequence;
        std::string title = "Key " + std::to_string(k + 1) + ":";
        memcpy(&e[586 + 30 * k], title.data(), title.size());
    }
    return e;
}

/* A parameter file: the count, then the entries. */
inline std::string ParameterFile(const std::vector<std::string> &entries, int32_t count = -1) {
    std::string file(4, '\0');
    PutInt32(file, 0, count < 0 ? (int32_t)entries.size() : count);
    for (const std::string &e : entries)
        file += e;
    return file;
}

class TempDirTest : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-app"); }
    void TearDown() override { Remove(); }
};

#endif
