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
    scan->Kind = (kind == DelimiterCrOnly || kind == DelimiterLfOnly) ? kind : DelimiterBothCrLf;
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

bool TakeWholeLine(int kind, const unsigned char *bytes, size_t available, int32_t *length,
                   int *end, size_t *taken) {
    if (available == 0 || bytes[0] == CR || bytes[0] == LF)
        return false;
    /* The farthest its line end can stand: after MaxTextRecord bytes, with
    ** the LF of a CR LF one further. */
    const size_t window =
        available < (size_t)MaxTextRecord + 2 ? available : (size_t)MaxTextRecord + 2;
    size_t q;
    if (kind == DelimiterLfOnly) {
        /* A CR inside the line is data; one just before the LF is its line end. */
        const void *hit = memchr(bytes, LF, window);
        if (hit == nullptr)
            return false;
        q = (size_t)((const unsigned char *)hit - bytes);
        const bool crlf = bytes[q - 1] == CR;
        *length = (int32_t)q - (crlf ? 1 : 0);
        *end = crlf ? LineEndCrLf : LineEndLf;
        *taken = q + 1;
    } else if (kind == DelimiterCrOnly) {
        /* An LF inside the line is data; the line ends at a CR, or a CR LF. */
        const void *hit = memchr(bytes, CR, window);
        if (hit == nullptr)
            return false;
        q = (size_t)((const unsigned char *)hit - bytes);
        if (q + 1 >= available)
            return false;
        *length = (int32_t)q;
        *end = bytes[q + 1] == LF ? LineEndCrLf : LineEndCr;
        *taken = q + (*end == LineEndCrLf ? 2 : 1);
    } else {
        /* Every CR and LF must stand in a CR LF. */
        q = 0;
        while (q < window && bytes[q] != CR && bytes[q] != LF)
            q++;
        if (q + 1 >= available || bytes[q] != CR || bytes[q + 1] != LF)
            return false;
        *length = (int32_t)q;
        *end = LineEndCrLf;
        *taken = q + 2;
    }
    return *length <= MaxTextRecord;
}

int LineEndAfterRecord(int kind, const unsigned char *after, size_t available) {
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
    default:
        return "";
    }
}

size_t LineEndLength(int end) {
    return end == LineEndCrLf ? 2 : (end == LineEndLf || end == LineEndCr) ? 1 : 0;
}
