/*
** Variable-length records: text files whose records are lines ended by CR,
** LF or CR LF, as the delimiter kind in force says. The input is read byte by
** byte, twice: pass 0 counts the records and finds the longest, pass 1 notes
** where each record lies and how long it is, and builds its key.
**
** A record runs from its first byte that is not a line end up to the
** delimiter that ends it. A CR or LF that stands inside a record without
** being its delimiter is part of the record's data, so that the output copies
** every byte of the line from its place in the file; with the "lf only" kind
** a CR directly before the LF belongs to the line end (CR LF lines).
*/
#include "engine/key_encoding.h"
#include "engine/sort_job.h"

#include <cstdio>
#include <cstring>

static const int CR = 0x0D;
static const int LF = 0x0A;

/* Delimiter kinds other than 1 and 2 work as kind 0, both CR and LF. */
static int ScanKind(void) {
    return (ActiveDelimiterKind == DelimitCrOnly || ActiveDelimiterKind == DelimitLfOnly)
               ? ActiveDelimiterKind
               : DelimitBothCrLf;
}

/* Store one byte of the record in progress; the byte stands at ScanOffset. */
static void StoreRecordByte(int b) {
    if (Job.CurrentLength == 0)
        Job.RecordStart = Job.ScanOffset;
    Job.RecordBuffer[Job.CurrentLength++] = (unsigned char)b;
}

void EncodeVariableKey(void) {
    int32_t next = 0;
    for (int k = 0; k < Job.KeyCount; k++) {
        const KeySpec &key = Job.Keys[k];
        /* Bytes past the record's end read the zeroed rest of the buffer. */
        EncodeTextField(Job.RecordBuffer + (key.Position - 1), key.Length, key.Type, key.Sequence,
                        Job.KeyBuffer + next);
        next += key.Length;
    }
    /* The suffix that breaks ties in input order: the record's number, most
    ** significant byte first, never complemented. It orders exactly as the
    ** record's offset would and cannot wrap, whatever the file's size. */
    uint32_t number = (uint32_t)Job.KeyIndex;
    unsigned char *suffix = Job.KeyBuffer + Job.KeyWidth - VariableKeySuffix;
    suffix[0] = (unsigned char)(number >> 24);
    suffix[1] = (unsigned char)(number >> 16);
    suffix[2] = (unsigned char)(number >> 8);
    suffix[3] = (unsigned char)number;
    memcpy(Job.KeyTable + (size_t)Job.KeyIndex * (size_t)Job.KeyWidth, Job.KeyBuffer,
           (size_t)Job.KeyWidth);
    Job.KeyIndex++;
}

void EndVariableRecord(int pass) {
    if (pass == 1) {
        /* Pass 1 stores at most the records that pass 0 counted. */
        if ((uint32_t)Job.KeyIndex < Job.RecordCount) {
            Job.RecordOffsets[Job.KeyIndex] = Job.RecordStart;
            Job.RecordLengths[Job.KeyIndex] = Job.CurrentLength;
            EncodeVariableKey();
        }
    } else if (Job.CurrentLength > Job.LongestRecord) {
        Job.LongestRecord = Job.CurrentLength;
    }
    Job.ScanRecordCount++;
    memset(Job.RecordBuffer, 0, (size_t)Job.CurrentLength + 8);
    Job.CurrentLength = 0;
}

int ScanVariableRecords(int pass) {
    const int kind = ScanKind();
    const int delimiter = (kind == DelimitLfOnly) ? LF : CR;
    FILE *in = Job.InputFile;

    memset(Job.RecordBuffer, 0, VariableZeroedPrefix);
    Job.ScanRecordCount = 0;
    Job.CurrentLength = 0;
    Job.ScanOffset = 0;
    Job.KeyIndex = 0;
    Job.RecordStart = 0;
    Job.PendingCarriageReturn = 0;
    int result = 0;

    int b = getc(in);
    while (b != EOF) {
        if (b == delimiter) {
            if (kind == DelimitBothCrLf) {
                int c = getc(in);
                if (c != LF)
                    result = 1;
                if (Job.CurrentLength > 0)
                    EndVariableRecord(pass);
                Job.ScanOffset++; /* the CR; the LF is counted below */
            } else {
                /* With "lf only", a CR held back before the LF is the CR of
                ** a CR LF line end. */
                Job.PendingCarriageReturn = 0;
                if (Job.CurrentLength > 0)
                    EndVariableRecord(pass);
            }
        } else if (b == CR || b == LF) {
            /* A line-end byte that is not this kind's delimiter: skipped
            ** before a record's first byte, record data inside it. */
            if (Job.CurrentLength > 0) {
                if (kind == DelimitLfOnly) {
                    /* Hold the CR back until the next byte shows whether it
                    ** begins the line end. */
                    if (Job.PendingCarriageReturn)
                        StoreRecordByte(CR);
                    Job.PendingCarriageReturn = 1;
                } else {
                    StoreRecordByte(b);
                }
            }
        } else {
            if (Job.PendingCarriageReturn) {
                Job.PendingCarriageReturn = 0;
                StoreRecordByte(CR);
            }
            StoreRecordByte(b);
        }

        if (Job.CurrentLength > MaxVariableRecord)
            result = 2;
        Job.ScanOffset++;
        if (result != 0)
            return result;
        b = getc(in);
    }
    return result;
}
