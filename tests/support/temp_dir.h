/*
** A fresh directory under /tmp for one test, removed again when the test
** ends, with helpers to write and read its files byte by byte.
*/
#ifndef TOVEL_TESTS_SUPPORT_TEMP_DIR_H
#define TOVEL_TESTS_SUPPORT_TEMP_DIR_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

class TempDir {
  public:
    std::filesystem::path Dir;

    TempDir() = default;
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    /* Whatever the test's own tear-down did, the directory goes with it. */
    ~TempDir() { Remove(); }

    /* Make the directory /tmp/<prefix>-XXXXXX; fails the test when it cannot. */
    void Make(const std::string &prefix) {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }

    void Remove() {
        std::error_code ignored;
        if (!Dir.empty())
            std::filesystem::remove_all(Dir, ignored);
        Dir.clear();
    }

    std::string Path(const std::string &name) const { return (Dir / name).string(); }

    /* Write name (its folders made as needed) with exactly these bytes. */
    void WriteFile(const std::string &name, const std::string &bytes) const {
        std::filesystem::create_directories((Dir / name).parent_path());
        std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), (std::streamsize)bytes.size());
    }

    std::string ReadFile(const std::string &name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return all.str();
    }

    bool Exists(const std::string &name) const { return std::filesystem::exists(Path(name)); }
};

#endif
