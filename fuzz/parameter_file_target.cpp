/*
** Fuzz target: the parameter-file loaders and the operations that read a
** file before they change it. The input is one operation, one entry letter
** and then the whole of a parameter file:
**
**   byte 0   operation: 0 batch load, 1 load an entry, 2 list, 3 remove an
**            entry, 4 save an entry, 5 start-up preload (modulo 6)
**   byte 1   the letter after the underscore of the identifier "f_<letter>"
**   byte 2.. the file f.spt (spt.spt for the preload)
**
** Every operation is checked against a model of the file built here from the
** same bytes: which entries it holds, which one the identifier names, whether
** that entry may be used. Nothing of a damaged entry may reach the staging
** record or CurrentParameters, reading never changes the file, and a change
** touches only the entries it should.
*/
#include "fuzz/fuzz_target.h"

#include "app/batch_run.h"
#include "app/saved_entry_list.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "platform/api.h"
#include "platform/core.h"
#include "platform/scripted_view.h"
#include "resources/ids.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

/* The application state the target works on, put back to its start for
** every input. */
static AppState state;

const size_t FuzzMaxInputSize = 2 + 4 + 766 * 33;

namespace {

const size_t EntrySize = sizeof(SortParameterRecord);
const size_t TitlesAt = offsetof(SortParameterRecord, KeyTitles);

enum Operation { BatchLoad, LoadEntry, List, Remove, Save, Preload, OperationCount };

/* A valid entry whose record length tells it apart. */
std::string Entry(int32_t recordLength, const char *input = "/data/f.dat") {
    std::string e(EntrySize, '\0');
    memcpy(&e[0], "tvp", 3);
    memcpy(&e[4], input, strlen(input));
    memcpy(&e[259], "/data/f.out", 11);
    FuzzPutInt32(e, 514, recordLength);
    FuzzPutInt32(e, 518, 1);
    for (int k = 0; k < MaxKeys; k++) {
        size_t at = 526 + 10 * k;
        FuzzPutInt32(e, at, k == 0 ? 1 : 0);
        FuzzPutInt32(e, at + 4, k == 0 ? 2 : 0);
        e[at + 8] = k == 0 ? 'c' : ' ';
        e[at + 9] = k == 0 ? 'a' : ' ';
        std::string title = "Key " + std::to_string(k + 1) + ":";
        memcpy(&e[TitlesAt + 30 * k], title.data(), title.size());
    }
    return e;
}

std::string FileOf(const std::vector<std::string> &entries, int32_t count) {
    std::string file(4, '\0');
    FuzzPutInt32(file, 0, count);
    for (const std::string &e : entries)
        file += e;
    return file;
}

/* What the bytes of a parameter file hold. */
struct FileModel {
    std::string Bytes;
    bool HasCount;
    int32_t Count;
    int64_t Whole; /* whole entries present, whatever the count says */

    explicit FileModel(const std::string &bytes) : Bytes(bytes) {
        HasCount = bytes.size() >= 4;
        Count = HasCount ? FuzzInt32At(bytes, 0) : 0;
        Whole = bytes.size() >= 4 ? (int64_t)(bytes.size() - 4) / (int64_t)EntrySize : 0;
    }
    /* The entries that may be taken as the file's: counted and whole. */
    int32_t Usable() const {
        if (!HasCount || Count <= 0)
            return 0;
        return (int32_t)std::min<int64_t>(Count, Whole);
    }
    /* What a listing calls corrupted, and saves and removals leave alone. */
    bool Damaged() const {
        if (Bytes.empty())
            return false;
        if (!HasCount || Count < 0)
            return true;
        if (Count == 0)
            return false;
        return Bytes.size() < 8 || memcmp(&Bytes[4], "tvp\0", 4) != 0 || Count > Whole;
    }
    bool Counted(int index) const { return HasCount && index >= 0 && index < Count; }
    bool WholeAt(int index) const { return index >= 0 && index < Whole; }
    std::string EntryAt(int index) const { return Bytes.substr(4 + EntrySize * index, EntrySize); }
};

bool UsableEntry(const std::string &e) {
    return memcmp(e.data(), "tvp\0", 4) == 0 && memchr(&e[4], '\0', 255) != nullptr &&
           memchr(&e[259], '\0', 255) != nullptr;
}

std::string TextOf(const std::string &e, size_t offset, size_t size) {
    return std::string(&e[offset], strnlen(&e[offset], size));
}

/* The identifier "f_<letter>" and what it names: the file, and the index. */
struct Named {
    std::string Identifier;
    std::string FileName;
    int Index;
};

Named NameFor(uint8_t letter) {
    Named n;
    n.Identifier = "f_";
    if (letter != 0)
        n.Identifier += (char)letter;
    size_t underscore = n.Identifier.rfind('_');
    n.FileName = n.Identifier.substr(0, underscore) + ".spt";
    n.Index = (int)(uint8_t)n.Identifier.c_str()[underscore + 1] - 'a';
    return n;
}

/* The state an operation must leave alone when it fails. */
struct SharedSnapshot {
    SortParameterRecord Staging;
    ParameterSet Current;
    char Last[PathBufferSize];
    int Present;

