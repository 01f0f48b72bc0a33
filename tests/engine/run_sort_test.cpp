/*
** Whole fixed-length runs of RunSort: the output, the allocation figures,
** every failure with its messages in order and what it leaves on disk, and
** the guards around the input file.
*/
#include "engine_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

class FixedRun : public EngineTest {};

TEST_F(FixedRun, SortsByOneCharacterKey) {
    WriteFile("in.dat", FixedRecords({"pear", "Apple", "fig", "banana"}, 8));
    // The first three bytes already differ in all four names, so the key decides the whole order
    // and no tie is involved.
    SetJob("in.dat", "out.dat", 8, {Key(1, 3, 'c', 'a')});
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.dat"), FixedRecords({"Apple", "banana", "fig", "pear"}, 8));
    EXPECT_EQ(Messages, "");
    // The input is read again after the run, because a successful sort must leave it as it was
    // too.
    EXPECT_EQ(ReadFile("in.dat"), FixedRecords({"pear", "Apple", "fig", "banana"}, 8));
}

TEST_F(FixedRun, SecondKeyDecidesOnlyBetweenEqualFirstKeys) {
    /* Key 1: bytes 1-2 ASCII descending; key 2: bytes 3-4 unsigned ascending. */
    auto rec = [](const char *k1, uint16_t k2) {
        // The number is stored low byte first, as the 'u' key reads it: 900 is 0x0384 and becomes
        // the bytes 84 03.
        std::string r(k1, 2);
        r += (char)(k2 & 0xFF);
        r += (char)(k2 >> 8);
        return r;
    };
    WriteFile("in.dat", rec("AA", 5) + rec("BB", 900) + rec("AA", 2) + rec("BB", 1));
    SetJob("in.dat", "out.dat", 4, {Key(1, 2, 'a', 'd'), Key(3, 2, 'u', 'a')});
    ASSERT_EQ(Run(), 0) << Messages;
    // BB comes first because key 1 descends. Within each pair key 2 ascends, 1 before 900 and 2
    // before 5, which is the reverse of the input order in both pairs.
    EXPECT_EQ(ReadFile("out.dat"), rec("BB", 1) + rec("BB", 900) + rec("AA", 2) + rec("AA", 5));
}

TEST_F(FixedRun, EqualKeysComeOutThirdSecondFirst) {
    // Three records of two bytes: 2a, 2b and 1c. The two that share the key 2 come out in reverse,
    // so a fixed run does not keep the input order of ties. Text runs do keep it, so the two must
    // not be expected to agree on this.
    WriteFile("in.dat", "2a2b1c");
    SetJob("in.dat", "out.dat", 2, {Key(1, 1)});
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(ReadFile("out.dat"), "1c2b2a");
}

