/*
** Fuzz target: the whole-line step of the text-line scan. The input's first
** byte chooses the delimiter kind (its value mod 3) and, in its upper bits,
** where the bytes are cut into pieces; the rest is a text file. A scan that
** takes whole lines at once (TakeWholeLine) wherever it stands between lines,
** piece by piece as the sort past the memory budget reads a file, must find
** exactly the records, their bytes and line ends, the first line end and the
** first error of the scan that takes one byte at a time.
*/
#include "fuzz/fuzz_target.h"

#include "engine/text_lines.h"

#include <cstdio>
#include <cstring>

const size_t FuzzMaxInputSize = 4096;

std::vector<std::string> FuzzSeeds(void) {
    std::string longLine(512, 'q');
    return {std::string("\0b\r\na\r\n", 7),
            std::string("\x40"
                        "b\r\n\r\na",
                        7),
            "\1b\ra\r\nc\n\r",
            "\x41\n\nx\ny\rz\r",
            "\2b\na\r\nc",
            "\x82\r\r\nz\rz\r\r\nq\r",
            "\2" + longLine + "\n" + longLine + "x\n",
            "\1" + longLine + "\r" + longLine + "\r\n",
            std::string("\0", 1) + longLine + "\r\nab\r"};
}

namespace {

struct Found {
    std::string Records; /* each record's length, line end and bytes, one after another */
    int Result = 0;      /* 0, or the first error's step */
    int FirstEnd = LineEndNone;
};

void Keep(Found &found, const TextLine &line, const unsigned char *bytes) {
    char head[32];
    snprintf(head, sizeof head, "[%d %d %lld]", (int)line.Length, line.End, (long long)line.Start);
    found.Records += head;
    found.Records.append((const char *)bytes, (size_t)line.Length);
}

/* One byte, or EOF, through the shared step; false at an error. */
bool Step(Found &found, TextLineScan &scan, int b) {
    TextLine line;
    int step;
    while ((step = ScanTextByte(&scan, b, &line)) == TextLineEndedAgain) {
        Keep(found, line, scan.Data);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    }
    if (step == TextLineEnded) {
        Keep(found, line, scan.Data);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    } else if (step == TextDelimiterError || step == TextLineTooLong) {
        found.Result = step;
        return false;
    }
    return true;
}

Found ByteByByte(int kind, const unsigned char *data, size_t size) {
    Found found;
    unsigned char record[1024] = {0};
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    for (size_t p = 0; p < size; p++)
        if (!Step(found, scan, data[p]))
            return found;
    Step(found, scan, EOF);
    found.FirstEnd = scan.FirstEnd;
    return found;
}

/* Pieces of piece bytes; the scan goes on across them. */
Found WholeLines(int kind, const unsigned char *data, size_t size, size_t piece) {
    Found found;
    unsigned char record[1024] = {0};
    TextLineScan scan;
    BeginTextLines(&scan, kind, record);
    for (size_t from = 0; from < size; from += piece) {
        const size_t end = from + piece < size ? from + piece : size;
        size_t p = from;
        while (p < end) {
            TextLine line;
            size_t taken;
            if (scan.Length == 0 && !scan.PendingCr &&
                TakeWholeLine(scan.Kind, data + p, end - p, &line.Length, &line.End, &taken)) {
                FUZZ_CHECK(taken > 0 && taken <= end - p, "a whole line within its piece");
                line.Start = scan.Offset;
                if (scan.FirstEnd == LineEndNone)
                    scan.FirstEnd = line.End;
                Keep(found, line, data + p);
                p += taken;
                scan.Offset += (int64_t)taken;
                continue;
            }
            if (!Step(found, scan, data[p]))
                return found;
            p++;
        }
    }
    Step(found, scan, EOF);
    found.FirstEnd = scan.FirstEnd;
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const int kind = data[0] % 3;
    const size_t pieces[4] = {size, 1, 7, 600};
    const size_t piece = pieces[(data[0] >> 6) & 3];
    const Found bytewise = ByteByByte(kind, data + 1, size - 1);
    const Found whole = WholeLines(kind, data + 1, size - 1, piece);
    FUZZ_CHECK(whole.Result == bytewise.Result, "the same first error");
    FUZZ_CHECK(whole.Records == bytewise.Records, "the same records, bytes and line ends");
    if (bytewise.Result == 0)
        FUZZ_CHECK(whole.FirstEnd == bytewise.FirstEnd, "the same first line end");
    return 0;
}
