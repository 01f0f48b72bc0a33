/*
** The cut of text into stretches: each stretch, scanned by itself, gives the
** records that one scan of the whole text gives there, under every delimiter
** kind, for texts full of loose CR and LF bytes; cuts fall only just after a
** line end that starts a scan afresh; and the whole-line step of the stretch
** scan finds what the byte-by-byte steps find.
*/
#include "engine/line_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Found {
    std::vector<TextLine> Lines;
    std::vector<std::string> Bytes;
    LineCutResult Result = LineCutResult::Done;
};

bool operator==(const TextLine &a, const TextLine &b) {
    return a.Start == b.Start && a.Length == b.Length && a.End == b.End;
}

/* The reference: every byte through ScanTextByte, then EOF. */
Found ScanWhole(const std::string &text, int kind) {
    unsigned char record[LineRecordBufferBytes] = {};
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    Found found;
    auto ended = [&](const TextLine &line, const unsigned char *bytes) {
        found.Lines.push_back(line);
        found.Bytes.emplace_back((const char *)bytes, (size_t)line.Length);
    };
    for (size_t i = 0; i <= text.size() && found.Result == LineCutResult::Done; i++)
        found.Result = FeedLineByte(scan, i < text.size() ? (unsigned char)text[i] : EOF, ended);
    return found;
}

/* The text cut into stretches of about minBytes, each scanned afresh. */
Found ScanCut(const std::string &text, int kind, uint64_t minBytes, bool wantBytes,
              int *stretchCount) {
    const unsigned char *data = (const unsigned char *)text.data();
    uint64_t cuts[65];
    const int n = CutStretches(data, text.size(), kind, minBytes, 64, cuts);
    *stretchCount = n;
    Found found;
    for (int c = 0; c < n && found.Result == LineCutResult::Done; c++) {
        EXPECT_TRUE(cuts[c] == 0 || FreshAfter(data, cuts[c] - 1, kind)) << "cut at " << cuts[c];
        EXPECT_TRUE(cuts[c] < cuts[c + 1] || text.empty()) << "empty stretch at " << cuts[c];
        unsigned char record[LineRecordBufferBytes] = {};
        TextLineScan scan;
        BeginTextLines(&scan, kind, record);
        scan.Offset = (int64_t)cuts[c];
        auto ended = [&](const TextLine &line, const unsigned char *bytes) {
            found.Lines.push_back(line);
            found.Bytes.emplace_back((const char *)bytes, (size_t)line.Length);
            /* Zeros past a record's bytes, for the keys that read beyond it. */
            for (int z = 0; wantBytes && z < 8; z++)
                EXPECT_EQ(bytes[line.Length + z], 0);
        };
        found.Result =
            ScanLineStretch(scan, data, cuts[c], cuts[c + 1], c == n - 1, ended, wantBytes);
    }
    EXPECT_EQ(cuts[n], text.size());
    return found;
}

/* A text of lines of random lengths whose bytes are often CR or LF. */
std::string RandomText(unsigned seed, size_t size, int looseEvery) {
    std::string text;
    unsigned state = seed;
    auto next = [&] { return state = state * 1103515245u + 12345u, (state >> 16) & 0x7fff; };
    while (text.size() < size) {
        const unsigned length = next() % 90;
        for (unsigned i = 0; i < length; i++) {
            const unsigned r = next();
            text += r % looseEvery == 0 ? (r & 1 ? '\r' : '\n') : (char)('a' + r % 26);
        }
        text += next() % 3 == 0 ? "\n" : "\r\n";
    }
    return text;
}

struct CutCase {
    const char *Name;
    std::string Text;
};

TEST(LineCut, EveryStretchScannedAloneGivesTheWholeScansRecords) {
    std::string longLine(600, 'x');
    const CutCase cases[] = {
        {"crlf lines", RandomText(1, 40000, 1000000)},
        {"lf and crlf lines", RandomText(2, 40000, 1000000)},
        {"loose bytes", RandomText(3, 40000, 7)},
        {"mostly line ends", RandomText(4, 20000, 2)},
        {"no final line end", RandomText(5, 20000, 11) + "tail"},
        {"a line too long",
         RandomText(6, 20000, 1000000) + longLine + "\r\n" + RandomText(7, 9000, 9)},
        {"one line", "only\r\n"},
        {"nothing", ""},
    };
    for (const CutCase &c : cases) {
        for (int kind : {DelimiterBothCrLf, DelimiterCrOnly, DelimiterLfOnly}) {
            for (uint64_t minBytes : {(uint64_t)64, (uint64_t)1000, (uint64_t)1 << 20}) {
                SCOPED_TRACE(testing::Message()
                             << c.Name << ", kind " << kind << ", stretches of " << minBytes);
                const Found whole = ScanWhole(c.Text, kind);
                int stretches = 0;
                for (bool wantBytes : {true, false}) {
                    const Found cut = ScanCut(c.Text, kind, minBytes, wantBytes, &stretches);
                    EXPECT_TRUE(cut.Result == whole.Result);
                    if (whole.Result != LineCutResult::Done)
                        continue; /* the records after the error are not compared */
                    ASSERT_EQ(cut.Lines.size(), whole.Lines.size());
                    for (size_t i = 0; i < whole.Lines.size(); i++) {
                        ASSERT_TRUE(cut.Lines[i] == whole.Lines[i]) << "record " << i;
                        ASSERT_EQ(cut.Bytes[i], whole.Bytes[i]) << "record " << i;
                    }
                }
                if (minBytes == 64 && c.Text.size() > 10000) {
                    EXPECT_GT(stretches, 1); /* the case does cut */
                }
            }
        }
    }
}

/* A scan starts afresh after an LF only where the kind says so, and the cut
** finds no point where there is none. */
TEST(LineCut, CutsFallAfterFreshLineEndsOnly) {
    struct FreshCase {
        const char *Bytes;
        int Kind;
        uint64_t LfAt;
        bool Fresh;
    };
    const FreshCase cases[] = {
        {"ab\nc", DelimiterLfOnly, 2, true},     {"ab\nc", DelimiterBothCrLf, 2, false},
        {"ab\r\nc", DelimiterBothCrLf, 3, true}, {"ab\r\nc", DelimiterCrOnly, 3, true},
        {"ab\nc", DelimiterCrOnly, 2, false},    {"\nc", DelimiterCrOnly, 0, false},
    };
    for (const FreshCase &c : cases) {
        EXPECT_EQ(FreshAfter((const unsigned char *)c.Bytes, c.LfAt, c.Kind), c.Fresh)
            << c.Bytes << " kind " << c.Kind;
    }

    /* Lines of "lf only" with no fresh point under "both cr/lf": one stretch. */
    std::string lfOnly;
    for (int i = 0; i < 2000; i++)
        lfOnly += "line\n";
    uint64_t cuts[65];
    EXPECT_EQ(CutStretches((const unsigned char *)lfOnly.data(), lfOnly.size(), DelimiterBothCrLf,
                           64, 64, cuts),
              1);
    EXPECT_EQ(CutStretches((const unsigned char *)lfOnly.data(), lfOnly.size(), DelimiterLfOnly, 64,
                           64, cuts),
              64);
    for (int c = 1; c < 64; c++)
        EXPECT_EQ(lfOnly[cuts[c] - 1], '\n');
}

} // namespace
