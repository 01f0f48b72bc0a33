/*
** Every byte of a text line comes back: a CR (under "lf only") or an LF
** (under "cr only") that is not part of a line end is record data wherever
** it stands, at a line's start too, and a line of CR bytes alone is a line
** with content. The probe's input b LF CR zz LF CR CR LF y LF (11 bytes) once
** came back as b LF y LF zz LF (7 bytes). Every engine, in memory and past
** its budget, must give the same bytes.
*/
#include "engine_fixture.h"

#include <algorithm>
#include <random>

namespace {

struct EngineCase {
    const char *Name;
    const SortEngine *Engine;
    int Threads;
    uint64_t Budget; /* 0: the default */
};

const EngineCase Engines[] = {{"literal", &LiteralEngine, 0, 0},
                              {"fast on one thread", &FastEngine, 1, 0},
                              {"fast on four threads", &FastEngine, 4, 0},
                              {"budgeted", &BudgetEngine, 4, 0},
                              {"past the budget", &BudgetEngine, 4, (uint64_t)1 << 16}};

struct LineCase {
    const char *Name;
    int Kind;
    std::string Input;
    std::string Output; /* sorted on the first byte, ties in input order */
};

class LineBytes : public EngineTest {
  protected:
    /* Sort in.dat on its first byte with every engine; each output must be
    ** expected. Past the budget the sort must really go to disk. */
    void ExpectEveryEngineGives(int kind, const std::string &expected, bool bigEnough) {
        std::filesystem::create_directories(Path("runs"));
        for (const EngineCase &engine : Engines) {
            if (engine.Budget != 0 && !bigEnough)
                continue;
            SCOPED_TRACE(engine.Name);
            std::filesystem::remove(Path("out.dat"));
            SetJob(Path("in.dat"), Path("out.dat"), VariableRecordLength, {Key(1, 1, 'a', 'a')});
            Request.DelimiterKind = kind;
            Request.Threads = engine.Threads;
            Request.MemoryBudget = engine.Budget;
            Request.TemporaryDirectory = Path("runs");
            ASSERT_EQ(RunWith(*engine.Engine), 0) << Messages;
            if (engine.Budget != 0) {
                EXPECT_EQ(Job.External.Chosen, 1);
            }
            const std::string output = ReadFile("out.dat");
            EXPECT_EQ(output.size(), expected.size());
            EXPECT_TRUE(output == expected) << "outputs differ";
        }
    }
};

TEST_F(LineBytes, LooseLineEndBytesAreWrittenWithTheirLine) {
    const LineCase cases[] = {
        {"the probe's input", DelimiterLfOnly, "b\n\rzz\n\r\r\ny\n", "\rzz\n\r\r\nb\ny\n"},
        {"CR at a line's start", DelimiterLfOnly, "b\n\ra\n", "\ra\nb\n"},
        {"CR bytes alone", DelimiterLfOnly, "b\r\n\r\r\r\na\n", "\r\r\r\na\nb\r\n"},
        {"CR inside and before the CR LF", DelimiterLfOnly, "c\ra\r\r\nb\n", "b\nc\ra\r\r\n"},
        {"a last line of a CR", DelimiterLfOnly, "b\na\n\r", "\r\na\nb\n"},
        {"empty lines stay none", DelimiterLfOnly, "b\n\r\n\na\n", "a\nb\n"},
        {"LF at a line's start", DelimiterCrOnly, "b\r\n\na\rc\r", "\na\rb\r\nc\r"},
        {"LF bytes alone", DelimiterCrOnly, "b\r\n\n\n\ra\r", "\n\n\ra\rb\r\n"},
        {"CR LF lines unchanged", DelimiterBothCrLf, "b\r\na\r\n", "a\r\nb\r\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("in.dat", c.Input);
        ExpectEveryEngineGives(c.Kind, c.Output, false);
    }
}

/* The lines of a file by the delimiter rules: every byte but the line end
** is the record; empty lines are none; a last line without a line end gets
** the line end of the first line. */
struct ModelLine {
    std::string Bytes, End;
};

std::vector<ModelLine> ModelLines(const std::string &file, int kind) {
    std::vector<ModelLine> lines;
    std::string firstEnd;
    size_t start = 0;
    for (size_t i = 0; i < file.size(); i++) {
        std::string end;
        if (kind == DelimiterLfOnly && file[i] == '\n')
            end = i > start && file[i - 1] == '\r' ? "\r\n" : "\n";
        else if (kind == DelimiterCrOnly && file[i] == '\r')
            end = i + 1 < file.size() && file[i + 1] == '\n' ? "\r\n" : "\r";
        if (end.empty())
            continue;
        size_t contentEnd = kind == DelimiterLfOnly ? i + 1 - end.size() : i;
        if (firstEnd.empty())
            firstEnd = end;
        if (contentEnd > start)
            lines.push_back({file.substr(start, contentEnd - start), end});
        start = kind == DelimiterLfOnly ? i + 1 : i + end.size();
        i = start - 1;
    }
    if (start < file.size())
        lines.push_back({file.substr(start), firstEnd});
    return lines;
}

TEST_F(LineBytes, ManyLinesWithLooseBytesKeepEveryByte) {
    std::mt19937 random(29);
    for (int kind : {DelimiterLfOnly, DelimiterCrOnly}) {
        SCOPED_TRACE(kind);
        const char loose = kind == DelimiterLfOnly ? '\r' : '\n';
        const std::string end = kind == DelimiterLfOnly ? "\n" : "\r";
        std::string file;
        while (file.size() < 400000) {
            std::string line;
            const int length = (int)(random() % 12);
            for (int i = 0; i < length; i++)
                line += random() % 4 == 0 ? loose : (char)('a' + random() % 26);
            file += line + (random() % 5 == 0 ? "\r\n" : end);
        }
        WriteFile("in.dat", file);
        std::vector<ModelLine> lines = ModelLines(file, kind);
        std::stable_sort(lines.begin(), lines.end(), [](const ModelLine &a, const ModelLine &b) {
            return (unsigned char)a.Bytes[0] < (unsigned char)b.Bytes[0];
        });
        std::string expected;
        for (const ModelLine &line : lines)
            expected += line.Bytes + line.End;
        ExpectEveryEngineGives(kind, expected, true);
    }
}

} // namespace

/* The longest lines keep their line ends: a line's length and its line end
** are kept side by side, and a length of MaxTextRecord bytes must not spill
** into the line end beside it. */
TEST_F(LineBytes, LongestLinesKeepTheirLineEnds) {
    const std::string longest(MaxTextRecord - 1, 'x');
    const std::string b = "b" + longest, a = "a" + longest, c = "c" + longest;
    const LineCase cases[] = {
        {"lf only, mixed", DelimiterLfOnly, b + "\r\n" + a + "\n" + c,
         a + "\n" + b + "\r\n" + c + "\r\n"},
        {"cr only, mixed", DelimiterCrOnly, b + "\r" + c + "\r\n" + a,
         a + "\r" + b + "\r" + c + "\r\n"},
        {"both cr/lf", DelimiterBothCrLf, c + "\r\n" + a + "\r\n" + b,
         a + "\r\n" + b + "\r\n" + c + "\r\n"},
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("in.dat", c.Input);
        ExpectEveryEngineGives(c.Kind, c.Output, false);
    }
}
