/*
** The text-line scan: how the bytes of a text file split into records and
** line ends under each delimiter kind. Every engine reads text files through
** these two procedures, so that all of them find the same records, and every
** record is written back with the line end it had.
**
**   kind 0 "both cr/lf": a line ends in CR LF; a CR not followed by LF, or an
**          LF not preceded by a CR, is a delimiter error.
**   kind 1 "cr only":    a line ends in CR, or CR LF; an LF anywhere else,
**          at the line's start too, is data.
**   kind 2 "lf only":    a line ends in LF, or CR LF; a CR anywhere else, at
**          the line's start too, is data (a line of CR bytes alone is a line
**          with content).
**   kind 3 "nul":        a line ends in a NUL byte; CR and LF are data (the
**          shell's --zero-terminated).
**
** A record is every byte of a line that is not empty but its line end, at
** most 512 of them, so the output holds the input's bytes; an empty line
** belongs to no record. The bytes after the last line end form a last record with no line
** end of its own; it is written with the line end of the file's first line.
*/
#ifndef TOVEL_ENGINE_TEXT_LINES_H
#define TOVEL_ENGINE_TEXT_LINES_H

#include "common/limits.h"
#include "engine/run_sort.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

/* How a line ends. */
enum TextLineEnd { LineEndNone = 0, LineEndLf = 1, LineEndCr = 2, LineEndCrLf = 3, LineEndNul = 4 };

/* The kind a scan reads: 1, 2 and 3 as they are, any other value as 0. */
inline int NormalDelimiterKind(int kind) {
    return (kind == DelimiterCrOnly || kind == DelimiterLfOnly || kind == DelimiterNul)
               ? kind
               : DelimiterBothCrLf;
}

/* Longest record of a text file, in bytes. */
constexpr int32_t MaxTextRecord = MaxVariableRecordLength;

/* What one step of the scan found. */
enum TextScanStep {
    TextByteTaken = 0,      /* the byte was taken; no record ended */
    TextLineEnded = 1,      /* a record ended; the byte was taken */
    TextLineEndedAgain = 2, /* a record ended before this byte: pass the same byte again */
    TextDelimiterError = 3, /* kind 0: a CR without its LF, or an LF without its CR */
    TextLineTooLong = 4     /* a record's 513th byte */
};

/* The scan's state across the bytes of one file. */
struct TextLineScan {
    int Kind;            /* delimiter kind 0, 1, 2 or 3 */
    int64_t Offset;      /* offset of the next byte */
    int64_t Start;       /* offset of the first byte of the record in progress */
    int32_t Length;      /* data bytes of the record in progress */
    int PendingCr;       /* the byte before was a CR whose role the next byte decides */
    int FirstEnd;        /* the line end of the file's first line, once seen */
    unsigned char *Data; /* where the record's bytes go (MaxTextRecord + 1), or null */
    int64_t EmptyLines;  /* empty lines passed so far, which are no records */
    int EmptyEnd;        /* the line end of the last of them */
};

/* One record as the scan found it. */
struct TextLine {
    int64_t Start;  /* offset of its first byte */
    int32_t Length; /* its bytes, without the line end */
    int End;        /* its line end; LineEndNone for a last line without one */
};

/* Start a scan of a file from its first byte. A kind other than 1, 2 or 3
** is read as kind 0. data may be null when the record bytes are not wanted. */
void BeginTextLines(TextLineScan *scan, int kind, unsigned char *data);

/* Take byte b of the file, or EOF (once) at its end. On TextLineEnded and
** TextLineEndedAgain, line describes the record that ended and the record's
** bytes are in scan->Data; on TextLineEndedAgain the caller passes the same
** byte again once it has used the record. */
int ScanTextByte(TextLineScan *scan, int b, TextLine *line);

/* The whole line at bytes, when the scan stands between lines (no record in
** progress, no CR pending) and the line is an ordinary one: its record is
** *length bytes from bytes, its line end *end, and the scan goes on *taken
** bytes further (line end included). False when the byte-by-byte steps
** must take the bytes: a CR or an LF
** first, a line too long, a delimiter error, or a line end that the
** available bytes would cut. Gives the records ScanTextByte gives. Inline,
** as it runs once a line on the scan's hottest path. */
inline bool TakeWholeLine(int kind, const unsigned char *bytes, size_t available, int32_t *length,
                          int *end, size_t *taken) {
    if (kind == DelimiterNul) {
        /* Only a NUL ends a line; an empty line takes the byte-by-byte steps. */
        const size_t reach = available < (size_t)MaxTextRecord + 1 ? available : MaxTextRecord + 1;
        const void *hit = available == 0 || bytes[0] == 0 ? nullptr : memchr(bytes, 0, reach);
        if (hit == nullptr)
            return false;
        *length = (int32_t)((const unsigned char *)hit - bytes);
        *end = LineEndNul;
        *taken = (size_t)*length + 1;
        return true;
    }
    if (available == 0 || bytes[0] == '\r' || bytes[0] == '\n')
        return false;
    /* The farthest its line end can stand: after MaxTextRecord bytes, with
    ** the LF of a CR LF one further. */
    const size_t window =
        available < (size_t)MaxTextRecord + 2 ? available : (size_t)MaxTextRecord + 2;
    size_t q;
    if (kind == DelimiterLfOnly) {
        /* A CR inside the line is data; one just before the LF is its line end. */
        const void *hit = memchr(bytes, '\n', window);
        if (hit == nullptr)
            return false;
        q = (size_t)((const unsigned char *)hit - bytes);
        const bool crlf = bytes[q - 1] == '\r';
        *length = (int32_t)q - (crlf ? 1 : 0);
        *end = crlf ? LineEndCrLf : LineEndLf;
        *taken = q + 1;
    } else if (kind == DelimiterCrOnly) {
        /* An LF inside the line is data; the line ends at a CR, or a CR LF. */
        const void *hit = memchr(bytes, '\r', window);
        if (hit == nullptr)
            return false;
        q = (size_t)((const unsigned char *)hit - bytes);
        if (q + 1 >= available)
            return false;
        *length = (int32_t)q;
        *end = bytes[q + 1] == '\n' ? LineEndCrLf : LineEndCr;
        *taken = q + (*end == LineEndCrLf ? 2 : 1);
    } else {
        /* Every CR and LF must stand in a CR LF. */
        q = 0;
        while (q < window && bytes[q] != '\r' && bytes[q] != '\n')
            q++;
        if (q + 1 >= available || bytes[q] != '\r' || bytes[q + 1] != '\n')
            return false;
        *length = (int32_t)q;
        *end = LineEndCrLf;
        *taken = q + 2;
    }
    return *length <= MaxTextRecord;
}

/* The line end that stands in the file right after a record's bytes: after
** are the up to two bytes that follow the record, available of them present
** (fewer at the end of the file). LineEndNone when the file ends there. */
int LineEndAfterRecord(int kind, const unsigned char *after, size_t available);

/* The bytes of a line end and their number (0 to 2). */
const char *LineEndBytes(int end);
inline size_t LineEndLength(int end) {
    return end == LineEndCrLf                                            ? 2
           : (end == LineEndLf || end == LineEndCr || end == LineEndNul) ? 1
                                                                         : 0;
}

#endif