    static SharedSnapshot Take() {
        SharedSnapshot s;
        memcpy(&s.Staging, &state.StagingRecord, sizeof s.Staging);
        memcpy(&s.Current, &state.CurrentParameters, sizeof s.Current);
        memcpy(s.Last, state.LastDirectory, sizeof s.Last);
        s.Present = state.ParametersPresent;
        return s;
    }
    bool Unchanged() const {
        return memcmp(&Staging, &state.StagingRecord, sizeof Staging) == 0 &&
               memcmp(&Current, &state.CurrentParameters, sizeof Current) == 0 &&
               memcmp(Last, state.LastDirectory, sizeof Last) == 0 &&
               Present == state.ParametersPresent;
    }
};

/* The entry e is now the staging record (titles cut to their fields) and
** CurrentParameters. */
void CheckStaged(const std::string &e) {
    const char *staged = (const char *)&state.StagingRecord;
    FUZZ_CHECK(memcmp(staged, e.data(), TitlesAt) == 0, "staged entry differs");
    for (int k = 0; k < MaxKeys; k++) {
        size_t at = TitlesAt + 30 * k;
        std::string title = TextOf(e, at, 29);
        FUZZ_CHECK(std::string(staged + at, strnlen(staged + at, 30)) == title,
                   "staged title differs");
    }
    FUZZ_CHECK(state.CurrentParameters.InputPath == TextOf(e, 4, 255), "input path");
    FUZZ_CHECK(state.CurrentParameters.OutputPath == TextOf(e, 259, 255), "output path");
    FUZZ_CHECK(state.CurrentParameters.RecordLength == FuzzInt32At(e, 514), "record length");
    FUZZ_CHECK(state.CurrentParameters.KeyCount == FuzzInt32At(e, 518), "key count");
    FUZZ_CHECK(state.CurrentParameters.StatisticsOn == FuzzInt32At(e, 522), "statistics flag");
    FUZZ_CHECK(memcmp(state.CurrentParameters.Keys, &e[526], 60) == 0, "keys");
}

HWND Dialog;
HWND ListBox;
int ShownEntries;

std::vector<std::string> ListItems() {
    std::vector<std::string> items;
    LRESULT count = SendMessageA(ListBox, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        char text[256] = {0};
        LRESULT length = SendMessageA(ListBox, LB_GETTEXTLEN, (WPARAM)i, 0);
        FUZZ_CHECK(length >= 0 && length < (LRESULT)sizeof text, "list item length");
        SendMessageA(ListBox, LB_GETTEXT, (WPARAM)i, (LPARAM)text);
        items.push_back(text);
    }
    std::sort(items.begin(), items.end());
    return items;
}

std::vector<std::pair<std::string, std::string>> TakeBoxes() {
    std::vector<std::pair<std::string, std::string>> boxes;
    for (const scripted::ShownBox &box : scripted::Boxes())
        boxes.emplace_back(box.Title, box.Text);
    scripted::ClearBoxes();
    return boxes;
}

const std::pair<std::string, std::string> CorruptedBox{"  * * ERROR * *", "Corrupted SPT File!"};

/* What a listing of the one file f.spt shows: its items and whether it says
** the file is corrupted. */
void ExpectListing(const FileModel &file, bool present) {
    std::vector<std::string> items;
    bool corrupted = false;
    if (present && !file.Bytes.empty()) {
        if (!file.HasCount || file.Count < 0) {
            corrupted = true;
        } else if (file.Count > 0) {
            if (file.Bytes.size() < 8 || memcmp(&file.Bytes[4], "tvp\0", 4) != 0) {
                corrupted = true;
            } else {
                int64_t listed = std::min<int64_t>({file.Count, file.Whole, MaxSavedEntries});
                for (int64_t i = 0; i < listed; i++)
                    items.push_back(std::string("f_") + (char)('a' + i));
                corrupted = file.Count > file.Whole;
            }
        }
    }
    std::sort(items.begin(), items.end());
    FUZZ_CHECK(ListItems() == items, "listed items");
    auto boxes = TakeBoxes();
    FUZZ_CHECK(boxes.size() == (corrupted ? 1u : 0u), "listing boxes");
    if (corrupted)
        FUZZ_CHECK(boxes[0] == CorruptedBox, "listing box text");
}

void Prepare() {
    FuzzEmptyScratch();
    ResetAppState(state);
    memset(&state.Settings, 0, sizeof state.Settings);
    memset(&state.StagingRecord, 0, sizeof state.StagingRecord);
    SetDefaultKeyTitles(state.StagingRecord);
    strcpy(state.StartDirectory, FuzzScratch().c_str());
    /* Something to tell apart from whatever an operation may load. */
    strcpy(state.CurrentParameters.InputPath, "/kept/in.dat");
    strcpy(state.CurrentParameters.OutputPath, "/kept/out.dat");
    state.CurrentParameters.RecordLength = 7;
    state.CurrentParameters.KeyCount = 1;
    memcpy(state.StagingRecord.Magic, "tvp", 4);
    strcpy(state.StagingRecord.InputPath, "/kept/staged.dat");
    strcpy(state.LastDirectory, "/kept/last");

    scripted::Use();
    WNDCLASSA windowClass;
    memset(&windowClass, 0, sizeof windowClass);
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.lpszClassName = "FuzzDialog";
    RegisterClassA(&windowClass);
    Dialog = CreateWindowExA(0, "FuzzDialog", "Sort Parameter Input", WS_OVERLAPPED, 0, 0, 300, 200,
                             nullptr, nullptr, nullptr, nullptr);
    ListBox =
        CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_NOTIFY, 5, 5, 100,
                        100, Dialog, (HMENU)(intptr_t)IDC_SAVED_ENTRIES, nullptr, nullptr);
    FUZZ_CHECK(Dialog != nullptr && ListBox != nullptr, "no dialog");
    ShownEntries = 0;
}