TEST_F(FixedRun, PartialLastRecordFailsTheRunBeforeAnyOutput) {
    std::string records = FixedRecords({"b", "a"}, 100);
    // Two whole records and a half make 250 bytes, which leaves 50 over when divided by 100.
    WriteFile("in.dat", records + std::string(50, 'z'));
    WriteFile("out.dat", "earlier");
    SetJob("in.dat", "out.dat", 100, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\nFile Size NOT Equally Divisible by Record Length!\n" + Closing);
    EXPECT_EQ(ReadFile("out.dat"), "earlier");
    // The second run starts with no output, to show that the failed run does not create one
    // either.
    std::filesystem::remove(Path("out.dat"));
    EXPECT_EQ(Run(), 1);
    EXPECT_FALSE(Exists("out.dat"));
}

/* Records of every key type, sorted by all five keys; the output must be a
** permutation of the input in the order of the typed values. */
TEST_F(FixedRun, AllFiveTypesAgainstAReferenceOrder) {
    // The rows are written field by field and not as whole structs, since the compiler may put
    // padding between the members. The record is the bare 18 bytes.
    struct Row {
        char Text[3];
        char Ascii;
        int16_t Signed;
        uint32_t Unsigned;
        double Float;
    };
    const int recordLength = 3 + 1 + 2 + 4 + 8;
    // The seed is fixed, and this generator gives the same numbers everywhere, so a failure can be
    // repeated.
    std::mt19937 random(3);
    std::vector<Row> rows(3000);
    std::string input;
    for (Row &r : rows) {
        // The bracket lies between the upper and the lower case letters in ASCII. Folding to upper
        // case puts it after A and B, folding to lower case before a and b, so the data tells the
        // two apart.
        for (char &c : r.Text)
            c = "aAbB["[random() % 5];
        r.Ascii = "xyXY"[random() % 4];
        // The cast to int comes before the subtraction because the generator's result is unsigned
        // and would wrap below zero. The values run from -3 to 3, so the sign matters to the
        // order.
        r.Signed = (int16_t)((int)(random() % 7) - 3);
        // 4000000000 is above the largest signed 32-bit number, so a key read as signed would sort
        // it as negative.
        r.Unsigned = random() % 3 == 0 ? 4000000000u : random() % 3;
        // Quarters from -1 to 1, which a double holds exactly. Few values for each key mean many
        // ties, so the later keys get to decide.
        r.Float = ((int)(random() % 9) - 4) / 4.0;
        input.append(r.Text, 3);
        input += r.Ascii;
        input.append((const char *)&r.Signed, 2);
        input.append((const char *)&r.Unsigned, 4);
        input.append((const char *)&r.Float, 8);
    }
    WriteFile("in.dat", input);
    // Key positions count from 1: the fields start at 1, 4, 5, 7 and 11, and the last one ends at
    // byte 18, the end of the record.
    SetJob("in.dat", "out.dat", recordLength,
           {Key(1, 3, 'c', 'a'), Key(4, 1, 'a', 'd'), Key(5, 2, 'i', 'a'), Key(7, 4, 'u', 'd'),
            Key(11, 8, 'f', 'a')});
    ASSERT_EQ(Run(), 0) << Messages;

    std::string output = ReadFile("out.dat");
    ASSERT_EQ(output.size(), input.size());
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 32) : c; };
    // Turns a record into a tuple whose ordinary ascending order is the order the job asks for.
    // The offsets are the key positions less one, and the two descending keys are negated. The
    // unsigned value is widened to 64 bits first, since negating it in 32 bits would wrap and
    // leave 0 as the smallest.
    auto rank = [&](const char *r) {
        std::string text;
        for (int i = 0; i < 3; i++)
            text += fold(r[i]);
        int16_t s;
        uint32_t u;
        double f;
        // The fields lie at odd places in the string's bytes, so they are copied out and not read
        // through a cast pointer.
        memcpy(&s, r + 4, 2);
        memcpy(&u, r + 6, 4);
        memcpy(&f, r + 10, 8);
        return std::make_tuple(text, -(int)(unsigned char)r[3], s, -(int64_t)u, f);
    };
    // Each record is compared with the one before it. Equal ranks pass, because texts that differ
    // only in case tie on every key.
    for (size_t i = recordLength; i < output.size(); i += recordLength)
        ASSERT_LE(rank(output.data() + i - recordLength), rank(output.data() + i)) << i;
    // The right order alone would not show a lost or doubled record. Sorting both sides as plain
    // bytes compares them as collections, whatever order the engine chose.
    std::vector<std::string> in, out;
    for (size_t i = 0; i < input.size(); i += recordLength) {
        in.push_back(input.substr(i, recordLength));
        out.push_back(output.substr(i, recordLength));
    }
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    EXPECT_EQ(in, out) << "the output holds exactly the input's records";
}

// The sizes in the table fit one rule: the record length plus 32, rounded down to a multiple of
// 16, but at least 1024. So 1007 gives 1039 and then 1024, 1008 gives 1040, and 4299 gives 4331
// and then 4320. Text runs, with length -1, get the minimum.
TEST_F(FixedRun, BufferSizesFollowTheRecordLength) {
    struct Case {
        int RecordLength;
        int64_t BufferSize;
    } cases[] = {{1, 1024},    {999, 1024},  {1000, 1024}, {1007, 1024},
                 {1008, 1040}, {4096, 4128}, {4299, 4320}, {-1, 1024}};
    for (const Case &c : cases) {
        SetJob("missing.dat", "out.dat", c.RecordLength, {Key(1, 1)});
        // The input does not exist, so the run fails and its result is ignored. The buffer size
        // has to be worked out before the input is opened.
        Run();
        EXPECT_EQ(Job.BufferSize, c.BufferSize) << c.RecordLength;
    }
}

