/*
** Cutting a text file's bytes into stretches that threads scan on their own,
** and the scan of one stretch. A stretch begins just after a line end at
** which the scan's state is that of a fresh start, so each one, scanned by
** itself, gives exactly the records that a scan of the whole file gives
** there. Where a line's content ends is decided by text_lines.cpp alone
** (ScanTextByte, TakeWholeLine); this module only applies those steps, so
** that every engine that scans text in stretches finds the same records.
*/
#ifndef TOVEL_ENGINE_LINE_CUT_H
#define TOVEL_ENGINE_LINE_CUT_H

#include "engine/run_sort.h"
#include "engine/text_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

/* Bytes of the record buffer a scan in stretches stores its records in: a
** record, and zeros past it for the keys that read beyond a short one. */
constexpr size_t LineRecordBufferBytes = 1024;

/* After the LF at q a scan starts afresh: under "lf only" after any LF,
** under the other kinds after a CR LF (the CR in the same bytes). */
inline bool FreshAfter(const unsigned char *data, uint64_t q, int kind) {
    return kind == DelimiterLfOnly || (q > 0 && data[q - 1] == '\r');
}

/* The byte at q ends a line after which a scan starts afresh: an LF as
** FreshAfter says, or under kind 3 a NUL. */
inline bool FreshLineEndAt(const unsigned char *data, uint64_t q, int kind) {
    return kind == DelimiterNul ? data[q] == 0 : data[q] == '\n' && FreshAfter(data, q, kind);
}

/* Cut the size bytes at data into at most maxStretches stretches of about
** minBytes or more, at points where a scan starts afresh: stretch i is
** [cuts[i], cuts[i + 1]) (cuts holds maxStretches + 1 entries). The cut
** depends on the bytes alone, never on the number of threads. Returns the
** number of stretches, at least 1. */
int CutStretches(const unsigned char *data, uint64_t size, int kind, uint64_t minBytes,
                 int maxStretches, uint64_t *cuts);

/* How the scan of a stretch ended. */
enum class LineCutResult {
    Done,           /* every byte taken */
    DelimiterError, /* kind 0: a CR without its LF, or an LF without its CR */
    LineTooLong     /* a record longer than MaxTextRecord bytes */
};

/* Feed one byte (or EOF) to the scan; every record that ends is handed to
** ended(line, bytes), and the record's bytes are zeroed afterwards. */
template <typename Ended>
inline LineCutResult FeedLineByte(TextLineScan &scan, int b, Ended &ended) {
    TextLine line;
    int step;
    while ((step = ScanTextByte(&scan, b, &line)) == TextLineEndedAgain) {
        ended(line, (const unsigned char *)scan.Data);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    }
    if (step == TextLineEnded) {
        ended(line, (const unsigned char *)scan.Data);
        memset(scan.Data, 0, (size_t)line.Length + 8);
    } else if (step == TextDelimiterError) {
        return LineCutResult::DelimiterError;
    } else if (step == TextLineTooLong) {
        return LineCutResult::LineTooLong;
    }
    return LineCutResult::Done;
}

/* Scan [begin, end) of data with scan (whose Offset is the file offset of
** data[begin] and whose Data is a LineRecordBufferBytes buffer), then EOF
** when eof. Between lines a whole ordinary line is taken in one step. Every
** record is handed to ended(line, bytes): with wantBytes, bytes are the
** record's in scan.Data with zeros after them, as the keys read past a short
** record; without, they may be the record's place in data. */
template <typename Ended>
LineCutResult ScanLineStretch(TextLineScan &scan, const unsigned char *data, uint64_t begin,
                              uint64_t end, bool eof, Ended &ended, bool wantBytes) {
    uint64_t p = begin;
    while (p < end) {
        if (scan.Length == 0 && !scan.PendingCr) {
            TextLine line;
            size_t taken;
            if (TakeWholeLine(scan.Kind, data + p, (size_t)(end - p), &line.Length, &line.End,
                              &taken)) {
                line.Start = scan.Offset;
                if (scan.FirstEnd == LineEndNone)
                    scan.FirstEnd = line.End;
                if (wantBytes) {
                    memcpy(scan.Data, data + p, (size_t)line.Length);
                    ended(line, (const unsigned char *)scan.Data);
                    memset(scan.Data, 0, (size_t)line.Length + 8);
                } else {
                    ended(line, data + p);
                }
                p += taken;
                scan.Offset += (int64_t)taken;
                continue;
            }
        }
        LineCutResult result = FeedLineByte(scan, data[p], ended);
        if (result != LineCutResult::Done)
            return result;
        p++;
    }
    return eof ? FeedLineByte(scan, EOF, ended) : LineCutResult::Done;
}

#endif
