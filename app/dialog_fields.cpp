/*
** DialogFields: the Sort Parameter fields of a live dialog. SortFieldControl
** is the one place where a field meets the dialog's control identifiers.
*/
#include "app/validation.h"

#include "resources/ids.h"

#include <cstdio>

// Turns a SortField into a control identifier, which the DialogFields methods pass with Dialog to
// a single dialog call; no value is cached, so a read gives what the control holds at that moment.
// Key counts only for the four key kinds.
int SortFieldControl(SortField field) {
    switch (field.Kind) {
    case FieldKind::InputFile:
        return IDC_INPUT_FILE;
    case FieldKind::OutputFile:
        return IDC_OUTPUT_FILE;
    case FieldKind::RecordLength:
        return IDC_RECORD_LENGTH;
    case FieldKind::Statistics:
        return IDC_STATISTICS;
    case FieldKind::KeyPosition:
        return IDC_KEY_POSITION(field.Key);
    case FieldKind::KeyLength:
        return IDC_KEY_LENGTH(field.Key);
    case FieldKind::KeyType:
        return IDC_KEY_TYPE(field.Key);
    case FieldKind::KeySequence:
        return IDC_KEY_SEQUENCE(field.Key);
    }
    // Reached only when Kind matches no case above.
    return 0;
}

// The buffer must hold limit + 1 bytes, since the count passed on includes the terminating null: a
// limit of 8 needs 9.
void DialogFields::FieldText(SortField field, char *text, int limit) {
    text[0] = '\0';
    GetDlgItemTextA(Dialog, SortFieldControl(field), text, limit + 1);
}

unsigned DialogFields::FieldNumber(SortField field) {
    char text[1024] = "";
    GetDlgItemTextA(Dialog, SortFieldControl(field), text, (int)sizeof text);
    return ReadFieldNumber(text);
}

// A box in the indeterminate state counts as not ticked.
bool DialogFields::FieldTicked(SortField field) {
    return IsDlgButtonChecked(Dialog, SortFieldControl(field)) == BST_CHECKED;
}

void DialogFields::SetFieldText(SortField field, const char *text) {
    SetDlgItemTextA(Dialog, SortFieldControl(field), text);
}

void DialogFields::SetFieldNumber(SortField field, unsigned value) {
    // Room enough for the largest 32-bit value, 4294967295: ten digits and the null.
    char digits[16];
    snprintf(digits, sizeof digits, "%u", value);
    SetDlgItemTextA(Dialog, SortFieldControl(field), digits);
}
