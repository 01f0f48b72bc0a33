/*
** The fields of a sort parameter set, named by what they hold: the two
** names, the record length, the statistics box and each key's position,
** length, type and sequence. The validation and the shell speak of fields
** by these names; only the Sort Parameter dialog knows which of its
** controls holds which field (SortFieldControl, dialog_fields.cpp).
*/
#ifndef TOVEL_APP_SORT_FIELDS_H
#define TOVEL_APP_SORT_FIELDS_H

#include <compare>

enum class FieldKind {
    InputFile,
    OutputFile,
    RecordLength,
    Statistics,
    KeyPosition,
    KeyLength,
    KeyType,
    KeySequence,
};

/* One field: its kind and, for a key's field, the key (0 to 5). */
struct SortField {
    FieldKind Kind;
    int Key = 0;
    auto operator<=>(const SortField &) const = default;
};

constexpr SortField InputFileField{FieldKind::InputFile};
constexpr SortField OutputFileField{FieldKind::OutputFile};
constexpr SortField RecordLengthField{FieldKind::RecordLength};
constexpr SortField StatisticsField{FieldKind::Statistics};
constexpr SortField KeyPositionField(int key) {
    return {FieldKind::KeyPosition, key};
}
constexpr SortField KeyLengthField(int key) {
    return {FieldKind::KeyLength, key};
}
constexpr SortField KeyTypeField(int key) {
    return {FieldKind::KeyType, key};
}
constexpr SortField KeySequenceField(int key) {
    return {FieldKind::KeySequence, key};
}

#endif
