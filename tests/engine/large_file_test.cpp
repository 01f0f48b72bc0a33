/*
** An input of more than 2 GiB: sizes and offsets must be 64-bit. The input is
** sparse (records of zeros, only three records past the 2 GiB mark carry
** data); the output, 2 GiB of zeros with three marked records, is read back
** and removed.
*/
#include "engine_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

constexpr int RecordLength = 65536;
constexpr int64_t RecordsBelow2GiB = (int64_t(1) << 31) / RecordLength;
constexpr int64_t RecordCount = RecordsBelow2GiB + 3;

class LargeFile : public EngineTest {};

TEST_F(LargeFile, RecordsPastTwoGibibytesSortAndCopyWhole) {
    struct statvfs space;
    if (statvfs(Dir.c_str(), &space) != 0 ||
        (uint64_t)space.f_bavail * space.f_frsize < (uint64_t)RecordCount * RecordLength * 3 / 2)
        GTEST_SKIP() << "too little free space for an output of " << RecordCount * RecordLength
                     << " bytes";
    std::string input = Path("big.dat");
    int fd = open(input.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    if (ftruncate(fd, RecordCount * RecordLength) != 0) {
        close(fd);
        GTEST_SKIP() << "this file system cannot hold a sparse file of "
                     << RecordCount * RecordLength << " bytes";
    }
    /* The three last records get keys 1, 2, 3 in their first byte and a
    ** marker in their last; descending order puts them first, key 3 first. */
    for (int i = 0; i < 3; i++) {
        int64_t offset = (RecordsBelow2GiB + i) * RecordLength;
        char key = (char)(i + 1), mark = (char)('A' + i);
        ASSERT_EQ(pwrite(fd, &key, 1, offset), 1);
        ASSERT_EQ(pwrite(fd, &mark, 1, offset + RecordLength - 1), 1);
    }
    close(fd);

    /* The output is a whole file of its own (outputs are renamed into place),
    ** read back in blocks: every record but the three marked ones is zero. */
    std::string output = Path("big.out");
    SetJob(input, output, RecordLength, {Key(1, 1, 'u', 'd')});
    int result = Run();
    std::filesystem::remove(input);
    ASSERT_EQ(result, 0) << Messages;
    EXPECT_EQ(Job.RecordCount, (uint32_t)RecordCount);
    FILE *out = fopen(output.c_str(), "rb");
    ASSERT_NE(out, nullptr);
    int64_t received = 0;
    std::vector<std::string> firstRecords;
    bool restAllZero = true;
    std::vector<char> record(RecordLength);
    while (fread(record.data(), 1, RecordLength, out) == (size_t)RecordLength) {
        if (firstRecords.size() < 3)
            firstRecords.emplace_back(record.data(), record.size());
        else if (record[0] != 0 || record[RecordLength - 1] != 0)
            restAllZero = false;
        received++;
    }
    fclose(out);
    std::filesystem::remove(output);
    EXPECT_EQ(received, RecordCount);
    ASSERT_EQ(firstRecords.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(firstRecords[i][0], (char)(3 - i));
        EXPECT_EQ(firstRecords[i][RecordLength - 1], (char)('C' - i)) << "record copied whole";
    }
    EXPECT_TRUE(restAllZero);
}

} // namespace
