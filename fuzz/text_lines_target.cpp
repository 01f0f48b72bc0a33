/*
** Fuzz target: the text-line scan. The input's first byte chooses the
** delimiter kind (its value mod 3), the rest is a text file. The scan must
** find exactly the records and line ends of a plain model of the rules, hand
** over each record's bytes as they stand in the file, and agree with the line
** end that the output phase reads after a record. Some small well-formed
** files are also sorted by a whole variable-length run: the output must be the records,
** each with its own line end (a last one without one gets the first line's),
** in the stable order of their first bytes.
*/
#include "fuzz/fuzz_target.h"

#include "engine/run_sort.h"
#include "engine/text_lines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

const size_t FuzzMaxInputSize = 4096;

std::vector<std::string> FuzzSeeds(void) {
    std::string longLine(512, 'q');
    return {std::string("\0b\r\na\r\n", 7),
            std::string("\0b\r\n\r\na", 7),
            std::string("\0b\ra\nc\r\n", 8),
            "\1b\ra\r\nc\n\r",
            "\1\n\nx\ny\rz",
            "\2b\na\r\nc",
            "\2\r\r\nz\rz\r\r\nq\r",
            "\2" + longLine + "\n" + longLine + "x\n",
            std::string("\0", 1) + longLine + "\r\nab\r",
            "\2\xff\xfe\n\x01\x02\r\n\n"};
}

namespace {

struct ModelLine {
    int64_t Start;
    int32_t Length;
    int End;
};

/* The rules, read straight off the whole file: where lines end (a line's
** record is every byte before its line end), and the first error. Returns the
** scan's result: 0, TextDelimiterError or TextLineTooLong. */
int ModelScan(int kind, const std::string &file, std::vector<ModelLine> &lines, int &firstEnd) {
    lines.clear();
    firstEnd = LineEndNone;
    const int64_t n = (int64_t)file.size();
    int64_t lineStart = 0;
    for (int64_t i = 0; i <= n; i++) {
        int end = LineEndNone;
        int64_t endLength = 0;
        bool atEnd = i == n;
        if (!atEnd) {
            char c = file[(size_t)i], next = i + 1 < n ? file[(size_t)i + 1] : '\0';
            bool crlf = c == '\r' && i + 1 < n && next == '\n';
            if (kind == 0) {
                if (c == '\n')
                    return TextDelimiterError;
                if (c == '\r' && !crlf)
                    return TextDelimiterError;
                if (crlf)
                    end = LineEndCrLf, endLength = 2;
            } else if (kind == 1) {
                if (c == '\r')
                    end = crlf ? LineEndCrLf : LineEndCr, endLength = crlf ? 2 : 1;
            } else {
                if (crlf)
                    end = LineEndCrLf, endLength = 2;
                else if (c == '\n')
                    end = LineEndLf, endLength = 1;
            }
            if (end == LineEndNone)
                continue;
        }
        /* A line from lineStart to i: all of it is the record. */
        int64_t first = lineStart;
        if (!atEnd && firstEnd == LineEndNone)
            firstEnd = end;
        if (i - first > MaxTextRecord)
            return TextLineTooLong;
        if (i > first)
            lines.push_back({first, (int32_t)(i - first), end});
        if (atEnd)
            break;
        lineStart = i + endLength;
        i += endLength - 1;
    }
    return 0;
}

/* A kind-0 file may hold both errors; the scan reports the one it meets first. */
bool TooLongComesFirst(const std::string &file) {
    int64_t length = 0;
    for (size_t i = 0; i < file.size(); i++) {
        char c = file[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= file.size() || file[i + 1] != '\n')))
            return false;
        if (c == '\r') {
            length = 0;
            i++;
            continue;
        }
        if (++length > MaxTextRecord)
            return true;
    }
    return false;
}

