/*
** ValidateSortParameters and its field access. The checks run in a fixed
** order and keep going after a problem, so that one validation reports as
** much as it can; only a few points end it early (the error flag after the
** names and after the record length, and the length of ErrorText after the
** keys' positions, lengths, types and sequences).
*/
#include "app/validation.h"

#include "common/error_text.h"
#include "common/limits.h"
#include "common/messages.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/regular_file.h"
#include "params/sort_parameter_record.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

/* ---- Field access ------------------------------------------------------- */

unsigned ReadFieldNumber(const char *text) {
    while (*text == ' ')
        text++;
    unsigned value = 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        unsigned digit = (unsigned)(*text - '0');
        /* A number that does not fit stays at the largest value instead of
        ** wrapping round to a small one that might look valid. */
        if (value > (UINT_MAX - digit) / 10)
            value = UINT_MAX;
        else
            value = value * 10 + digit;
    }
    return value;
}

static void CutInto(const std::string &source, char *text, int limit) {
    if (limit < 0)
        limit = 0;
    size_t length = source.size() < (size_t)limit ? source.size() : (size_t)limit;
    memcpy(text, source.data(), length);
    text[length] = '\0';
}

void TableFields::FieldText(SortField field, char *text, int limit) {
    CutInto(Text(field), text, limit);
}

unsigned TableFields::FieldNumber(SortField field) {
    return ReadFieldNumber(Text(field).c_str());
}

bool TableFields::FieldTicked(SortField field) {
    return ticked.count(field) != 0;
}

void TableFields::SetFieldText(SortField field, const char *text) {
    texts[field] = text;
}

void TableFields::SetFieldNumber(SortField field, unsigned value) {
    texts[field] = std::to_string(value);
}

std::string TableFields::Text(SortField field) const {
    auto found = texts.find(field);
    return found == texts.end() ? std::string() : found->second;
}

void TableFields::Tick(SortField field, bool on) {
    if (on)
        ticked.insert(field);
    else
        ticked.erase(field);
}

/* ---- The validation ----------------------------------------------------- */

/* Longest text read from a number or letter field (NameFieldLimit for a name). */
static const int ShortFieldLimit = 9;
/* ErrorText lengths beyond which the validation stops reporting. */
static const size_t KeyMessagesStop = 670;
static const size_t SequenceMessagesStop = 512;

/* One validation: the state it reads the fields into and reports to, the
** fields, its error flag (set by every message except the plain line feeds
** that separate the groups of messages) and the key titles as the messages
** name them. */
struct Check {
    AppState &State;
    FieldAccess &Fields;
    int ErrorFlag;
    char Titles[MaxKeys][KeyTitleSize + 1];
};

