/*
** The text-line scan, one byte at a time: the one place that knows which
** bytes of a text file are record data and which are line ends.
*/
#include "engine/text_lines.h"

#include "engine/run_sort.h"

#include <cstdio>
#include <cstring>

static const int CR = 0x0D;
static const int LF = 0x0A;

void BeginTextLines(TextLineScan *scan, int kind, unsigned char *data) {
    scan->Kind = NormalDelimiterKind(kind);
    scan->Offset = 0;
    scan->Start = 0;
    scan->Length = 0;
    scan->PendingCr = 0;
    scan->FirstEnd = LineEndNone;
    scan->Data = data;
    scan->EmptyLines = 0;
    scan->EmptyEnd = LineEndNone;
}

/* Take one data byte into the record in progress. */
static int StoreByte(TextLineScan *scan, int b, int64_t at) {
    if (scan->Length == 0)
        scan->Start = at;
    if (scan->Data != nullptr && scan->Length <= MaxTextRecord)
        scan->Data[scan->Length] = (unsigned char)b;
    scan->Length++;
    return scan->Length > MaxTextRecord ? TextLineTooLong : TextByteTaken;
}

/* A line end has been read: it ends the record in progress, if any. */
static int EndLine(TextLineScan *scan, int end, TextLine *line, int ended) {
    if (scan->FirstEnd == LineEndNone)
        scan->FirstEnd = end;
    if (scan->Length == 0) {
        scan->EmptyLines++;
        scan->EmptyEnd = end;
        return TextByteTaken;
    }
    line->Start = scan->Start;
    line->Length = scan->Length;
    line->End = end;
    scan->Length = 0;
    return ended;
}

/* The end of the file: what is left is a last record without a line end. */
static int EndOfFile(TextLineScan *scan, TextLine *line) {
    if (scan->Length == 0)
        return TextByteTaken;
    line->Start = scan->Start;
    line->Length = scan->Length;
    line->End = LineEndNone;
    scan->Length = 0;
    return TextLineEnded;
}

int ScanTextByte(TextLineScan *scan, int b, TextLine *line) {
    if (scan->Kind == DelimiterNul) {
        if (b == EOF)
            return EndOfFile(scan, line);
        const int64_t at = scan->Offset++;
        return b == 0 ? EndLine(scan, LineEndNul, line, TextLineEnded) : StoreByte(scan, b, at);
    }
    if (scan->PendingCr) {
        /* The CR just before this byte: with an LF it is a CR LF line end. */
        scan->PendingCr = 0;
        if (b == LF) {
            scan->Offset++;
            return EndLine(scan, LineEndCrLf, line, TextLineEnded);
        }
        if (scan->Kind == DelimiterBothCrLf)
            return TextDelimiterError;
        if (scan->Kind == DelimiterCrOnly) {
            int step = EndLine(scan, LineEndCr, line, TextLineEndedAgain);
            if (step != TextByteTaken)
                return step; /* this byte is seen again, with the record used */
        } else {
            /* Kind 2: a CR that is not part of a CR LF is data, at a line's
            ** start too: every byte of a line but its line end is written
            ** back, and a line of CR bytes alone is a line with content. */
            int step = StoreByte(scan, CR, scan->Offset - 1);
            if (step != TextByteTaken)
                return step;
        }
    }
    if (b == EOF)
        return EndOfFile(scan, line);

    int64_t at = scan->Offset;
    scan->Offset++;
    if (b == CR) {
        scan->PendingCr = 1;
        return TextByteTaken;
    }
    if (b == LF) {
        if (scan->Kind == DelimiterBothCrLf)
            return TextDelimiterError;
        if (scan->Kind == DelimiterLfOnly)
            return EndLine(scan, LineEndLf, line, TextLineEnded);
        /* Kind 1: an LF that is not part of a CR LF is data, at a line's
        ** start too. */
    }
    return StoreByte(scan, b, at);
}

int LineEndAfterRecord(int kind, const unsigned char *after, size_t available) {
    if (kind == DelimiterNul)
        return available >= 1 && after[0] == 0 ? LineEndNul : LineEndNone;
    if (available >= 1 && after[0] == CR)
        return available >= 2 && after[1] == LF ? LineEndCrLf : LineEndCr;
    if (available >= 1 && after[0] == LF && kind == DelimiterLfOnly)
        return LineEndLf;
    return LineEndNone;
}

const char *LineEndBytes(int end) {
    switch (end) {
    case LineEndLf:
        return "\n";
    case LineEndCr:
        return "\r";
    case LineEndCrLf:
        return "\r\n";
    case LineEndNul:
        return "\0"; /* one byte, as LineEndLength says */
    default:
        return "";
    }
}