void CheckBatchLoad(const FileModel &file, const Named &name) {
    SetBatchArgument(state, name.Identifier.c_str());
    SharedSnapshot before = SharedSnapshot::Take();
    int result = LoadBatchEntry(state);
    int code = 0;
    if (name.FileName != "f.spt")
        code = 3;
    else if (!file.Counted(name.Index) || !file.WholeAt(name.Index))
        code = 4;
    else if (!UsableEntry(file.EntryAt(name.Index)))
        code = 2;
    FUZZ_CHECK(result == (code == 0 ? 0 : 1), "batch load result");
    if (code == 0) {
        CheckStaged(file.EntryAt(name.Index));
    } else {
        FUZZ_CHECK(state.BatchErrorCode == code, "batch error code");
        FUZZ_CHECK(before.Unchanged(), "a failed batch load changed the parameters");
    }
}

void CheckLoadEntry(const FileModel &file, const Named &name) {
    SharedSnapshot before = SharedSnapshot::Take();
    if (LoadSavedEntryInto(state, Dialog, name.Identifier.c_str()))
        ShownEntries++;
    bool opened = name.FileName == "f.spt";
    bool loaded = opened && file.Counted(name.Index) && file.WholeAt(name.Index) &&
                  UsableEntry(file.EntryAt(name.Index));
    auto boxes = TakeBoxes();
    if (loaded) {
        CheckStaged(file.EntryAt(name.Index));
        FUZZ_CHECK(boxes.empty(), "a good load shows a box");
        FUZZ_CHECK(ShownEntries == 1, "the dialog is shown the loaded entry");
    } else {
        FUZZ_CHECK(before.Unchanged(), "a failed load changed the parameters");
        FUZZ_CHECK(ShownEntries == 0, "a failed load is shown");
        FUZZ_CHECK(boxes.size() == 1, "a failed load shows one box");
        if (opened)
            FUZZ_CHECK(boxes[0] == std::make_pair(std::string("  * * ERROR * *"),
                                                  std::string("(b) Corrupted SPT File!")),
                       "load box");
        else
            FUZZ_CHECK(boxes[0].first == "Could Not Open File!", "open box");
    }
}

