/*
** The fast engine against the literal one: both run the same job on the same
** generated input, and everything a user can see must be identical: the
** result, the messages, the output file byte for byte (or its absence), and the
** statistics report apart from the date and the phase times. The fast engine
** also runs on one thread and on several, which must not change anything.
*/
#include "engine/fast_engine.h"
#include "engine/parallel.h"
#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <regex>

namespace {

/* What one run left behind. */
struct RunResult {
    int Result = -1;
    std::string Errors;
    bool OutputExists = false;
    std::string Output;
    bool ReportExists = false;
    std::string Report;
    uint64_t SortCompares = 0;
    uint64_t MergeCompares = 0;
};

/* The report without what differs from run to run: the date and time of the
** header, and the figures of the phase times. */
std::string MaskTimes(const std::string &report) {
    static const std::regex date("Date - [0-9/]+   Time - [0-9:]+");
    static const std::regex times("(Time:) *[0-9,]+ Clicks");
    std::string masked = std::regex_replace(report, date, "Date - D   Time - T");
    return std::regex_replace(masked, times, "$1 N Clicks");
}

class Differential : public EngineTest {
  protected:
    RunResult RunOn(const SortEngine &engine) {
        std::filesystem::remove(Path("out.dat"));
        std::filesystem::remove(Path("SortStat.txt"));
        RunResult r;
        r.Result = RunWith(engine);
        r.Errors = Messages;
        r.OutputExists = Exists("out.dat");
        if (r.OutputExists)
            r.Output = ReadFile("out.dat");
        r.ReportExists = Exists("SortStat.txt");
        if (r.ReportExists)
            r.Report = MaskTimes(ReadFile("SortStat.txt"));
        r.SortCompares = Outcome.Figures.SortCompares;
        r.MergeCompares = Outcome.Figures.MergeCompares;
        return r;
    }

