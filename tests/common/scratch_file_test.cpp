/*
** Scratch files: open for reading and writing, only the owner's, and never
** seen in their directory, so that no end of the program leaves one behind;
** a directory that cannot hold one is an error with its errno.
*/
#include "common/file_replace.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ScratchFile : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-scratch"); }
};

TEST_F(ScratchFile, HoldsItsBytesAndLeavesNoName) {
    const int fd = OpenScratchFile(Dir.c_str());
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(std::filesystem::is_empty(Dir));
    ASSERT_EQ(pwrite(fd, "scratch", 7, 3), 7);
    char back[10] = {};
    ASSERT_EQ(pread(fd, back, sizeof back, 0), 10);
    EXPECT_EQ(std::string(back, 10), std::string("\0\0\0scratch", 10));
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    close(fd);
    EXPECT_TRUE(std::filesystem::is_empty(Dir));
}

/* Where the file system has no unnamed files, the scratch file is a named
** one removed at once: nothing of it is seen either. */
TEST_F(ScratchFile, WithoutUnnamedFilesItStillLeavesNoName) {
    SetUnnamedFileOpener([](const char *, int, mode_t) {
        errno = EOPNOTSUPP;
        return -1;
    });
    const int fd = OpenScratchFile(Dir.c_str());
    SetUnnamedFileOpener(nullptr);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_TRUE(std::filesystem::is_empty(Dir));
    ASSERT_EQ(pwrite(fd, "scratch", 7, 0), 7);
    char back[7];
    ASSERT_EQ(pread(fd, back, sizeof back, 0), 7);
    EXPECT_EQ(std::string(back, 7), "scratch");
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_nlink, 0u);
    close(fd);
}

TEST_F(ScratchFile, ADirectoryThatCannotHoldOneSaysWhy) {
    WriteFile("plain", "x");
    struct Case {
        std::string Directory;
        int Error;
    };
    for (const Case &c : {Case{Path("absent"), ENOENT}, Case{Path("plain"), ENOTDIR}}) {
        errno = 0;
        EXPECT_EQ(OpenScratchFile(c.Directory.c_str()), -1) << c.Directory;
        EXPECT_EQ(errno, c.Error) << c.Directory;
    }
}

} // namespace