void CheckRemove(const FileModel &file, const Named &name) {
    RemoveSavedEntryFrom(state, Dialog, name.Identifier.c_str());
    std::string expected = file.Bytes;
    bool present = true;
    int32_t usable = file.Usable();
    if (name.FileName == "f.spt" && file.Damaged()) {
        /* Refused with the listing's box, before the listing's own. */
        auto boxes = TakeBoxes();
        FUZZ_CHECK(boxes.size() == 2 && boxes[0] == CorruptedBox && boxes[1] == CorruptedBox,
                   "a damaged file's removal box");
        FUZZ_CHECK(FuzzReadFile("f.spt") == expected, "a damaged file was changed by a removal");
        SendMessageA(ListBox, LB_RESETCONTENT, 0, 0);
        ListSavedEntriesInto(state, Dialog);
        ExpectListing(file, true);
        return;
    }
    if (name.FileName == "f.spt" && name.Index >= 0 && name.Index < usable) {
        int32_t last = usable - 1;
        if (last == 0) {
            present = false;
        } else {
            if (name.Index != last)
                expected.replace(4 + EntrySize * name.Index, EntrySize, file.EntryAt(last));
            FuzzPutInt32(expected, 0, last);
        }
    }
    FUZZ_CHECK(FuzzFileExists("f.spt") == present, "the file is deleted with its last entry");
    if (present)
        FUZZ_CHECK(FuzzReadFile("f.spt") == expected, "removal changed the wrong bytes");
    ExpectListing(FileModel(expected), present);
}

void CheckSave(const FileModel &file, const Named &name, bool lastUsedToo) {
    /* The job: the named entry when it can be loaded, so that saves of an
    ** equal entry are tried as often as new ones; a fixed one otherwise. */
    std::string job = Entry(12);
    if (file.Counted(name.Index) && file.WholeAt(name.Index) &&
        UsableEntry(file.EntryAt(name.Index)) &&
        TextOf(file.EntryAt(name.Index), 4, 255) == "/data/f.dat")
        job = file.EntryAt(name.Index);
    memcpy(&state.StagingRecord, job.data(), EntrySize);
    UnpackParameters(state);
    memcpy(state.StagingRecord.KeyTitles[0], "Saved title", 12);
    PackParameters(state);
    std::string staged((const char *)&state.StagingRecord, EntrySize);
    state.Settings.CreateUserSptFiles = 1;
    if (lastUsedToo)
        SaveLastUsedFrom(state, Dialog);
    else
        SaveUserEntryFrom(state, Dialog);

    std::string expected = file.Bytes;
    int32_t usable = file.Usable();
    int found = -1;
    for (int i = 0; i < usable && found < 0; i++)
        if (memcmp(file.EntryAt(i).data(), staged.data(), TitlesAt) == 0)
            found = i;
    std::vector<std::string> items;
    auto boxes = TakeBoxes();
    if (file.Damaged()) {
        FUZZ_CHECK(boxes.size() == 1 && boxes[0] == CorruptedBox, "a damaged file's save box");
    } else if (found >= 0) {
        expected.replace(4 + EntrySize * found, EntrySize, staged);
        FUZZ_CHECK(boxes.empty(), "a replacing save shows a box");
    } else if (usable >= MaxSavedEntries) {
        FUZZ_CHECK(boxes.size() == 1 && boxes[0].second == "Exceeded Max of 26 spt Entries!",
                   "a full file is refused with the warning");
    } else {
        size_t end = 4 + EntrySize * (usable + 1);
        if (expected.size() < end)
            expected.resize(end, '\0');
        expected.replace(4 + EntrySize * usable, EntrySize, staged);
        FuzzPutInt32(expected, 0, usable + 1);
        if (usable + 1 > WarnedSavedEntries)
            FUZZ_CHECK(boxes.size() == 1 && boxes[0].second == "Exceeded Max of 26 spt Entries!",
                       "past 26 entries the save warns");
        else {
            FUZZ_CHECK(boxes.empty(), "an appending save shows a box");
            items.push_back(std::string("f_") + (char)('a' + usable));
        }
    }
    FUZZ_CHECK(FuzzReadFile("f.spt") == expected, "the save changed the wrong bytes");
    FUZZ_CHECK(ListItems() == items, "the save's list items");
    if (lastUsedToo)
        FUZZ_CHECK(FuzzReadFile("spt.spt") == FileOf({staged}, 1), "spt.spt holds the last set");
}