TEST_F(FixedRun, AllocatedMemoryTally) {
    std::vector<std::string> records;
    for (int i = 0; i < 2500; i++)
        records.push_back(std::to_string(10000 + i));
    WriteFile("in.dat", FixedRecords(records, 100));
    SetJob("in.dat", "out.dat", 100, {Key(1, 10, 'c', 'a'), Key(11, 2, 'u', 'd')});
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(Outcome.Figures.AllocatedMemory, 62060u);
    // 2500 records are two full groups of 997 and a last one of 506.
    EXPECT_EQ(Job.GroupCount, 3u);

    std::string lines;
    // Five digits and 95 dots make 100 bytes, the same length as the fixed records, so the two
    // tallies differ by the record kind and not by the amount of data. The text run comes to 15000
    // more.
    for (int i = 0; i < 2500; i++)
        lines += std::to_string(10000 + i) + std::string(95, '.') + "\r\n";
    WriteFile("in.txt", lines);
    SetJob("in.txt", "out.txt", -1, {Key(1, 10, 'c', 'a'), Key(11, 2, 'c', 'd')});
    ASSERT_EQ(Run(), 0) << Messages;
    EXPECT_EQ(Outcome.Figures.AllocatedMemory, 77060u);
}

TEST_F(FixedRun, GroupCounts) {
    // A group is full at 997 records. One more opens a second group holding a single record, while
    // 1994 fills two exactly and leaves no empty third.
    for (auto [records, groups, last] :
         {std::tuple{997u, 1u, 997u}, {998u, 2u, 1u}, {2500u, 3u, 506u}, {1994u, 2u, 997u}}) {
        WriteFile("in.dat", std::string(records * 2, 'x'));
        SetJob("in.dat", "out.dat", 2, {Key(1, 2)});
        ASSERT_EQ(Run(), 0) << Messages;
        EXPECT_EQ(Job.GroupCount, groups) << records;
        EXPECT_EQ(Job.LastGroupSize, last) << records;
    }
}

TEST_F(FixedRun, SortComparesStartAfreshInEveryRun) {
    WriteFile("in.dat", FixedRecords({"c", "a", "b", "e", "d"}, 4));
    SetJob("in.dat", "out.dat", 4, {Key(1, 1)});
    ASSERT_EQ(Run(), 0);
    uint64_t first = Outcome.Figures.SortCompares;
    ASSERT_EQ(Run(), 0);
    // The count depends only on the data, so equal figures show that the second run did not go on
    // from the first one's total.
    EXPECT_EQ(Outcome.Figures.SortCompares, first);
    EXPECT_GT(first, 0u);
}

/* ---- Failures: the messages in their order and what stays on disk ------ */

struct FailureCase {
    const char *What;
    std::string Input; /* empty name: no input file is written */
    int RecordLength;
    std::vector<KeySpec> Keys;
    std::string Expected; /* the messages; %in and %out stand for the paths */
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.What;
}

class FixedFailures : public EngineTest, public ::testing::WithParamInterface<FailureCase> {};

// Works on its own copy of the text and replaces until no marker is left. The paths must not
// contain %in or %out themselves, or the search would find the marker again and never end.
std::string Substitute(std::string text, const std::string &in, const std::string &out) {
    for (auto [from, to] : {std::pair{std::string("%in"), in}, {std::string("%out"), out}}) {
        size_t at;
        while ((at = text.find(from)) != std::string::npos)
            text.replace(at, from.size(), to);
    }
    return text;
}