static void Message(Check &c, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void Message(Check &c, const char *format, ...) {
    char text[ErrorTextSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    AppendErrorPlain(c.State.ErrorText, text);
    c.ErrorFlag = 1;
}

/* Append a message that takes nothing. */
static void MessageText(Check &c, const char *text) {
    AppendErrorPlain(c.State.ErrorText, text);
    c.ErrorFlag = 1;
}

/* The title of key k as the messages name it, always terminated. */
static const char *KeyTitle(Check &c, int k) {
    CopyText(c.Titles[k], sizeof c.Titles[k], c.State.StagingRecord.KeyTitles[k], KeyTitleSize);
    return c.Titles[k];
}

static bool AllDigits(const char *text) {
    for (; *text != '\0'; text++)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

static void Lower(char *text) {
    for (; *text != '\0'; text++)
        *text = (char)tolower((unsigned char)*text);
}

/* A field's number as the 32-bit fields of CurrentParameters hold it. */
static int32_t StoredNumber(unsigned value) {
    return value > (unsigned)INT32_MAX ? INT32_MAX : (int32_t)value;
}

const char *PathFileName(const char *path) {
    const char *slash = strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool InsertIdentifier(const char *identifier, const char *path, char *made, size_t size) {
    const char *dot = strrchr(PathFileName(path), '.');
    if (dot == nullptr)
        return false;
    snprintf(made, size, "%.*s%s%s", (int)(dot - path), path, identifier, dot);
    return true;
}

bool MakeDefaultOutputName(const char *identifier, const char *input, char *made, size_t size) {
    const char *dot = strchr(PathFileName(input), '.');
    if (dot == nullptr || strchr(dot + 1, '.') != nullptr)
        return false;
    return InsertIdentifier(identifier, input, made, size);
}

/* The name "-" where the shell lets it stand for a standard stream. */
static bool StreamName(const Check &c, const char *path) {
    return c.State.StreamNamesAllowed && strcmp(path, "-") == 0;
}

/* The dot rules look at the file name; the length rule at the whole path. */
static void ReadNames(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    if (c.State.InputBrowsed != 1) {
        char text[NameFieldLimit + 1];
        c.Fields.FieldText(InputFileField, text, NameFieldLimit);
        CopyText(p.InputPath, sizeof p.InputPath, text, sizeof text);
        if ((strchr(PathFileName(p.InputPath), '.') == nullptr || strlen(p.InputPath) < 4) &&
            !StreamName(c, p.InputPath))
            MessageText(c, SuspiciousInputNameText);
    }
    char text[NameFieldLimit + 1];
    c.Fields.FieldText(OutputFileField, text, NameFieldLimit);
    CopyText(p.OutputPath, sizeof p.OutputPath, text, sizeof text);
    const char *dot = strchr(PathFileName(p.OutputPath), '.');
    if ((dot == nullptr || strchr(dot + 1, '.') != nullptr) && !StreamName(c, p.OutputPath))
        MessageText(c, SuspiciousOutputNameText);
}

/* An output path equal to the input path would overwrite the input: the
** output gets the identifier before the input's extension instead. */
static void ApplySameNameRule(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    if (strcmp(p.InputPath, p.OutputPath) != 0)
        return;
    char made[PathBufferSize + OutputNameIdentifierSize + 1];
    if (!InsertIdentifier(c.State.OutputNameIdentifier, p.InputPath, made, sizeof made))
        return;
    /* A name that no longer fits is cut here and refused by the path-length
    ** check that follows. */
    CopyText(p.OutputPath, sizeof p.OutputPath, made, sizeof made);
    c.Fields.SetFieldText(OutputFileField, p.OutputPath);
}

static int ReadRecordLengthIn(Check &c) {
    static const char Variable[] = "variable";
    ParameterSet &p = c.State.CurrentParameters;
    int saved = c.ErrorFlag;
    c.ErrorFlag = 0;
    char t[ShortFieldLimit + 1];
    c.Fields.FieldText(RecordLengthField, t, ShortFieldLimit);
    Lower(t);
    size_t n = strlen(t);
    if (AllDigits(t)) {
        c.State.VariableRecords = 0;
        p.RecordLength = StoredNumber(c.Fields.FieldNumber(RecordLengthField));
    } else if (n >= 3 && n <= strlen(Variable) && strncmp(t, Variable, n) == 0) {
        c.State.VariableRecords = 1;
        p.RecordLength = VariableRecordLength;
    } else {
        MessageText(c, InvalidRecordLengthText);
    }
    if (p.RecordLength == 0)
        MessageText(c, RecordLengthNotPositiveText);
    if (p.RecordLength > MaxRecordLength)
        Message(c, RecordLengthTooLargeFormat, (int)MaxRecordLength + 1);
    if (p.RecordLength > 0)
        c.Fields.SetFieldNumber(RecordLengthField, (unsigned)p.RecordLength);
    else if (p.RecordLength == VariableRecordLength)
        c.Fields.SetFieldText(RecordLengthField, "variable");
    int result = c.ErrorFlag;
    c.ErrorFlag = saved | result;
    return result;
}

/* The text of a key's number field, trimmed, and whether it holds a digit
** only. */
static bool NumberFieldValid(Check &c, SortField field) {
    char t[ShortFieldLimit + 1];
    c.Fields.FieldText(field, t, ShortFieldLimit);
    if (t[0] != '\0')
        TrimBlanks(t);
    return AllDigits(t);
}

/* True when the record length bounds the keys (fixed-length records). */
static bool Bounded(Check &c) {
    return c.State.VariableRecords == 0;
}

static void ReadKeyPositions(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    bool mark = false;
    for (int k = 0; k < MaxKeys; k++) {
        KeySpec &key = p.Keys[k];
        if (!NumberFieldValid(c, KeyPositionField(k))) {
            Message(c, InvalidKeyPositionFormat, KeyTitle(c, k));
            mark = true;
        }
        key.Position = StoredNumber(c.Fields.FieldNumber(KeyPositionField(k)));
        if (key.Position > p.RecordLength && Bounded(c)) {
            Message(c, KeyPositionPastRecordFormat, KeyTitle(c, k));
            mark = true;
        }
        if (k == 0 && key.Position == 0) {
            Message(c, KeyPositionNotPositiveFormat, KeyTitle(c, k));
            mark = true;
        }
    }
    if (mark)
        AppendErrorPlain(c.State.ErrorText, "\n");
}

static void ReadKeyLengths(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    bool mark = false;
    for (int k = 0; k < MaxKeys; k++) {
        KeySpec &key = p.Keys[k];
        const char *title = KeyTitle(c, k);
        if (!NumberFieldValid(c, KeyLengthField(k))) {
            Message(c, InvalidKeyLengthFormat, title);
            mark = true;
        }
        key.Length = StoredNumber(c.Fields.FieldNumber(KeyLengthField(k)));
        if (k == 0 && key.Length == 0) {
            Message(c, KeyLengthNotPositiveFormat, title);
            mark = true;
        }
        if (key.Length > p.RecordLength && Bounded(c)) {
            Message(c, KeyLengthPastRecordFormat, title);
            mark = true;
        }
        /* In 64 bits: two large entries must not wrap round to a small end. */
        if ((int64_t)key.Position + key.Length - 1 > p.RecordLength && Bounded(c)) {
            Message(c, KeyEndPastRecordFormat, title);
            mark = true;
        }
        if (key.Length > 0 && key.Position == 0) {
            Message(c, KeyPositionWithoutLengthFormat, title, title);
            mark = true;
        }
        if (key.Length == 0 && key.Position > 0) {
            Message(c, KeyLengthWithoutPositionFormat, title, title);
            mark = true;
        }
    }
    if (mark)
        AppendErrorPlain(c.State.ErrorText, "\n");
}

/* Read a type or sequence field: lowered, and trimmed only when it holds
** more than one character, so that a single blank stays an invalid entry
** while two blanks count as empty. Returns the length that remains. */
static size_t ReadLetterField(Check &c, SortField field, char *t) {
    c.Fields.FieldText(field, t, ShortFieldLimit);
    size_t n = strlen(t);
    Lower(t);
    if (n > 1)
        n = (size_t)TrimBlanks(t);
    return n;
}

static bool InUse(const KeySpec &key) {
    return key.Position > 0 || key.Length > 0;
}

static bool OneOf(char c, const char *letters) {
    return c != '\0' && strchr(letters, c) != nullptr;
}

static void ReadKeyTypes(Check &c) {
    for (int k = 0; k < MaxKeys; k++) {
        KeySpec &key = c.State.CurrentParameters.Keys[k];
        const char *title = KeyTitle(c, k);
        char t[ShortFieldLimit + 1];
        size_t n = ReadLetterField(c, KeyTypeField(k), t);
        bool valid = true;
        if (InUse(key)) {
            if (n == 0) {
                t[0] = 'c';
                t[1] = '\0';
            }
            valid = OneOf(t[0], "aciuf");
        }
        if (c.State.VariableRecords == 1 && InUse(key) && t[0] != 'c' && t[0] != 'a')
            Message(c, VariableKeyTypeFormat, title);
        if (k == 0 && !valid)
            Message(c, KeyTypeMissingFormat, title);
        if (!valid)
            Message(c, InvalidKeyTypeFormat, title);
        if ((t[0] == 'i' || t[0] == 'u') && key.Length % 2 != 0)
            Message(c, IntegerKeyLengthFormat, title);
        if (t[0] == 'f' && key.Length != 4 && key.Length != 8)
            Message(c, FloatKeyLengthFormat, title);
        key.Type = t[0];
    }
    AppendErrorPlain(c.State.ErrorText, "\n");
}

static void ReadKeySequences(Check &c) {
    for (int k = 0; k < MaxKeys; k++) {
        KeySpec &key = c.State.CurrentParameters.Keys[k];
        const char *title = KeyTitle(c, k);
        char t[ShortFieldLimit + 1];
        size_t n = ReadLetterField(c, KeySequenceField(k), t);
        bool valid = true;
        if (InUse(key)) {
            if (n == 0) {
                t[0] = 'a';
                t[1] = '\0';
            }
            valid = OneOf(t[0], "ad");
        }
        if (k == 0 && !valid)
            Message(c, KeySequenceMissingFormat, title);
        if (!valid)
            Message(c, InvalidKeySequenceFormat, title);
        key.Sequence = t[0];
    }
}

/* The declared keys run from key 1 up to the first key without a position;
** returns their total length. */
static int64_t CountDeclaredKeys(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    int count = 0;
    while (count < MaxKeys && p.Keys[count].Position != 0)
        count++;
    int64_t total = 0;
    for (int k = 0; k < count; k++)
        total += p.Keys[k].Length;
    for (int k = count; k < MaxKeys; k++) {
        p.Keys[k].Type = ' ';
        p.Keys[k].Sequence = ' ';
        if (p.Keys[k].Position > 0)
            MessageText(c, KeysNotSequentialText);
    }
    p.KeyCount = count;
    return total;
}

/* Report every declared key that begins inside the key before it in order of
** position. The keys themselves keep their order: it is the sort's order of
** precedence. */
static void ReportOverlaps(Check &c, int64_t totalLength) {
    ParameterSet &p = c.State.CurrentParameters;
    if (Bounded(c) && totalLength > p.RecordLength)
        MessageText(c, OverlappingKeysText);
    int order[MaxKeys];
    for (int k = 0; k < p.KeyCount; k++)
        order[k] = k;
    /* Neighbour exchanges only on a greater position: equal positions keep
    ** their key order. */
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (int i = 0; i + 1 < p.KeyCount; i++) {
            if (p.Keys[order[i]].Position > p.Keys[order[i + 1]].Position) {
                int held = order[i];
                order[i] = order[i + 1];
                order[i + 1] = held;
                swapped = true;
            }
        }
    }
    for (int i = 0; i + 1 < p.KeyCount; i++) {
        const KeySpec &a = p.Keys[order[i]];
        const KeySpec &b = p.Keys[order[i + 1]];
        if ((int64_t)b.Position <= (int64_t)a.Position + a.Length - 1)
            Message(c, KeyOverlapFormat, KeyTitle(c, order[i + 1]), KeyTitle(c, order[i]));
    }
}

static void CheckInputFile(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    /* A stream is read by the run itself. */
    if (StreamName(c, p.InputPath))
        return;
    /* Only a regular file holds records: a directory opens for reading but
    ** holds none, and a FIFO would hold the dialog up until something writes
    ** to it, so neither is taken. */
    FILE *input = OpenRegularFile(p.InputPath, "rb");
    if (input == nullptr) {
        Message(c, CouldNotOpenInputFormat, p.InputPath);
        return;
    }
    int64_t length = 0;
    if (fseeko(input, 0, SEEK_END) == 0)
        length = (int64_t)ftello(input);
    if (length < 0)
        length = 0;
    /* A size of 0 that still gives bytes (a file of /proc) is no empty file. */
    const bool special = length == 0 && fseeko(input, 0, SEEK_SET) == 0 && fgetc(input) != EOF;
    fclose(input);
    if (special) {
        Message(c, SpecialInputFormat, p.InputPath);
        return;
    }
    if (Bounded(c) && p.RecordLength > 0 && length % p.RecordLength != 0)
        MessageText(c, SizeNotMultipleText);
    if (length == p.RecordLength)
        MessageText(c, OnlyOneRecordText);
    if (length == 0)
        Message(c, EmptyInputFormat, p.InputPath);
}

/* The checks in their order; 1 when a message was appended. */
static int CheckSortParameters(Check &c) {
    ParameterSet &p = c.State.CurrentParameters;
    c.ErrorFlag = 0;
    ClearErrorText(c.State.ErrorText);
    p.StatisticsOn = c.Fields.FieldTicked(StatisticsField) ? 1 : 0;

    ReadNames(c);
    if (c.ErrorFlag)
        return c.ErrorFlag;
    ApplySameNameRule(c);
    ReadRecordLengthIn(c);
    if (strlen(p.InputPath) > LongestPath || strlen(p.OutputPath) > LongestPath)
        MessageText(c, PathTooLongText);
    if (c.ErrorFlag)
        return c.ErrorFlag;

    ReadKeyPositions(c);
    if (ErrorTextLength(c.State.ErrorText) > KeyMessagesStop)
        return c.ErrorFlag;
    ReadKeyLengths(c);
    if (ErrorTextLength(c.State.ErrorText) > KeyMessagesStop)
        return c.ErrorFlag;
    ReadKeyTypes(c);
    if (ErrorTextLength(c.State.ErrorText) > KeyMessagesStop)
        return c.ErrorFlag;
    ReadKeySequences(c);
    if (ErrorTextLength(c.State.ErrorText) > SequenceMessagesStop)
        return c.ErrorFlag;

    int64_t totalLength = CountDeclaredKeys(c);
    if (c.State.VariableRecords == 1 && totalLength >= VariableKeyTotalLimit) {
        MessageText(c, VariableKeyTotalText);
        Message(c, VariableKeyTotalLimitFormat, (int)VariableKeyTotalLimit);
    }
    if (p.KeyCount != 1)
        ReportOverlaps(c, totalLength);
    if (c.ErrorFlag)
        return c.ErrorFlag;

    CheckInputFile(c);
    return c.ErrorFlag;
}

int ReadRecordLength(AppState &state, FieldAccess &fields) {
    Check c{state, fields, 0, {}};
    return ReadRecordLengthIn(c);
}

Validation ValidateSortParameters(AppState &state, FieldAccess &fields) {
    Check c{state, fields, 0, {}};
    return CheckSortParameters(c) != 0 ? Validation::Invalid : Validation::Valid;
}
