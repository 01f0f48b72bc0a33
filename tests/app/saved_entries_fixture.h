/*
** Shared fixture of the parameter-file and settings tests: every test runs in
** a fresh temporary directory that is its StartDirectory, with the scripted
** view, the shared values at their start-up state and a Sort Parameter
** dialog stand-in whose list of saved entries is control 52.
**
** The records are packed, so their integer fields may sit at odd addresses;
** the tests compare them through a copy (unary +), because GoogleTest binds a
** reference to what it compares.
*/
#ifndef TOVEL_TESTS_APP_SAVED_ENTRIES_FIXTURE_H
#define TOVEL_TESTS_APP_SAVED_ENTRIES_FIXTURE_H

#include "app/parameter_messages.h"
#include "app/process_state.h"
#include "app/saved_entry_list.h"
#include "common/shared_state.h"
#include "params/parameter_files.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/core.h"
#include "platform/scripted_view.h"
#include "resources/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pwd.h>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace params_test {

typedef std::vector<uint8_t> Bytes;

inline Bytes ReadBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

inline int32_t Int32At(const Bytes &bytes, size_t offset) {
    EXPECT_LE(offset + 4, bytes.size());
    if (offset + 4 > bytes.size())
        return INT32_MIN;
    uint32_t v = (uint32_t)bytes[offset] | (uint32_t)bytes[offset + 1] << 8 |
                 (uint32_t)bytes[offset + 2] << 16 | (uint32_t)bytes[offset + 3] << 24;
    return (int32_t)v;
}

inline void PutInt32(Bytes &bytes, size_t offset, int32_t value) {
    uint32_t v = (uint32_t)value;
    for (int i = 0; i < 4; i++)
        bytes[offset + i] = (uint8_t)(v >> (8 * i));
}

inline void PutText(Bytes &bytes, size_t offset, const char *text) {
    memcpy(bytes.data() + offset, text, strlen(text));
}

/* The text stored at offset, up to its zero (or limit bytes). */
inline std::string TextAt(const Bytes &bytes, size_t offset, size_t limit) {
    std::string text;
    for (size_t i = offset; i < offset + limit && i < bytes.size() && bytes[i] != 0; i++)
        text += (char)bytes[i];
    return text;
}

/* A parameter file: the count, then the records as given. */
inline Bytes FileOf(int32_t count, const std::vector<SortParameterRecord> &entries) {
    Bytes bytes(4);
    PutInt32(bytes, 0, count);
    for (const SortParameterRecord &entry : entries) {
        const uint8_t *p = (const uint8_t *)&entry;
        bytes.insert(bytes.end(), p, p + sizeof entry);
    }
    return bytes;
}