    /* Run the staged job on the literal engine, then on the fast one with
    ** one thread and with four; every run must leave the same. Returns the
    ** literal run. */
    RunResult ExpectSameRuns(const std::string &what) {
        Request.Threads = 0;
        RunResult literal = RunOn(LiteralEngine);
        for (int threads : {1, 4}) {
            Request.Threads = threads;
            RunResult fast = RunOn(FastEngine);
            SCOPED_TRACE(what + ", fast engine on " + std::to_string(threads) + " threads");
            EXPECT_EQ(fast.Result, literal.Result);
            EXPECT_EQ(fast.Errors, literal.Errors);
            EXPECT_EQ(fast.OutputExists, literal.OutputExists);
            EXPECT_EQ(fast.SortCompares, literal.SortCompares);
            EXPECT_EQ(fast.MergeCompares, literal.MergeCompares);
            EXPECT_EQ(fast.ReportExists, literal.ReportExists);
            EXPECT_EQ(fast.Report, literal.Report);
            /* Not EXPECT_EQ on the whole text: say where the first difference is. */
            EXPECT_EQ(fast.Output.size(), literal.Output.size());
            auto diff = std::mismatch(fast.Output.begin(), fast.Output.end(),
                                      literal.Output.begin(), literal.Output.end());
            EXPECT_TRUE(diff.first == fast.Output.end() && diff.second == literal.Output.end())
                << "outputs differ from byte " << (diff.first - fast.Output.begin());
        }
        Request.Threads = 0;
        return literal;
    }
};

/* How the records of a generated input are arranged. */
enum Arrangement {
    Random,
    InOrder,
    Reversed,
    AllEqual,
    FewKeys,
    Skewed,    /* half the records one key, a quarter one of forty, the rest their own */
    Padded,    /* distinct numbers with leading zeros in random order: every key opens "000" */
    OrganPipe, /* numbers with leading zeros that rise to the middle and fall after it */
    Sawtooth   /* falling runs of 3 to 60 numbers, some with equal neighbours */
};

/* The number the key of record i holds under the numbered arrangements. */
std::vector<uint32_t> KeyNumbers(Arrangement arrange, int records, std::mt19937 &random) {
    std::vector<uint32_t> numbers((size_t)records);
    if (arrange == Padded) {
        for (int i = 0; i < records; i++)
            numbers[i] = (uint32_t)((uint64_t)i * 9999991 / records);
        std::shuffle(numbers.begin(), numbers.end(), random);
    } else if (arrange == OrganPipe) {
        for (int i = 0; i < records; i++)
            numbers[i] = i < records / 2 ? 2 * i : 2 * (records - 1 - i) + 1;
    } else {
        int at = 0;
        for (uint32_t run = 0; at < records; run++) {
            const int length = 3 + (int)(run * 7 % 58);
            for (int j = 0; j < length && at < records; j++, at++)
                numbers[at] = run * 100 + (uint32_t)(length - 1 - j) / (run % 3 == 0 ? 2 : 1);
        }
    }
    return numbers;
}

struct FixedCase {
    const char *Name;
    int RecordLength;
    std::vector<KeySpec> Keys;
    int Records;
    Arrangement Arrange;
};

/* Records of random bytes; the key fields of FewKeys records take one of
** three values, those of AllEqual records one value, those of Skewed records
** runs of equal keys of very different lengths. Printable bytes for
** text keys, any byte for the others. */
std::string MakeFixedInput(const FixedCase &c, uint32_t seed) {
    std::mt19937 random(seed);
    std::string all;
    all.reserve((size_t)c.RecordLength * c.Records);
    std::vector<uint32_t> numbers;
    if (c.Arrange == Padded || c.Arrange == OrganPipe || c.Arrange == Sawtooth)
        numbers = KeyNumbers(c.Arrange, c.Records, random);
    std::vector<std::string> choices;
    std::vector<std::string> many;
    for (int v = 0; v < 43; v++) {
        std::string record;
        for (int b = 0; b < c.RecordLength; b++)
            record += (char)(' ' + (random() % 95));
        (v < 3 ? choices : many).push_back(record);
    }
    for (int i = 0; i < c.Records; i++) {
        std::string record;
        for (int b = 0; b < c.RecordLength; b++)
            record += (char)(' ' + (random() % 95));
        for (const KeySpec &key : c.Keys) {
            const std::string *source = nullptr;
            if (c.Arrange == AllEqual)
                source = &choices[0];
            else if (c.Arrange == FewKeys)
                source = &choices[random() % 3];
            else if (c.Arrange == Skewed && i % 2 == 0)
                source = &choices[0];
            else if (c.Arrange == Skewed && i % 4 == 1)
                source = &many[random() % many.size()];
            if (!numbers.empty()) {
                char digits[32];
                snprintf(digits, sizeof digits, "%0*u", key.Length, numbers[i]);
                record.replace((size_t)key.Position - 1, (size_t)key.Length, digits);
                continue;
            }
            for (int b = key.Position - 1; b < key.Position - 1 + key.Length; b++) {
                if (source != nullptr)
                    record[b] = (*source)[b];
                else if (key.Type != 'c' && key.Type != 'a')
                    record[b] = (char)(random() % 256);
            }
        }
        all += record;
    }
    return all;
}

/* The records of a sorted output in the opposite order. */
std::string ReverseRecords(const std::string &records, size_t length) {
    std::string reversed;
    for (size_t at = records.size(); at >= length; at -= length)
        reversed.append(records, at - length, length);
    return reversed;
}

void PrintTo(const FixedCase &c, std::ostream *out) {
    *out << c.Name;
}

class FixedDifferential : public Differential, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedDifferential, FastEngineLeavesWhatTheLiteralOneLeaves) {
    const FixedCase &c = GetParam();
    std::string input = MakeFixedInput(c, 11);
    if (c.Arrange == InOrder || c.Arrange == Reversed) {
        /* The literal engine's own output is the input in key order. */
        WriteFile("in.dat", input);
        SetJob(Path("in.dat"), Path("out.dat"), c.RecordLength, {}, 0);
        for (size_t k = 0; k < c.Keys.size(); k++)
            Request.Keys[k] = c.Keys[k];
        Request.KeyCount = (int)c.Keys.size();
        ASSERT_EQ(RunWith(LiteralEngine), 0) << Messages;
        input = ReadFile("out.dat");
        if (c.Arrange == Reversed)
            input = ReverseRecords(input, (size_t)c.RecordLength);
    }
    WriteFile("in.dat", input);
    SetJob(Path("in.dat"), Path("out.dat"), c.RecordLength, {}, 1);
    for (size_t k = 0; k < c.Keys.size(); k++)
        Request.Keys[k] = c.Keys[k];
    Request.KeyCount = (int)c.Keys.size();
    RunResult literal = ExpectSameRuns(c.Name);
    EXPECT_EQ(literal.Result, 0) << literal.Errors;
    EXPECT_EQ(literal.Output.size(), (input.size() / c.RecordLength) * c.RecordLength);
}