TEST_P(FixedFailures, MessagesAndFiles) {
    const FailureCase &c = GetParam();
    std::string in = Path("in.dat"), out = Path("out.dat");
    // The case is picked by its What text, so that text must not be changed in one place only. The
    // empty-input case also has an empty string, but its file is written, with 0 bytes.
    if (c.What != std::string("input missing"))
        WriteFile("in.dat", c.Input);
    SetJob(in, out, c.RecordLength, {});
    // SetJob was given no keys, so the table's keys go straight into the request. KeyCount follows
    // separately, which lets the table carry counts and keys that a checked job would not have.
    for (size_t k = 0; k < c.Keys.size(); k++)
        Request.Keys[k] = c.Keys[k];
    Request.KeyCount = (int)c.Keys.size();
    /* A failed run leaves an earlier output as it was, and no output where
    ** there was none. */
    WriteFile("out.dat", "earlier output");
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, Substitute(c.Expected, in, out) + Closing);
    EXPECT_EQ(ReadFile("out.dat"), "earlier output");
    std::filesystem::remove(out);
    EXPECT_EQ(Run(), 1);
    // The same text a second time also shows that messages do not pile up from one run to the
    // next.
    EXPECT_EQ(Messages, Substitute(c.Expected, in, out) + Closing);
    EXPECT_FALSE(Exists("out.dat"));
    // Counts every entry in the directory. With the output removed only the input may be left, or
    // nothing where none was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir),
                            std::filesystem::directory_iterator()),
              c.What == std::string("input missing") ? 0 : 1)
        << "no temporary file is left";
    if (c.What != std::string("input missing")) {
        EXPECT_EQ(ReadFile("in.dat"), c.Input) << "the input is never changed";
    }
}

// The overlapping keys stay inside the 10 bytes, but their lengths add up to 12, and it is the sum
// that counts. The key at 9 with length 5 would end at byte 13. In the last case each key fails
// for its own reason: an unknown type, a float of 6 bytes, and position 0 where positions start at
// 1. All three are reported, not just the first.
INSTANTIATE_TEST_SUITE_P(
    Table, FixedFailures,
    ::testing::Values(
        FailureCase{"input missing", "", 10, {Key(1, 1)}, "\n Could NOT Open Input File: %in!\n"},
        FailureCase{
            "empty input", "", 10, {Key(1, 1)}, "\n Only ONE Record in File - No Need to Sort!\n"},
        FailureCase{"one record",
                    "0123456789",
                    10,
                    {Key(1, 1)},
                    "\n Only ONE Record in File - No Need to Sort!\n"},
        FailureCase{"one and a half records",
                    "0123456789abcde",
                    10,
                    {Key(1, 1)},
                    "\nFile Size NOT Equally Divisible by Record Length!\n"},
        FailureCase{"overlapping keys longer than the record",
                    std::string(40, 'k'),
                    10,
                    {Key(1, 6), Key(5, 6)},
                    "\n Total Length of Keys Specified > Record Length!\n"},
        /* Jobs no validation passed, as a damaged parameter file carries them. */
        FailureCase{"record length 0",
                    std::string(40, 'k'),
                    0,
                    {Key(1, 1)},
                    "\n Invalid Record Length: 0!\n"},
        FailureCase{"no keys", std::string(40, 'k'), 10, {}, "\n Invalid Number of Keys: 0!\n"},
        FailureCase{"key beyond the record",
                    std::string(40, 'k'),
                    10,
                    {Key(1, 2), Key(9, 5, 'a', 'a')},
                    "\n Invalid Key Definition in Key 2: Key!\n"},
        FailureCase{"unknown type and bad float length",
                    std::string(40, 'k'),
                    10,
                    {Key(1, 2, 'x', 'a'), Key(3, 6, 'f', 'a'), Key(0, 1)},
                    "\n Invalid Key Definition in Key 1: Key!\n"
                    "\n Invalid Key Definition in Key 2: Key!\n"
                    "\n Invalid Key Definition in Key 3: Key!\n"}));