void CheckPreload(const FileModel &file, uint8_t letter) {
    state.Settings.CreateUserSptFiles = (letter & 1) != 0 ? 1 : 0;
    SharedSnapshot before = SharedSnapshot::Take();
    LoadLastUsedParameters(state);
    bool loaded = state.Settings.CreateUserSptFiles != 1 && file.Counted(0) && file.WholeAt(0) &&
                  UsableEntry(file.EntryAt(0));
    if (loaded) {
        CheckStaged(file.EntryAt(0));
        FUZZ_CHECK(state.ParametersPresent == 1, "preloaded parameters are present");
        std::string input = TextOf(file.EntryAt(0), 4, 255);
        size_t slash = input.rfind('/');
        std::string last = slash == std::string::npos ? before.Last : input.substr(0, slash + 1);
        FUZZ_CHECK(last == state.LastDirectory, "last directory after the preload");
    } else {
        FUZZ_CHECK(before.Unchanged(), "a preload that should not load changed the parameters");
    }
    FUZZ_CHECK(TakeBoxes().empty(), "the preload is silent");
}

} // namespace

std::vector<std::string> FuzzSeeds(void) {
    std::string a = Entry(10), b = Entry(20), c = Entry(-1, "/data/f.txt");
    std::string unterminated = Entry(30);
    memset(&unterminated[259], 'o', 255);
    std::string badMagic = Entry(40);
    badMagic[2] = 'q';
    std::string saved = Entry(12);
    std::vector<std::string> many;
    for (int i = 0; i < 31; i++)
        many.push_back(Entry(100 + i));

    std::vector<std::string> files = {
        FileOf({a, b, c}, 3),
        FileOf({a, b}, 3),                         /* shorter than its count */
        FileOf({a, b, c}, 2),                      /* a removed entry behind the count */
        FileOf({a, unterminated, badMagic}, 3),    /* damaged entries */
        FileOf({saved, a}, 2),                     /* an entry equal to the saved job */
        FileOf({a, b}, 3) + std::string(100, 'x'), /* half an entry at the end */
        FileOf(std::vector<std::string>(many.begin(), many.begin() + 30), 30), /* full */
        FileOf(many, 31), /* more than we ever write */
        FileOf(std::vector<std::string>(many.begin(), many.begin() + 26), 26),
        FileOf({a}, -1),
        FileOf({a}, 1),
        "",
        "\x01\x00",
    };
    /* Every operation on every file, with the first three letters and one
    ** of the odd ones (past z, before a, none, another underscore). */
    std::vector<std::string> seeds;
    const char odd[] = {'z', '{', '~', '`', '\0', '_'};
    for (int op = 0; op < OperationCount; op++)
        for (size_t f = 0; f < files.size(); f++)
            for (char letter : {'a', 'b', 'c', odd[(op + f) % sizeof odd]})
                seeds.push_back(std::string(1, (char)op) + std::string(1, letter) + files[f]);
    return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setenv("HOME", "/home/fuzz", 1);
    Prepare();
    int operation = size > 0 ? data[0] % OperationCount : BatchLoad;
    uint8_t letter = size > 1 ? data[1] : (uint8_t)'a';
    std::string bytes = size > 2 ? std::string((const char *)data + 2, size - 2) : std::string();
    FileModel file(bytes);
    Named name = NameFor(letter);
    const char *fileName = operation == Preload ? "spt.spt" : "f.spt";
    FuzzWriteFile(fileName, bytes.data(), bytes.size());

    switch (operation) {
    case BatchLoad:
        CheckBatchLoad(file, name);
        break;
    case LoadEntry:
        CheckLoadEntry(file, name);
        break;
    case List:
        ListSavedEntriesInto(state, Dialog);
        ExpectListing(file, true);
        break;
    case Remove:
        CheckRemove(file, name);
        break;
    case Save:
        CheckSave(file, name, (letter & 1) != 0);
        break;
    default:
        CheckPreload(file, letter);
        break;
    }
    /* Reading never changes a file; the changes above were checked there. */
    if (operation != Remove && operation != Save)
        FUZZ_CHECK(FuzzReadFile(fileName) == bytes, "reading changed the file");
    return 0;
}