const KeySpec Text10 = {1, 10, 'c', 'a'};

INSTANTIATE_TEST_SUITE_P(
    Inputs, FixedDifferential,
    ::testing::Values(
        FixedCase{"random text keys, many groups", 100, {Text10}, 25000, Random},
        FixedCase{"random text keys over many output blocks", 500, {Text10}, 24000, Random},
        FixedCase{"text keys in order", 100, {Text10}, 6000, InOrder},
        FixedCase{"text keys reversed", 100, {Text10}, 6000, Reversed},
        FixedCase{"all keys equal", 20, {Text10}, 5000, AllEqual},
        FixedCase{"three keys over many groups", 16, {{3, 2, 'a', 'd'}}, 30000, FewKeys},
        FixedCase{"two records", 12, {Text10}, 2, Random},
        FixedCase{"one full group", 12, {Text10}, 997, FewKeys},
        /* One run of equal keys longer than many groups beside short ones:
        ** the long and the short runs are placed in different ways. */
        FixedCase{"one long run of equal keys among short ones", 20, {Text10}, 40000, Skewed},
        FixedCase{
            "ascii keys, one long run among short ones", 20, {{1, 10, 'a', 'a'}}, 40000, Skewed},
        FixedCase{"a wide key, one long run among short ones",
                  30,
                  {{1, 8, 'a', 'a'}, {9, 12, 'c', 'a'}},
                  30000,
                  Skewed},
        FixedCase{"a last group of one record", 12, {Text10}, 998, Random},
        FixedCase{"many groups, last of one", 12, {{1, 2, 'c', 'd'}}, 4 * 997 + 1, FewKeys},
        FixedCase{"every type and sequence",
                  40,
                  {
                      {1, 3, 'c', 'd'},
                      {4, 2, 'u', 'a'},
                      {6, 4, 'i', 'd'},
                      {10, 4, 'f', 'a'},
                      {14, 8, 'f', 'd'},
                      {22, 2, 'i', 'a'},
                  },
                  12000,
                  Random},
        FixedCase{"integer and float keys, few values",
                  24,
                  {{1, 2, 'u', 'd'}, {3, 8, 'f', 'a'}, {11, 4, 'i', 'a'}},
                  9000,
                  FewKeys},
        FixedCase{"a one-byte key", 8, {{5, 1, 'a', 'a'}}, 20000, Random},
        FixedCase{"a key wider than eight bytes, equal in its first eight",
                  30,
                  {{1, 8, 'a', 'a'}, {9, 12, 'c', 'a'}},
                  8000,
                  FewKeys},
        FixedCase{"a wide key in order", 30, {{2, 20, 'a', 'd'}}, 3000, InOrder},
        FixedCase{"numbers with leading zeros", 100, {Text10}, 25000, Padded},
        FixedCase{"organ pipe", 20, {Text10}, 20000, OrganPipe},
        FixedCase{"organ pipe, descending", 20, {{1, 10, 'a', 'd'}}, 9000, OrganPipe},
        FixedCase{"falling runs", 16, {Text10}, 12000, Sawtooth},
        FixedCase{"falling runs, descending", 16, {{1, 10, 'a', 'd'}}, 6000, Sawtooth},
        /* ASCII keys in ascending order are ranked where they lie in the
        ** records, without a table of keys; keys that are not one stretch
        ** of the record still go through the table. */
        FixedCase{"ascii keys in the records", 100, {{1, 10, 'a', 'a'}}, 25000, Random},
        FixedCase{"ascii numbers with leading zeros", 100, {{1, 10, 'a', 'a'}}, 25000, Padded},
        FixedCase{"ascii organ pipe", 20, {{1, 10, 'a', 'a'}}, 20000, OrganPipe},
        FixedCase{"all ascii keys equal", 20, {{5, 10, 'a', 'a'}}, 5000, AllEqual},
        FixedCase{"an ascii key that ends the record", 100, {{91, 10, 'a', 'a'}}, 20000, Padded},
        FixedCase{"ascii keys side by side",
                  30,
                  {{3, 4, 'a', 'a'}, {7, 6, 'a', 'a'}, {13, 1, 'u', 'a'}},
                  12000,
                  FewKeys},
        FixedCase{"ascii keys apart", 30, {{1, 4, 'a', 'a'}, {9, 4, 'a', 'a'}}, 12000, FewKeys},
        FixedCase{"ascii keys side by side, out of record order",
                  30,
                  {{7, 6, 'a', 'a'}, {3, 4, 'a', 'a'}},
                  12000,
                  FewKeys}),
    [](const ::testing::TestParamInfo<FixedCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* A key wider than eight bytes whose first eight bytes are all equal: only
** the rest decides, which the ranks must see. */
TEST_F(Differential, WideKeysDecidedPastTheirEighthByte) {
    std::mt19937 random(3);
    std::string input;
    for (int i = 0; i < 3000; i++) {
        std::string record = "SAMEPREF";
        record += (char)('a' + random() % 3);
        record += (char)('a' + random() % 2);
        record += "........";
        input += record;
    }
    WriteFile("in.dat", input);
    SetJob(Path("in.dat"), Path("out.dat"), 18, {Key(1, 10, 'a', 'a')}, 1);
    RunResult literal = ExpectSameRuns("wide keys");
    ASSERT_EQ(literal.Result, 0);
    /* And the order is the keys' order. */
    for (size_t at = 18; at < literal.Output.size(); at += 18)
        ASSERT_LE(literal.Output.compare(at - 18, 10, literal.Output, at, 10), 0) << at;
}

/* An input that cannot be mapped (an odd file system): the fast engine reads
** it the literal way, ASCII keys that it would rank in the map included, and
** leaves what the literal engine leaves. */
TEST_F(Differential, AnInputWithoutAMapGivesTheSameRun) {
    const InputMapsRefused refused(true);
    FixedCase ascii{"ascii keys", 30, {{3, 4, 'a', 'a'}, {7, 6, 'a', 'a'}}, 6000, FewKeys};
    WriteFile("in.dat", MakeFixedInput(ascii, 4));
    SetJob(Path("in.dat"), Path("out.dat"), 30, {Key(3, 4, 'a'), Key(7, 6, 'a')}, 1);
    EXPECT_EQ(ExpectSameRuns("ascii keys, no map").Result, 0);
    SetJob(Path("in.dat"), Path("out.dat"), 30, {Key(2, 5, 'c', 'd')}, 1);
    EXPECT_EQ(ExpectSameRuns("character keys, no map").Result, 0);
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += std::to_string((i * 7919) % 3001) + (i % 2 ? "\r\n" : "\n");
    WriteFile("in.txt", lines);
    Request.DelimiterKind = 2;
    /* out.dat: the name whose output the runs compare. */
    SetJob(Path("in.txt"), Path("out.dat"), VariableRecordLength, {Key(1, 3, 'c')}, 1);
    RunResult literal = ExpectSameRuns("text lines, no map");
    EXPECT_EQ(literal.Result, 0);
    EXPECT_EQ(literal.Output.size(), lines.size());
}

struct TextCase {
    const char *Name;
    int Kind; /* the delimiter kind in force */
    const char *LineEnd;
    std::vector<KeySpec> Keys;
    int Lines;
    int Distinct;              /* 0: random keys; else the number of key values */
    bool Unterminated = false; /* the last line has no line end */
};

/* "mix": every line ends in one of the line ends of its kind, at random. */
std::string LineEndFor(const TextCase &c, std::mt19937 &random) {
    if (std::string(c.LineEnd) != "mix")
        return c.LineEnd;
    if (c.Kind == 1)
        return random() % 2 ? "\r" : "\r\n";
    if (c.Kind == 2)
        return random() % 2 ? "\n" : "\r\n";
    return "\r\n";
}

void PrintTo(const TextCase &c, std::ostream *out) {
    *out << c.Name;
}

class TextDifferential : public Differential, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextDifferential, FastEngineLeavesWhatTheLiteralOneLeaves) {
    const TextCase &c = GetParam();
    std::mt19937 random(7);
    std::string input;
    for (int i = 0; i < c.Lines; i++) {
        std::string line;
        int length = 1 + (int)(random() % 60);
        if (c.Distinct > 0)
            line = std::string(1, (char)('A' + random() % c.Distinct)) + "x";
        while ((int)line.size() < length)
            line += (char)('!' + random() % 94);
        std::string end = LineEndFor(c, random);
        input += line;
        if (c.Unterminated && i == c.Lines - 1)
            break;
        input += end;
        if (random() % 50 == 0)
            input += end; /* an empty line, which is no record */
    }
    WriteFile("in.dat", input);
    Request.DelimiterKind = c.Kind;
    SetJob(Path("in.dat"), Path("out.dat"), VariableRecordLength, {}, 1);
    for (size_t k = 0; k < c.Keys.size(); k++)
        Request.Keys[k] = c.Keys[k];
    Request.KeyCount = (int)c.Keys.size();
    RunResult literal = ExpectSameRuns(c.Name);
    EXPECT_EQ(literal.Result, 0) << literal.Errors;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, TextDifferential,
    ::testing::Values(
        TextCase{"cr lf lines", 0, "\r\n", {{1, 10, 'c', 'a'}}, 12000, 0},
        TextCase{"cr lines", 1, "\r", {{2, 3, 'a', 'd'}}, 5000, 0},
        TextCase{"lf lines", 2, "\n", {{1, 1, 'c', 'a'}}, 8000, 4},
        TextCase{
            "cr lf lines read as lf", 2, "\r\n", {{1, 2, 'c', 'd'}, {3, 5, 'a', 'a'}}, 6000, 3},
        TextCase{"two lines", 0, "\r\n", {{1, 4, 'c', 'a'}}, 2, 0},
        TextCase{"one key value", 2, "\n", {{1, 1, 'a', 'a'}}, 3000, 1},
        TextCase{"mixed line ends, last unterminated", 2, "mix", {{1, 3, 'c', 'a'}}, 7000, 5, true},
        TextCase{"cr and cr lf, last unterminated", 1, "mix", {{2, 2, 'a', 'd'}}, 4000, 0, true},
        TextCase{"cr lf, last unterminated", 0, "\r\n", {{1, 5, 'c', 'd'}}, 3000, 0, true},
        /* More than one stretch of the output's places, each cut into
        ** several blocks; written beside the sort and after it. */
        TextCase{"lines over many output blocks", 2, "mix", {{1, 10, 'c', 'a'}}, 140000, 0, true},
        TextCase{"few keys over many output blocks", 2, "\n", {{1, 1, 'a', 'a'}}, 140000, 5}),
    [](const ::testing::TestParamInfo<TextCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* Text of words and loose CR and LF bytes in every order: empty lines, a CR
** or LF inside a line, CR CR LF, lines of exactly 512 bytes and, where asked,
** longer ones. Both engines must find the same records, or the same error. */
struct SoupCase {
    const char *Name;
    int Kind;
    uint32_t Seed;
    bool TooLong;  /* now and then a line of 513 bytes or more */
    bool CrLfOnly; /* every line end a CR LF, now and then a loose CR or LF */
};

void PrintTo(const SoupCase &c, std::ostream *out) {
    *out << c.Name;
}

std::string MakeSoup(const SoupCase &c) {
    std::mt19937 random(c.Seed);
    static const char *const Ends[] = {"\r", "\n", "\r\n", "\r\r\n", "\n\r", "\r\n\r\n"};
    std::string text;
    for (int i = 0; i < 25000; i++) {
        const unsigned pick = random() % 1000;
        size_t length = 1 + random() % 40;
        if (pick < 4)
            length = 510 + random() % 3; /* 510 to 512: the longest that is a record */
        else if (pick < 6 && c.TooLong)
            length = 513 + random() % 5;
        /* A CR LF ends a line under every kind: a line of 510 to 512 bytes
        ** between two stays one record. */
        if (pick < 4)
            text += "\r\n";
        for (size_t j = 0; j < length; j++)
            text += (char)('A' + random() % 26);
        if (pick < 4) {
            text += "\r\n";
        } else if (c.CrLfOnly) {
            text += pick == 999 ? "\r" : pick == 998 ? "\n" : "\r\n";
        } else {
            text += Ends[random() % 6];
            if (random() % 8 == 0)
                text += Ends[random() % 6];
        }
    }
    return text;
}

class SoupDifferential : public Differential, public ::testing::WithParamInterface<SoupCase> {};

TEST_P(SoupDifferential, FastEngineFindsTheLiteralOnesRecords) {
    const SoupCase &c = GetParam();
    WriteFile("in.dat", MakeSoup(c));
    Request.DelimiterKind = c.Kind;
    SetJob(Path("in.dat"), Path("out.dat"), VariableRecordLength, {Key(1, 6, 'c', 'a')}, 1);
    RunResult literal = ExpectSameRuns(c.Name);
    /* Under "both cr/lf" a loose CR or LF is an error, and so is a line too long. */
    const int expected = (c.Kind == 0 || c.TooLong) ? 1 : 0;
    EXPECT_EQ(literal.Result, expected) << literal.Errors;
}

INSTANTIATE_TEST_SUITE_P(
    Soups, SoupDifferential,
    ::testing::Values(SoupCase{"cr only", 1, 1, false, false},
                      SoupCase{"lf only", 2, 2, false, false},
                      SoupCase{"cr only, lines too long", 1, 3, true, false},
                      SoupCase{"lf only, lines too long", 2, 4, true, false},
                      SoupCase{"cr lf, loose bytes", 0, 5, false, false},
                      SoupCase{"cr lf, now and then a loose cr or lf", 0, 6, false, true},
                      SoupCase{"cr lf lines read as cr only", 1, 7, false, true},
                      SoupCase{"cr lf lines read as lf only", 2, 8, false, true}),
    [](const ::testing::TestParamInfo<SoupCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

/* Every way a run fails must fail alike: the same messages, the same files
** left on disk, the same report, interactive and batch. */
struct FailureCase {
    const char *Name;
    std::string Input; /* written as in.dat unless the case names no file */
    bool NoInput;
    int RecordLength;
    std::vector<KeySpec> Keys;
    int Kind;
};

void PrintTo(const FailureCase &c, std::ostream *out) {
    *out << c.Name;
}

class FailureDifferential : public Differential,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureDifferential, FastEngineFailsAsTheLiteralOneFails) {
    const FailureCase &c = GetParam();
    if (!c.NoInput)
        WriteFile("in.dat", c.Input);
    Request.DelimiterKind = c.Kind;
    for (bool batch : {false, true}) {
        Request.Batch = batch;
        SetJob(Path("in.dat"), Path("out.dat"), c.RecordLength, {}, 1);
        for (size_t k = 0; k < c.Keys.size(); k++)
            Request.Keys[k] = c.Keys[k];
        Request.KeyCount = (int)c.Keys.size();
        RunResult literal = ExpectSameRuns(std::string(c.Name) + (batch ? " (batch)" : ""));
        EXPECT_EQ(literal.Result, 1);
        EXPECT_NE(literal.Errors.find(Closing), std::string::npos);
    }
}

/* Many lines of text with the given line end and, at the given places
** (in lines), the given bad pieces in place of a line. */
std::string ManyLines(const std::string &end, int lines,
                      std::vector<std::pair<int, std::string>> bad = {}) {
    std::string text;
    for (int i = 0; i < lines; i++) {
        bool replaced = false;
        for (const auto &piece : bad)
            if (piece.first == i) {
                text += piece.second;
                replaced = true;
            }
        if (!replaced)
            text += "line " + std::to_string((i * 7919) % lines) + " of many" + end;
    }
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureDifferential,
    ::testing::Values(
        FailureCase{"no input file", "", true, 10, {{1, 2, 'c', 'a'}}, 0},
        FailureCase{"empty input", "", false, 10, {{1, 2, 'c', 'a'}}, 0},
        FailureCase{"one record", "0123456789", false, 10, {{1, 2, 'c', 'a'}}, 0},
        FailureCase{"overlapping keys too long",
                    FixedRecords({"b", "a", "c"}, 10),
                    false,
                    10,
                    {{1, 6, 'c', 'a'}, {5, 6, 'c', 'a'}},
                    0},
        FailureCase{
            "a damaged key", FixedRecords({"b", "a"}, 10), false, 10, {{1, 3, 'f', 'a'}}, 0},
        FailureCase{"cr without lf", "b\r\na\rc\r\n", false, -1, {{1, 1, 'c', 'a'}}, 0},
        FailureCase{"a line too long",
                    std::string(513, 'x') + "\n" + "a\n",
                    false,
                    -1,
                    {{1, 1, 'c', 'a'}},
                    2},
        FailureCase{"a key past the longest line",
                    "abc\ndef\n",
                    false,
                    -1,
                    {{4, 1, 'c', 'a'}, {1, 12, 'a', 'd'}},
                    2},
        FailureCase{"one line", "abc\n", false, -1, {{1, 1, 'c', 'a'}}, 2},
        /* Errors deep in a long file, which the scan reads in stretches: the
        ** first error in the file decides. */
        FailureCase{"a long line deep in the file",
                    ManyLines("\n", 20000, {{9000, std::string(600, 'x') + "\n"}}),
                    false,
                    -1,
                    {{1, 4, 'c', 'a'}},
                    2},
        FailureCase{"a cr without lf before a long line",
                    ManyLines("\r\n", 20000,
                              {{4000, "bad\rline\r\n"}, {15000, std::string(520, 'y') + "\r\n"}}),
                    false,
                    -1,
                    {{1, 4, 'c', 'a'}},
                    0},
        FailureCase{
            "a long line before an lf without cr",
            ManyLines("\r\n", 20000, {{3000, std::string(520, 'z') + "\r\n"}, {12000, "bad\n"}}),
            false,
            -1,
            {{1, 4, 'c', 'a'}},
            0},
        FailureCase{"a key past the longest of many lines",
                    ManyLines("\r", 20000),
                    false,
                    -1,
                    {{30, 2, 'c', 'a'}},
                    1}),
    [](const ::testing::TestParamInfo<FailureCase> &info) {
        std::string name = info.param.Name;
        for (char &ch : name)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return name;
    });

} // namespace

namespace {

/* A run whose job holds a sequence error (as the quicksort sets it on
** inconsistent comparisons) fails the same way on both engines, after
** writing the group lines. */
TEST_F(Differential, ASequenceErrorFailsBothAlike) {
    WriteFile("in.dat", FixedRecords({"c", "a", "b", "d"}, 10));
    SetJob(Path("in.dat"), Path("out.dat"), 10, {Key(1, 1)}, 1);
    Request.Batch = true;
    Job.SequenceError = 1;
    RunResult literal = ExpectSameRuns("sequence error");
    Job.SequenceError = 0;
    EXPECT_EQ(literal.Result, 1);
    EXPECT_NE(literal.Errors.find("Sequence Error"), std::string::npos);
    EXPECT_NE(literal.Report.find(" Lo Branch ="), std::string::npos);
}

} // namespace

namespace {

/* Floats a unit in the last place apart, negative and near zero, where the
** rounded reciprocals of the old rule made neighbours equal, so that they
** came out in input order: both engines must give the exact numeric order,
** in both sequences and both lengths. */
template <typename Float> std::vector<Float> CloseFloats(Float from, int count) {
    std::vector<Float> values;
    for (Float v = from; (int)values.size() < count;
         v = std::nextafter(v, std::numeric_limits<Float>::infinity()))
        values.push_back(v);
    return values;
}

template <typename Float>
void CheckCloseFloats(Differential &test, SortRequest &request,
                      const std::function<RunResult(const std::string &)> &runs) {
    std::vector<Float> values = CloseFloats<Float>((Float)-1.9999, 3000);
    std::vector<Float> tiny =
        CloseFloats<Float>(-std::numeric_limits<Float>::denorm_min() * 1500, 3000);
    values.insert(values.end(), tiny.begin(), tiny.end());
    std::shuffle(values.begin(), values.end(), std::mt19937(13));
    std::string input;
    for (Float v : values)
        input.append((const char *)&v, sizeof v);
    test.WriteFile("in.dat", input);
    for (char sequence : {'a', 'd'}) {
        SCOPED_TRACE(std::string(sizeof(Float) == 4 ? "float " : "double ") + sequence);
        request.InputPath = test.Path("in.dat");
        request.OutputPath = test.Path("out.dat");
        request.RecordLength = (int32_t)sizeof(Float);
        request.KeyCount = 1;
        request.Keys[0] = KeySpec{1, (int32_t)sizeof(Float), 'f', sequence};
        RunResult literal = runs("close floats");
        ASSERT_EQ(literal.Result, 0) << literal.Errors;
        ASSERT_EQ(literal.Output.size(), input.size());
        for (size_t i = sizeof(Float); i < literal.Output.size(); i += sizeof(Float)) {
            Float a, b;
            memcpy(&a, literal.Output.data() + i - sizeof(Float), sizeof a);
            memcpy(&b, literal.Output.data() + i, sizeof b);
            if (sequence == 'a')
                ASSERT_LT(a, b) << "record " << i / sizeof(Float);
            else
                ASSERT_GT(a, b) << "record " << i / sizeof(Float);
        }
    }
}

class FloatDifferential : public Differential {
  public:
    using Differential::ExpectSameRuns;
};

TEST_F(FloatDifferential, CloseFloatsSortInExactOrder) {
    auto runs = [this](const std::string &what) { return ExpectSameRuns(what); };
    CheckCloseFloats<float>(*this, Request, runs);
    CheckCloseFloats<double>(*this, Request, runs);
}

} // namespace
