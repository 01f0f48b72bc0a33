/*
** Kernel services on a temporary directory: file enumeration by wildcard
** (matching, case, name order, a directory part, sizes and attributes, bad
** handles) and the current directory, including a buffer that is too small.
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

// Each test gets its own empty directory. SetUp leaves the process in the old current directory,
// so a test that searches with a relative pattern has to call SetCurrentDirectoryA(Dir) first; the
// others put Dir in front of the pattern.
class KernelTest : public testing::Test {
  protected:
    std::string Dir;
    std::string SavedCwd;
    void SetUp() override {
        char saved[4096];
        ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
        SavedCwd = saved;
        // mkdtemp replaces the six X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/tovel-kernel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // Resolves symbolic links in the path. The current directory is reported in its resolved
        // form, so where /tmp is a link the comparisons with Dir would fail without this.
        char *real = realpath(tmpl, nullptr);
        ASSERT_NE(real, nullptr);
        Dir = real;
        free(real);
    }
    void TearDown() override {
        // The current directory belongs to the whole process. Leaving Dir before it is deleted
        // keeps getcwd working in the next test's SetUp.
        ASSERT_EQ(chdir(SavedCwd.c_str()), 0);
        std::string cmd = "rm -rf '" + Dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // The name may hold a directory part, but that directory must exist already. A failed ASSERT
    // returns from this helper only, so the calling test is marked as failed and still runs on.
    void MakeFile(const std::string &name, size_t size = 0) {
        FILE *f = fopen((Dir + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr) << name;
        for (size_t i = 0; i < size; i++)
            fputc('x', f);
        fclose(f);
    }
    /* Every name the search finds, in the order it hands them out. */
    std::vector<std::string> Find(const std::string &pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileA has already filled in the first entry, so the name is stored before
        // FindNextFileA is asked for another. An empty result means that the search could not be
        // opened, whether for lack of a match or for a bad path.
        do
            names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

using Names = std::vector<std::string>;

TEST_F(KernelTest, WildcardsMatchCaseSensitivelyInNameOrder) {
    for (const char *n : {"sales.spt", "b.spt", "a.spt", "Upper.SPT", "spt.spt", "notes.sptx",
                          "x.spt.bak", ".spt", "a1.spt", "ab.spt", "abc.dat"})
        MakeFile(n);
    ASSERT_TRUE(SetCurrentDirectoryA(Dir.c_str()));
    struct {
        const char *Pattern;
        Names Expected;
    } cases[] = {
        {"*.spt", {".spt", "a.spt", "a1.spt", "ab.spt", "b.spt", "sales.spt", "spt.spt"}},
        {"*.SPT", {"Upper.SPT"}},
        {"?.spt", {"a.spt", "b.spt"}},
        {"a?.*", {"a1.spt", "ab.spt"}},
        {"a*", {"a.spt", "a1.spt", "ab.spt", "abc.dat"}},
        {"*spt*",
         {".spt", "a.spt", "a1.spt", "ab.spt", "b.spt", "notes.sptx", "sales.spt", "spt.spt",
          "x.spt.bak"}},
        {"spt.spt", {"spt.spt"}},
        {"*.*.*", {"x.spt.bak"}},
        {"*.txt", {}},
        {"??", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Find(c.Pattern), c.Expected) << c.Pattern;
}

TEST_F(KernelTest, PatternWithADirectoryPart) {
    ASSERT_EQ(mkdir((Dir + "/sub").c_str(), 0755), 0);
    MakeFile("sub/z.spt", 3);
    MakeFile("top.spt");
    // The directory part only says where to look; the names come back without it.
    EXPECT_EQ(Find(Dir + "/sub/*.spt"), Names{"z.spt"});
    ASSERT_TRUE(SetCurrentDirectoryA(Dir.c_str()));
    EXPECT_EQ(Find("sub/*.spt"), Names{"z.spt"});
    // The entries "." and ".." are not handed out, and the search does not descend, so z.spt is
    // missing here.
    EXPECT_EQ(Find("*"), (Names{"sub", "top.spt"}));
    EXPECT_EQ(Find("missing/*.spt"), Names{});
    // Nothing follows the slash, so the name pattern is empty and matches no entry, not even the
    // directory itself.
    EXPECT_EQ(Find("sub/"), Names{});
}

TEST_F(KernelTest, FindDataCarriesSizeAndAttributes) {
    ASSERT_EQ(mkdir((Dir + "/d.spt").c_str(), 0755), 0);
    MakeFile("f.spt", 770);
    /* A sparse file: 4 GiB + 16 bytes that take no room on disk. */
    MakeFile("huge.spt");
    ASSERT_EQ(truncate((Dir + "/huge.spt").c_str(), 0x100000010LL), 0);
    WIN32_FIND_DATAA data;
    // Fills the structure with a non-zero pattern, so that a field the search fails to write shows
    // up below, such as the high size or the alternate name.
    memset(&data, 0x55, sizeof data);
    HANDLE h = FindFirstFileA((Dir + "/*.spt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_STREQ(data.cFileName, "d.spt");
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(FindNextFileA(h, &data));
    EXPECT_STREQ(data.cFileName, "f.spt");
    EXPECT_EQ(data.dwFileAttributes, (DWORD)FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(data.nFileSizeLow, 770u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.cAlternateFileName[0], 0);
    // The high half of a FILETIME grows by one about every seven minutes from the year 1601, so it
    // is non-zero for any file written today.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    ASSERT_TRUE(FindNextFileA(h, &data));
    EXPECT_STREQ(data.cFileName, "huge.spt");
    // 0x100000010 is 1 * 2^32 + 16, which splits into a high part of 1 and a low part of 16.
    EXPECT_EQ(data.nFileSizeHigh, 1u) << "sizes of 4 GiB and more keep their high part";
    EXPECT_EQ(data.nFileSizeLow, 16u);
    EXPECT_FALSE(FindNextFileA(h, &data));
    EXPECT_FALSE(FindNextFileA(h, &data)) << "the end stays the end";
    EXPECT_TRUE(FindClose(h));
}

TEST_F(KernelTest, NoMatchAndBadHandlesFailCleanly) {
    WIN32_FIND_DATAA data;
    EXPECT_EQ(FindFirstFileA((Dir + "/*.spt").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(FindFirstFileA(nullptr, &data), INVALID_HANDLE_VALUE);
    // With a matching file present, the null data pointer is the only reason left for the next
    // call to fail.
    MakeFile("a.spt");
    EXPECT_EQ(FindFirstFileA((Dir + "/*.spt").c_str(), nullptr), INVALID_HANDLE_VALUE);
    HANDLE h = FindFirstFileA((Dir + "/*.spt").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Failure is INVALID_HANDLE_VALUE and not null. A live search must not be null either, because
    // null is among the handles refused below.
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(FindClose(h));
    EXPECT_FALSE(FindClose(h)) << "closing twice is harmless";
    EXPECT_FALSE(FindNextFileA(h, &data));
    for (HANDLE bad : {INVALID_HANDLE_VALUE, (HANDLE) nullptr, (HANDLE)(intptr_t)12345}) {
        EXPECT_FALSE(FindNextFileA(bad, &data));
        EXPECT_FALSE(FindClose(bad));
    }
}

TEST_F(KernelTest, SearchesAreIndependent) {
    MakeFile("a.spt");
    MakeFile("b.spt");
    WIN32_FIND_DATAA d1, d2;
    HANDLE h1 = FindFirstFileA((Dir + "/*.spt").c_str(), &d1);
    HANDLE h2 = FindFirstFileA((Dir + "/*.spt").c_str(), &d2);
    ASSERT_NE(h1, h2);
    // Only the first search moves on. The second keeps its own position and data, and it goes on
    // working after the first is closed.
    ASSERT_TRUE(FindNextFileA(h1, &d1));
    EXPECT_STREQ(d1.cFileName, "b.spt");
    EXPECT_STREQ(d2.cFileName, "a.spt");
    FindClose(h1);
    ASSERT_TRUE(FindNextFileA(h2, &d2));
    EXPECT_STREQ(d2.cFileName, "b.spt");
    FindClose(h2);
}

TEST_F(KernelTest, CurrentDirectoryGetAndSet) {
    ASSERT_TRUE(SetCurrentDirectoryA(Dir.c_str()));
    char buffer[256];
    DWORD n = GetCurrentDirectoryA(sizeof buffer, buffer);
    EXPECT_EQ(n, (DWORD)Dir.size());
    EXPECT_EQ(std::string(buffer), Dir);

    /* Too small, also by exactly the terminating zero: the size needed, with
    ** the zero, and the buffer left alone. */
    for (DWORD size : {(DWORD)Dir.size(), (DWORD)3, (DWORD)0}) {
        // If Dir has 24 characters, a size of 24 lacks room for the zero and gives 25, while a
        // size of 25 fits and gives 24. The caller tells the cases apart by comparing the result
        // with the size passed in.
        char small[256];
        memset(small, 'q', sizeof small);
        EXPECT_EQ(GetCurrentDirectoryA(size, small), (DWORD)Dir.size() + 1) << size;
        EXPECT_EQ(small[0], 'q') << size;
    }
    // With size 0 the buffer may be null, which is how a caller asks for the size to allocate.
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), (DWORD)Dir.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryA((DWORD)Dir.size() + 1, buffer), (DWORD)Dir.size());

    ASSERT_EQ(mkdir((Dir + "/sub").c_str(), 0755), 0);
    // A relative path starts from the current directory, which is Dir at this point.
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
