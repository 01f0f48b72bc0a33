/*
** The validation of the Sort Parameter fields: it reads every field of the
** Sort Parameter dialog through a FieldAccess, stores what it reads in the
** CurrentParameters of the application state it is given, appends one
** message per problem to that state's ErrorText and answers
** 0 when the parameters describe a sort that may run, 1 when they do not.
**
** The fields are reached only through the five operations of FieldAccess,
** by SortField, so the same validation runs over the live dialog
** (DialogFields, which alone maps a field to its control) and over a plain
** table of strings (TableFields), as the command-line and the tests use.
*/
#ifndef TOVEL_APP_VALIDATION_H
#define TOVEL_APP_VALIDATION_H

#include "app/sort_fields.h"
#include "common/shared_state.h"
#include "platform/api.h"

#include <map>
#include <set>
#include <string>

/* Access to the Sort Parameter fields. */
class FieldAccess {
  public:
    virtual ~FieldAccess() = default;
    /* The field's text, cut to at most limit characters, into text (limit + 1 bytes). */
    virtual void FieldText(SortField field, char *text, int limit) = 0;
    /* The field's text as an unsigned decimal number: leading blanks skipped,
    ** digits read up to the first other character, 0 without digits. A number
    ** too large for an unsigned stays at the largest unsigned value. */
    virtual unsigned FieldNumber(SortField field) = 0;
    virtual bool FieldTicked(SortField field) = 0;
    virtual void SetFieldText(SortField field, const char *text) = 0;
    /* Writes the decimal digits of value. */
    virtual void SetFieldNumber(SortField field, unsigned value) = 0;
};

/* The identifier of the Sort Parameter dialog's control that holds field. */
int SortFieldControl(SortField field);

/* The fields of a live dialog, over the platform's dialog-item calls on the
** controls SortFieldControl names. */
class DialogFields : public FieldAccess {
  public:
    explicit DialogFields(HWND dialog) : Dialog(dialog) {}
    void FieldText(SortField field, char *text, int limit) override;
    unsigned FieldNumber(SortField field) override;
    bool FieldTicked(SortField field) override;
    void SetFieldText(SortField field, const char *text) override;
    void SetFieldNumber(SortField field, unsigned value) override;

  private:
    HWND Dialog;
};

/* The fields as a table of strings; a field that is not in the table reads
** as empty, a box that is not in ticked as not ticked. */
class TableFields : public FieldAccess {
  public:
    std::map<SortField, std::string> texts;
    std::set<SortField> ticked;

    void FieldText(SortField field, char *text, int limit) override;
    unsigned FieldNumber(SortField field) override;
    bool FieldTicked(SortField field) override;
    void SetFieldText(SortField field, const char *text) override;
    void SetFieldNumber(SortField field, unsigned value) override;

    /* The text of a field, "" when it was never set. */
    std::string Text(SortField field) const;
    void Set(SortField field, const std::string &text) { texts[field] = text; }
    void Tick(SortField field, bool on = true);
};

/* Read a text as FieldNumber does. */
unsigned ReadFieldNumber(const char *text);

/* The file name of a path: what follows its last '/' (the whole path when it
** has none). The dot rules of the input and output names look at this part
** only, since directories with dots are common here. */
const char *PathFileName(const char *path);

/* The name with identifier (the output name identifier) before the last dot
** of its file name, into made (size bytes, cut to fit); false, and made
** untouched, when the file name has no dot. */
bool InsertIdentifier(const char *identifier, const char *path, char *made, size_t size);

/* The default output name that Browse and the shell make from an input path:
** InsertIdentifier, when the input's file name holds exactly one dot; false
** otherwise ("Bad Input File Name"). */
bool MakeDefaultOutputName(const char *identifier, const char *input, char *made, size_t size);

enum class Validation {
    Valid,   /* the parameters describe a sort that may run */
    Invalid, /* ErrorText holds one message per problem */
};

/* Validate the Sort Parameter fields. */
Validation ValidateSortParameters(AppState &state, FieldAccess &fields);

/* Read the record-length field into the state's CurrentParameters and
** VariableRecords,
** report its problems and write the field back; 1 when it appended a
** message, else 0. Called by ValidateSortParameters. */
int ReadRecordLength(AppState &state, FieldAccess &fields);

#endif
