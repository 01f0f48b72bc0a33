/*
** The block writer: blocks from several threads land at their offsets, the
** first failure stops every writer and is kept, and a run whose output
** cannot be written (a file-size limit stands in for a full disk) fails as
** the literal engine fails, leaving the earlier output as it was.
*/
#include "engine/block_writer.h"
#include "engine/parallel.h"
#include "engine_fixture.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

class BlockWriterTest : public EngineTest {};

TEST_F(BlockWriterTest, BlocksFromManyThreadsLandAtTheirOffsets) {
    /* Blocks of uneven sizes, written in an order unlike the file's. */
    std::vector<std::string> blocks;
    std::vector<uint64_t> offsets;
    uint64_t at = 0;
    for (int b = 0; b < 64; b++) {
        blocks.push_back(std::string((size_t)(1 + (b * 7919) % 5000), (char)('A' + b % 26)));
        offsets.push_back(at);
        at += blocks.back().size();
    }
    int fd = open("out.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    BlockWriter writer;
    BeginBlockWriter(&writer, fd);
    ASSERT_EQ(ReserveBlocks(&writer, 0, at), 0);
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int b; (b = next.fetch_add(1)) < 64;) {
                const int block = 63 - b;
                EXPECT_TRUE(WriteBlock(&writer, offsets[block], blocks[block].data(),
                                       blocks[block].size()));
            }
        });
    for (std::thread &t : threads)
        t.join();
    close(fd);
    EXPECT_FALSE(BlockWriteFailed(&writer));
    std::string expected;
    for (const std::string &block : blocks)
        expected += block;
    EXPECT_TRUE(ReadFile("out.dat") == expected);
}

TEST_F(BlockWriterTest, TheFirstFailureStopsEveryLaterWrite) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full here";
    BlockWriter writer;
    BeginBlockWriter(&writer, full);
    EXPECT_FALSE(WriteBlock(&writer, 0, "abc", 3));
    EXPECT_TRUE(BlockWriteFailed(&writer));
    EXPECT_EQ(writer.Error.load(), ENOSPC);
    close(full);

    /* A later block to a file that would take it is still refused. */
    int fd = open("out.dat", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    writer.Fd = fd;
    EXPECT_FALSE(WriteBlock(&writer, 0, "abc", 3));
    close(fd);
    EXPECT_EQ(ReadFile("out.dat"), "");
    EXPECT_EQ(writer.Error.load(), ENOSPC);
}

/* A file-size limit makes writes past it fail with EFBIG (SIGXFSZ ignored),
** as a full disk would fail them. */
class SizeLimit {
  public:
    explicit SizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &earlier_);
        earlierHandler_ = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = earlier_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~SizeLimit() {
        setrlimit(RLIMIT_FSIZE, &earlier_);
        signal(SIGXFSZ, earlierHandler_);
    }

  private:
    struct rlimit earlier_;
    void (*earlierHandler_)(int);
};

struct LimitCase {
    const char *Name;
    bool Text;
    int Threads;
};

void PrintTo(const LimitCase &c, std::ostream *out) {
    *out << c.Name;
}

class OutputPastALimit : public EngineTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(OutputPastALimit, FailsLikeTheLiteralEngineAndKeepsTheEarlierOutput) {
    const LimitCase &c = GetParam();
    std::string input;
    for (int i = 0; i < 40000; i++) {
        char line[32];
        snprintf(line, sizeof line, "%08d", (i * 7919) % 40000);
        input += c.Text ? std::string(line) + "\n" : FixedRecords({line}, 16);
    }
    WriteFile("in.dat", input);
    Request.DelimiterKind = 2;
    Request.Threads = c.Threads;
    SetJob(Path("in.dat"), Path("out.dat"), c.Text ? VariableRecordLength : 16, {Key(1, 8)});
    std::string messages[2];
    for (int engine = 0; engine < 2; engine++) {
        SCOPED_TRACE(engine == 0 ? "literal engine" : "fast engine");
        WriteFile("out.dat", "the earlier output");
        int result;
        {
            /* Less than the output: 40,000 records of 9 or 16 bytes. */
            SizeLimit limit(100000);
            result = RunWith(engine == 0 ? LiteralEngine : FastEngine);
        }
        EXPECT_EQ(result, 1);
        messages[engine] = Messages;
        EXPECT_EQ(ReadFile("out.dat"), "the earlier output");
        /* Nothing is left beside it. */
        int files = 0;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            files += entry.path().filename() != "in.dat" && entry.path().filename() != "out.dat";
        EXPECT_EQ(files, 0);
    }
    EXPECT_EQ(messages[1], messages[0]);
    EXPECT_NE(messages[1].find("Could NOT Write Output File"), std::string::npos) << messages[1];
}

INSTANTIATE_TEST_SUITE_P(Outputs, OutputPastALimit,
                         ::testing::Values(LimitCase{"fixed records, one thread", false, 1},
                                           LimitCase{"fixed records, four threads", false, 4},
                                           LimitCase{"text lines, four threads", true, 4}),
                         [](const ::testing::TestParamInfo<LimitCase> &info) {
                             std::string name = info.param.Name;
                             for (char &ch : name)
                                 if (!isalnum((unsigned char)ch))
                                     ch = '_';
                             return name;
                         });

} // namespace