TEST_F(FixedRun, OutputThatCannotBeOpened) {
    WriteFile("in.dat", FixedRecords({"b", "a"}, 4));
    std::string out = Path("no-such-dir/out.dat");
    SetJob("in.dat", out, 4, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    // The path is echoed just as the job gave it.
    EXPECT_EQ(Messages, "\n Could NOT Open Output File: " + out + "!\n" + Closing);
}

TEST_F(FixedRun, OutputNamingTheInputIsRefusedAndTheInputKept) {
    std::string records = FixedRecords({"b", "a", "c"}, 4);
    WriteFile("in.dat", records);
    // A hard link has a different name with no trace of the original in its path, so comparing
    // names cannot find it. The check must recognize the file itself.
    ASSERT_EQ(link(Path("in.dat").c_str(), Path("hard.dat").c_str()), 0);
    ASSERT_EQ(symlink(Path("in.dat").c_str(), Path("soft.dat").c_str()), 0);
    // The names cover the same path, a relative one, a doubled slash and both links. The relative
    // one names the input only while the test directory is the working directory.
    for (std::string output : {Path("in.dat"), std::string("./in.dat"), Dir.string() + "//in.dat",
                               Path("hard.dat"), Path("soft.dat")}) {
        SetJob(Path("in.dat"), output, 4, {Key(1, 1)});
        EXPECT_EQ(Run(), 1) << output;
        EXPECT_EQ(Messages, "\n Input and Output File Names cannot be the same!\n" + Closing)
            << output;
        EXPECT_EQ(ReadFile("in.dat"), records) << output;
    }
}

TEST_F(FixedRun, AnOutputThatIsNotARegularFileIsRefused) {
    // 100 bytes are ten whole records, so nothing but the output can stop the run.
    WriteFile("in.dat", std::string(100, 'x'));
    SetJob("in.dat", "/dev/full", 10, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Output File is NOT a Regular File: /dev/full!\n" + Closing);
}

/* A file system that has no room for the output: the write fails, the run
** fails, and the earlier output stays whole; whether the output is written
** after the sort (equal keys) or beside it (every key distinct), and however
** many threads write it. */
TEST_F(FixedRun, AFullDiskFailsTheRunAndKeepsTheEarlierOutput) {
    std::string distinct;
    for (int i = 0; i < 30000; i++) {
        char key[16];
        // 30011 is a prime above the record count, so all 30000 keys differ. The output is 3000000
        // bytes.
        snprintf(key, sizeof key, "%09d", (int)((i * 7919u) % 30011u));
        distinct += FixedRecords({key}, 100);
    }
    const struct {
        const char *What;
        std::string Input;
        int RecordLength;
        int Threads;
    } cases[] = {
        {"one key throughout", std::string(100000, 'x'), 10, 0},
        {"every key distinct, one thread", distinct, 100, 1},
        {"every key distinct, four threads", distinct, 100, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.What);
        // Both files are written while the limit is still the normal one, since the limit holds
        // for the whole process and would stop the test's own writes too.
        WriteFile("in.dat", c.Input);
        WriteFile("out.dat", "earlier");
        SetJob("in.dat", "out.dat", c.RecordLength, {Key(1, 9)});
        Request.Threads = c.Threads;
        struct rlimit earlier;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &earlier), 0);
        struct rlimit small = earlier;
        /* Room for less than the output: its reservation fails. */
        small.rlim_cur = 4096;
        // Going over the limit sends SIGXFSZ, which ends the process by default. With the signal
        // ignored the call fails with an error instead, and the engine has to deal with it.
        void (*earlierHandler)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        int result = Run();
        // Put back before the checks and the next case, which need to write files of full size.
        setrlimit(RLIMIT_FSIZE, &earlier);
        signal(SIGXFSZ, earlierHandler);
        EXPECT_EQ(result, 1);
        EXPECT_EQ(Messages, "\n Could NOT Write Output File: out.dat!\n" + Closing);
        EXPECT_EQ(ReadFile("out.dat"), "earlier");
        // Just the input and the earlier output may remain.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir),
                                std::filesystem::directory_iterator()),
                  2)
            << "no temporary file is left";
    }
}

TEST_F(FixedRun, InputThatIsNotARegularFileIsNotOpened) {
    // A directory exists and can even be opened for reading, so the engine has to look at the kind
    // of file. It reports it with the same message as a missing input.
    SetJob(Dir.string(), "out.dat", 10, {Key(1, 1)});
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Could NOT Open Input File: " + Dir.string() + "!\n" + Closing);
    EXPECT_FALSE(Exists("out.dat"));
}

} // namespace
