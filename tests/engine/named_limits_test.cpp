/*
** Inputs a run cannot sort get a message that names what is wrong: more
** records than the in-memory tables address once said "Memory Allocation
** Error!", a file of
** /proc whose size reads as 0 was "File is Empty", and a file of empty
** lines only blamed the keys.
*/
#include "engine_fixture.h"

#include <fcntl.h>

namespace {

struct LimitCase {
    const char *Name;
    std::string Input; /* a path; "" for the test's in.dat */
    int RecordLength;
    std::string Message; /* before the closing line; %s is the input */
};

class NamedLimits : public EngineTest {};

TEST_F(NamedLimits, EachInputGetsItsOwnMessage) {
    /* 2^32 + 2 one-byte records in a sparse file: counted, never read. */
    const int fd = open(Path("huge.dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sparse = ftruncate(fd, (off_t)((uint64_t)1 << 32) + 2) == 0;
    close(fd);
    WriteFile("empty-lines.txt", "\n\n\r\n\n");
    const LimitCase cases[] = {
        {"more records than a run counts", Path("huge.dat"), 1,
         "\n Too Many Records in: %s - the Limit is 4,294,967,295!\n"},
        {"a file of /proc, records", "/proc/self/status", 1,
         "\n%s Reads as Empty but is a Special File - Copy it to a Regular File First!\n"},
        {"a file of /proc, lines", "/proc/self/status", VariableRecordLength,
         "\n%s Reads as Empty but is a Special File - Copy it to a Regular File First!\n"},
        {"empty lines only", Path("empty-lines.txt"), VariableRecordLength,
         "\n%s File is Empty - No Records to Sort!\n"},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Input == Path("huge.dat") && !sparse) {
            ADD_FAILURE() << "no sparse file of 4 GiB here";
            continue;
        }
        SetJob(c.Input, Path("out.dat"), c.RecordLength, {Key(1, 1)});
        Request.DelimiterKind = DelimiterLfOnly;
        for (const SortEngine *engine : {&LiteralEngine, &FastEngine, &BudgetEngine}) {
            /* The budgeted engine sorts that many records past its budget
            ** (record_limits_test.cpp). */
            if (engine == &BudgetEngine && c.Input == Path("huge.dat"))
                continue;
            EXPECT_EQ(RunWith(*engine), 1);
            std::string expected = c.Message;
            expected.replace(expected.find("%s"), 2, c.Input);
            EXPECT_EQ(Messages, expected + Closing);
            EXPECT_FALSE(Exists("out.dat"));
        }
    }
    std::filesystem::remove(Path("huge.dat"));
}

} // namespace