/* The record stored as entry index of a file's bytes. */
inline SortParameterRecord EntryOf(const Bytes &bytes, int index) {
    SortParameterRecord record;
    memset(&record, 0x5A, sizeof record);
    size_t offset = (size_t)EntryOffset(index);
    EXPECT_LE(offset + sizeof record, bytes.size());
    if (offset + sizeof record <= bytes.size())
        memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

/* A valid record whose record length tells it apart from others. */
inline SortParameterRecord SampleRecord(const char *inputPath, int32_t recordLength) {
    SortParameterRecord record;
    memset(&record, 0, sizeof record);
    memcpy(record.Magic, "tvp", 4);
    strcpy(record.InputPath, inputPath);
    strcpy(record.OutputPath, "/data/out.dat");
    record.RecordLength = recordLength;
    record.KeyCount = 1;
    record.StatisticsOn = 0;
    for (KeySpec &key : record.Keys) {
        key.Type = ' ';
        key.Sequence = ' ';
    }
    record.Keys[0] = KeySpec{1, 4, 'c', 'a'};
    for (int k = 0; k < MaxKeys; k++)
        snprintf(record.KeyTitles[k], KeyTitleSize, "Key %d:", k + 1);
    return record;
}

inline bool SameRecord(const SortParameterRecord &a, const SortParameterRecord &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

class ParamsTest : public ::testing::Test {
  protected:
    /* The application state the operations of this test work on. */
    AppState state;
    std::string Dir;
    HWND Dialog = nullptr;
    HWND List = nullptr;
    /* Called with the dialog after a load that reached CurrentParameters,
    ** where the Sort Parameter dialog shows the entry. */
    void (*LoadedHook)(HWND dialog) = nullptr;

    void LoadInto(const char *identifier) {
        if (LoadSavedEntryInto(state, Dialog, identifier) && LoadedHook != nullptr)
            LoadedHook(Dialog);
    }

    void SetUp() override {
        scripted::Use();
        char pattern[] = "/tmp/tovel-params-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Dir = pattern;
        std::filesystem::create_directory(Dir + "/home");
        setenv("HOME", (Dir + "/home").c_str(), 1);
        ResetProcessState(state);
        SetDefaultKeyTitles(state.StagingRecord);
        ASSERT_LT(Dir.size(), sizeof state.StartDirectory);
        strcpy(state.StartDirectory, Dir.c_str());
        ASSERT_EQ(chdir(Dir.c_str()), 0);

        WNDCLASSA windowClass;
        memset(&windowClass, 0, sizeof windowClass);
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.lpszClassName = "ParamsTestDialog";
        RegisterClassA(&windowClass); /* a second registration may fail; the class stays */
        Dialog = CreateWindowExA(0, "ParamsTestDialog", "Sort Parameter Input", WS_OVERLAPPED, 11,
                                 23, 317, 205, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Dialog, nullptr);
        List =
            CreateWindowExA(0, "LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_NOTIFY, 5, 5,
                            100, 100, Dialog, (HMENU)(intptr_t)IDC_SAVED_ENTRIES, nullptr, nullptr);
        ASSERT_NE(List, nullptr);
        ASSERT_EQ(GetDlgItem(Dialog, IDC_SAVED_ENTRIES), List);
    }

    void TearDown() override {
        if (chdir("/") == 0)
            std::filesystem::remove_all(Dir);
    }

    std::string PathOf(const std::string &name) const { return Dir + "/" + name; }
    bool Exists(const std::string &name) const {
        return std::filesystem::exists(std::filesystem::symlink_status(PathOf(name)));
    }

    /* The list's items, in the list's own order. */
    std::vector<std::string> ListItems() const {
        std::vector<std::string> items;
        LRESULT count = SendMessageA(List, LB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; i++) {
            LRESULT length = SendMessageA(List, LB_GETTEXTLEN, (WPARAM)i, 0);
            std::string text((size_t)std::max<LRESULT>(length, 0) + 1, '\0');
            SendMessageA(List, LB_GETTEXT, (WPARAM)i, (LPARAM)text.data());
            text.resize(strlen(text.c_str()));
            items.push_back(text);
        }
        return items;
    }

    std::vector<std::string> SortedListItems() const {
        std::vector<std::string> items = ListItems();
        std::sort(items.begin(), items.end());
        return items;
    }

    void ResetList() { SendMessageA(List, LB_RESETCONTENT, 0, 0); }

    /* List afresh, as the dialog does when it opens. */
    std::vector<std::string> Relist() {
        ResetList();
        ListSavedEntriesInto(state, Dialog);
        return SortedListItems();
    }

    /* Fill CurrentParameters with a set told apart by its record length. */
    void SetCurrent(const char *inputPath, int32_t recordLength) {
        memset(&state.CurrentParameters, 0, sizeof state.CurrentParameters);
        strcpy(state.CurrentParameters.InputPath, inputPath);
        strcpy(state.CurrentParameters.OutputPath, "/data/out.dat");
        state.CurrentParameters.RecordLength = recordLength;
        state.CurrentParameters.KeyCount = 1;
        for (KeySpec &key : state.CurrentParameters.Keys) {
            key.Type = ' ';
            key.Sequence = ' ';
        }
        state.CurrentParameters.Keys[0] = KeySpec{1, 4, 'c', 'a'};
    }

    /* What the dialog does after a valid fixed-length validation. */
    void Save(const char *inputPath, int32_t recordLength) {
        SetCurrent(inputPath, recordLength);
        PackParameters(state);
        SaveLastUsedFrom(state, Dialog);
    }

    /* Every box shown since the last call, as (title, text) pairs. */
    std::vector<std::pair<std::string, std::string>> TakeBoxes() {
        std::vector<std::pair<std::string, std::string>> shown;
        for (const scripted::ShownBox &box : scripted::Boxes()) {
            EXPECT_EQ(box.Type, (UINT)MB_OK) << box.Text;
            shown.emplace_back(box.Title, box.Text);
        }
        scripted::ClearBoxes();
        return shown;
    }

    /* True when every box so far was owned by owner. */
    bool AllBoxesOwnedBy(HWND owner) const {
        for (const scripted::ShownBox &box : scripted::Boxes())
            if (box.Owner != owner)
                return false;
        return true;
    }
};

typedef std::vector<std::pair<std::string, std::string>> BoxList;

/* While it lives, the test runs without the rights of root, so that file
** permissions hold: as root, the directory and its files are handed to the
** user "nobody" and the effective ids become that user's; otherwise nothing
** changes. The ids come back when it ends. */
class WithoutRootRights {
  public:
    explicit WithoutRootRights(const std::string &dir) { Drop(dir); }
    ~WithoutRootRights() {
        if (Dropped) {
            EXPECT_EQ(seteuid(0), 0);
            EXPECT_EQ(setegid(0), 0);
        }
    }

  private:
    bool Dropped = false;

    void Drop(const std::string &dir) {
        if (geteuid() != 0)
            return;
        struct passwd *nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        for (const auto &entry : std::filesystem::recursive_directory_iterator(dir))
            ASSERT_EQ(lchown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(chown(dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(setegid(nobody->pw_gid), 0);
        ASSERT_EQ(seteuid(nobody->pw_uid), 0);
        Dropped = true;
    }
};

} // namespace params_test

#endif
