/*
** --check: one pass over the input, in order, each record's key beside the
** one before; nothing is written. The first record whose key sorts before
** the one before it (with Unique, also one equal to it) is the disorder,
** numbered from 1 (a text line by its line in the file). The records and
** keys are the sort's own (record_walk.h), so a file the sort wrote always
** passes.
*/
#include "engine/record_walk.h"
#include "engine/run_sort.h"

#include "common/messages.h"
#include "common/text.h"
#include "engine/parallel.h"
#include "engine/text_lines.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/* The run's messages, with the closing line of a failed one. */
SortOutcome Failed(SortOutcome &outcome, ErrorTextBuffer &messages, SortFailure kind, int error) {
    AppendErrorClosing(messages, SortTerminatedText);
    outcome.Status = SortStatus::Failed;
    outcome.Failure = kind;
    outcome.OsError = error;
    outcome.Messages = messages;
    return outcome;
}

/* Text keys must reach no further than the longest line and 8 bytes past
** it, as in a sort; keys past any line fail before the walk. */
bool TextKeysFit(const SortRequest &request, int32_t longest, ErrorTextBuffer &messages) {
    bool fit = true;
    for (int k = 0; k < request.KeyCount; k++) {
        const KeySpec &key = request.Keys[k];
        if (request.Forms.Field[k] > 0)
            continue; /* a field of a line lies wherever the line has it */
        char title[KeyTitleSize + 1];
        CopyText(title, sizeof title, request.KeyTitles[k], KeyTitleSize);
        if (key.Position > longest) {
            AppendErrorText(messages, VariableKeyPositionFormat, title);
            fit = false;
        }
        if ((int64_t)key.Position + key.Length > (int64_t)longest + 8) {
            AppendErrorText(messages, VariableKeyEndFormat, title);
            fit = false;
        }
    }
    return fit;
}

} // namespace

SortOutcome RunOrderCheck(const SortRequest &request) {
    SortOutcome outcome;
    ErrorTextBuffer messages;
    ClearErrorText(messages);
    const bool text = request.RecordLength == VariableRecordLength;
    if (text && !TextKeysFit(request, MaxTextRecord, messages))
        return Failed(outcome, messages, SortFailure::Keys, 0);
    const char *name = request.InputPath.c_str();
    const int fd =
        request.InputDescriptor >= 0 ? request.InputDescriptor : open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        outcome.OpenError = errno;
        AppendErrorText(messages, RunCouldNotOpenInputFormat, name);
        return Failed(outcome, messages, SortFailure::Input, outcome.OpenError);
    }
    WalkJob walk;
    walk.RecordLength = request.RecordLength;
    walk.DelimiterKind = request.DelimiterKind;
    walk.KeepEmptyLines = request.KeepEmptyLines;
    /* The header's lines are passed by, by their number in the file; the
    ** records after them take their keys from their fields. */
    KeyForms forms = request.Forms;
    const uint64_t headerLines = text ? forms.HeaderLines : 0;
    forms.HeaderLines = 0;
    walk.Fields = KeyFields{request.Keys, request.KeyCount, &forms};
    /* A check of a large file tells how far it is, as a sort's reading does. */
    struct stat info;
    const uint64_t total = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0
                               ? (uint64_t)info.st_size
                               : ProgressTotalUnknown;
    const EngineWorkers workers{1, request.Progress, request.Cancel};
    ProgressPacer pacer;
    walk.BytesRead = [&](uint64_t bytes) {
        PaceProgress(workers, pacer, SortPhase::Reading, bytes, total);
    };
    RecordKey previous, current;
    bool first = true;
    int32_t longest = 0;
    int error = 0;
    uint64_t index = 0;
    const WalkResult walked = WalkRecords(walk, fd, &error, [&](const WalkedRecord &r) {
        longest = r.Length > longest ? r.Length : longest;
        const uint64_t at = r.Empty ? index : index++;
        /* The header is in no order; the records after it start afresh. */
        if (r.Number <= headerLines)
            return true;
        MakeRecordKey(walk, r, at, current);
        const int order = first ? -1 : CompareRecordKeys(previous, current);
        if (order > 0 || (order == 0 && request.Unique)) {
            outcome.DisorderAt = r.Number;
            return false;
        }
        first = false;
        std::swap(previous, current);
        return true;
    });
    if (request.InputDescriptor < 0)
        close(fd);
    switch (walked) {
    case WalkResult::ReadFailed:
        AppendErrorText(messages, CouldNotReadInputFormat, name);
        return Failed(outcome, messages, SortFailure::Input, error);
    case WalkResult::DelimiterError:
        AppendErrorText(messages, DelimiterErrorFormat, name);
        return Failed(outcome, messages, SortFailure::Input, 0);
    case WalkResult::LineTooLong:
        AppendErrorText(messages, VariableRecordTooLongFormat, name);
        return Failed(outcome, messages, SortFailure::Limits, 0);
    case WalkResult::PartialRecord:
        AppendErrorText(messages, "%s", SizeNotMultipleText);
        return Failed(outcome, messages, SortFailure::Input, 0);
    default:
        break;
    }
    /* A file in order by keys that reach past all of its lines is no more
    ** in order than the sort would take it to be. */
    if (walked == WalkResult::Done && total != ProgressTotalUnknown)
        ReportWork(workers, SortPhase::Reading, total, total);
    if (walked == WalkResult::Done && text && longest > 0 &&
        !TextKeysFit(request, longest, messages))
        return Failed(outcome, messages, SortFailure::Keys, 0);
    if (outcome.DisorderAt != 0)
        outcome.DisorderInput = request.InputPath;
    outcome.Status = SortStatus::Sorted;
    outcome.Messages = messages;
    return outcome;
}
