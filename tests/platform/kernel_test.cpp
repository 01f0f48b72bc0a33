/*
** Kernel services on a temporary directory: the current directory, got and
** set, including a buffer that is too small.
*/
#include "platform/api.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Gives a test its own temporary directory. SetUp remembers the process's working directory and
// TearDown goes back to it before the directory is removed, because the working directory belongs
// to the whole process and would otherwise leak into later tests.
class KernelTest : public testing::Test {
  protected:
    std::string Dir;
    std::string SavedCwd;
    void SetUp() override {
        char saved[4096];
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        SavedCwd = saved;
        char tmpl[] = "/tmp/tovel-kernel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Symbolic links on the way to the directory are resolved, so that Dir compares equal, as
        // a string, with the path the kernel reports. The result is malloc'ed, hence the free.
        char *real = realpath(tmpl, nullptr);
        ASSERT_NE(real, nullptr);
        Dir = real;
        free(real);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(SavedCwd.c_str()), 0);
        std::string cmd = "rm -rf '" + Dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
};

using Names = std::vector<std::string>;

TEST_F(KernelTest, CurrentDirectoryGetAndSet) {
    ASSERT_TRUE(SetCurrentDirectoryA(Dir.c_str()));
    char buffer[256];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    EXPECT_EQ(n, (DWORD)Dir.size());
    EXPECT_EQ(std::string(buffer), Dir);

    /* Too small, also by exactly the terminating zero: the size needed, with
    ** the zero, and the buffer left alone. */
    for (DWORD size : {(DWORD)Dir.size(), (DWORD)3, (DWORD)0}) {
        char small[256];
        // The fill makes a stray write visible, even a lone terminating zero.
        memset(small, 'q', sizeof small);
        // For a path of 24 characters, a size of 24 has no room for the zero and gives 25; a size
        // of 25 succeeds and gives 24.
        EXPECT_EQ(GetCurrentDirectoryA(size, small), (DWORD)Dir.size() + 1) << size;
        EXPECT_EQ(small[0], 'q') << size;
    }
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), (DWORD)Dir.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryA((DWORD)Dir.size() + 1, buffer), (DWORD)Dir.size());

    ASSERT_EQ(mkdir((Dir + "/sub").c_str(), 0755), 0);
    EXPECT_TRUE(SetCurrentDirectoryA("sub"));
    GetCurrentDirectoryA(sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer), Dir + "/sub");

    EXPECT_FALSE(SetCurrentDirectoryA((Dir + "/missing").c_str()));
    EXPECT_FALSE(SetCurrentDirectoryA(""));
    EXPECT_FALSE(SetCurrentDirectoryA(nullptr));
    GetCurrentDirectoryA(sizeof buffer, buffer);
    EXPECT_EQ(std::string(buffer), Dir + "/sub") << "a failed change keeps the directory";
}

} // namespace