void RunWholeSort(int kind, const std::string &file, const std::vector<ModelLine> &lines,
                  int firstEnd) {
    FuzzEmptyScratch();
    FuzzWriteFile("in.txt", file.data(), file.size());
    SortRequest request;
    request.DelimiterKind = kind;
    request.InputPath = "in.txt";
    request.OutputPath = "out.txt";
    request.RecordLength = VariableRecordLength;
    request.KeyCount = 1;
    for (KeySpec &key : request.Keys)
        key = KeySpec{0, 0, ' ', ' '};
    request.Keys[0] = KeySpec{1, 1, 'a', 'a'};
    SortOutcome outcome = RunSort(request);
    int result = outcome.Status == SortStatus::Sorted ? 0 : 1;
    if (lines.size() < 2) {
        FUZZ_CHECK(result == 1 && !FuzzFileExists("out.txt"), "fewer than two records fail");
        return;
    }
    FUZZ_CHECK(result == 0, outcome.Messages.c_str());
    std::vector<ModelLine> order = lines;
    std::stable_sort(order.begin(), order.end(), [&](const ModelLine &a, const ModelLine &b) {
        return (unsigned char)file[(size_t)a.Start] < (unsigned char)file[(size_t)b.Start];
    });
    std::string expected;
    for (const ModelLine &line : order) {
        expected += file.substr((size_t)line.Start, (size_t)line.Length);
        expected += LineEndBytes(line.End == LineEndNone ? firstEnd : line.End);
    }
    FUZZ_CHECK(FuzzReadFile("out.txt") == expected, "every line sorted with its own line end");
    FUZZ_CHECK(FuzzReadFile("in.txt") == file, "the input is never changed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const int kind = data[0] % 3;
    const std::string file((const char *)data + 1, size - 1);

    std::vector<ModelLine> expected;
    int expectedFirstEnd;
    int expectedResult = ModelScan(kind, file, expected, expectedFirstEnd);
    if (kind == 0 && expectedResult == TextDelimiterError && TooLongComesFirst(file))
        expectedResult = TextLineTooLong;

    unsigned char record[MaxTextRecord + 1];
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    std::vector<ModelLine> found;
    int result = 0;
    for (size_t i = 0; i <= file.size() && result == 0; i++) {
        int b = i < file.size() ? (unsigned char)file[i] : EOF;
        TextLine line;
        int step;
        while ((step = ScanTextByte(&scan, b, &line)) == TextLineEnded ||
               step == TextLineEndedAgain) {
            FUZZ_CHECK(line.Start >= 0 && line.Length >= 1 && line.Length <= MaxTextRecord &&
                           line.Start + line.Length <= (int64_t)file.size(),
                       "a record lies inside the file");
            FUZZ_CHECK(memcmp(record, file.data() + line.Start, (size_t)line.Length) == 0,
                       "the record's bytes are the file's");
            size_t after = (size_t)(line.Start + line.Length);
            size_t available = std::min<size_t>(2, file.size() - after);
            FUZZ_CHECK(LineEndAfterRecord(kind, (const unsigned char *)file.data() + after,
                                          available) == line.End,
                       "the output phase finds the same line end");
            found.push_back({line.Start, line.Length, line.End});
            if (step == TextLineEnded)
                break;
        }
        if (step == TextDelimiterError || step == TextLineTooLong)
            result = step;
    }
    FUZZ_CHECK(result == expectedResult, "the scan's result");
    if (result != 0)
        return 0;
    FUZZ_CHECK(found.size() == expected.size(), "the number of records");
    for (size_t i = 0; i < found.size(); i++)
        FUZZ_CHECK(found[i].Start == expected[i].Start && found[i].Length == expected[i].Length &&
                       found[i].End == expected[i].End,
                   "a record's place, length and line end");
    FUZZ_CHECK(scan.FirstEnd == expectedFirstEnd, "the first line's end");

    /* A whole run costs a file written to disk and synced: one small input
    ** in eight, chosen by its bytes so that a replay does the same. */
    unsigned sum = 0;
    for (size_t i = 0; i < size; i++)
        sum += data[i];
    if (file.size() <= 256 && sum % 8 == 0)
        RunWholeSort(kind, file, expected, expectedFirstEnd);
    return 0;
}
