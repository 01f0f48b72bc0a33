/*
** The engine's read and write loop: every byte arrives, in order, through
** writes that signals interrupt and that the kernel cuts short; a full disk
** and an early end of file are reported as errno values; a positioned write
** leaves the descriptor's position alone.
*/
#include "engine/file_io.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class FileIoTest : public ::testing::Test, public TempDir {
  protected:
    void SetUp() override { Make("tovel-file-io"); }
};

void Interrupted(int) {}

/* count bytes of a pattern that shows any byte lost, doubled or moved. */
std::string Pattern(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; i++)
        bytes[i] = (char)((i * 131 + i / 251) & 0xff);
    return bytes;
}

/* A pipe's writer that a stream of signals interrupts (no SA_RESTART), while
** the reader drains it in small reads: writes end early or with EINTR, and
** every byte must still come through once, in order. */
TEST_F(FileIoTest, InterruptedAndShortWritesLoseNoByte) {
    struct sigaction action = {}, earlier = {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &earlier), 0);

    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string sent = Pattern((size_t)8 << 20);
    std::atomic<bool> writing{true};
    int result = -1;
    std::thread writer([&] {
        result = WriteAll(ends[1], sent.data(), sent.size());
        writing = false;
        close(ends[1]);
    });
    std::thread signaller([&, target = writer.native_handle()] {
        while (writing.load()) {
            pthread_kill(target, SIGUSR1);
            std::this_thread::yield();
        }
    });
    std::string received;
    char block[1000];
    for (ssize_t n; (n = read(ends[0], block, sizeof block)) != 0;) {
        if (n > 0)
            received.append(block, (size_t)n);
        else
            ASSERT_EQ(errno, EINTR);
    }
    writer.join();
    signaller.join();
    close(ends[0]);
    sigaction(SIGUSR1, &earlier, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
}

TEST_F(FileIoTest, PositionedWritesLandAtTheirOffsetsAndLeaveThePosition) {
    int fd = open(Path("out.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteAll(fd, "head", 4), 0);
    ASSERT_EQ(PwriteAll(fd, "XYZ", 3, 10), 0);
    ASSERT_EQ(PwriteAll(fd, "ab", 2, 1), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 4);
    ASSERT_EQ(WriteAll(fd, "-", 1), 0);
    char back[13];
    ASSERT_EQ(ReadAllAt(fd, back, sizeof back, 0), 0);
    close(fd);
    EXPECT_EQ(std::string(back, sizeof back), std::string("habd-\0\0\0\0\0XYZ", 13));
}

/* How many bytes a read of count at offset gets from a 10-byte file, and
** with what result. */
struct ReadCase {
    size_t Count;
    uint64_t Offset;
    size_t Got;
    int AllResult; /* of ReadAllAt */
};

TEST_F(FileIoTest, ReadsStopOnlyAtTheEndOfTheFile) {
    int fd = open(Path("in.dat").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(WriteAll(fd, "0123456789", 10), 0);
    const ReadCase cases[] = {
        {10, 0, 10, 0}, {4, 3, 4, 0},    {12, 0, 10, EIO},
        {5, 8, 2, EIO}, {3, 10, 0, EIO}, {0, 20, 0, 0},
    };
    for (const ReadCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Count << " at " << c.Offset);
        std::vector<char> into(c.Count + 1, '#');
        size_t got = 99;
        EXPECT_EQ(ReadAt(fd, into.data(), c.Count, c.Offset, &got), 0);
        EXPECT_EQ(got, c.Got);
        EXPECT_EQ(std::string(into.data(), got),
                  std::string("0123456789").substr(std::min<uint64_t>(c.Offset, 10), c.Got));
        EXPECT_EQ(into[got], '#');
        EXPECT_EQ(ReadAllAt(fd, into.data(), c.Count, c.Offset), c.AllResult);
    }
    close(fd);
}

/* A pipe gives what it holds: a read of more takes that much, and the end
** of the stream is a read of nothing. */
TEST_F(FileIoTest, ReadSomeTakesWhatAPipeHolds) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(WriteAll(ends[1], "abc", 3), 0);
    char into[10];
    size_t got = 99;
    EXPECT_EQ(ReadSome(ends[0], into, sizeof into, &got), 0);
    EXPECT_EQ(std::string(into, got), "abc");
    close(ends[1]);
    EXPECT_EQ(ReadSome(ends[0], into, sizeof into, &got), 0);
    EXPECT_EQ(got, 0u);
    close(ends[0]);
    EXPECT_EQ(ReadSome(ends[0], into, sizeof into, &got), EBADF);
    EXPECT_EQ(got, 0u);
}

TEST_F(FileIoTest, FailuresComeBackAsTheirErrno) {
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(WriteAll(full, "abc", 3), ENOSPC);
        close(full);
    }
    int fd = open(Path("in.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    char into[4];
    EXPECT_EQ(ReadAt(fd, into, sizeof into, 0, nullptr), EBADF); /* not open for reading */
    close(fd);
    EXPECT_EQ(WriteAll(fd, "abc", 3), EBADF);
    EXPECT_EQ(PwriteAll(fd, "abc", 3, 0), EBADF);
    EXPECT_EQ(ReadAllAt(fd, into, sizeof into, 0), EBADF);
}

} // namespace
