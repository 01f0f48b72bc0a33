/*
** A sort from the Sort Parameter dialog on its worker thread, with the
** progress window over the dialog, driven through the scripted view. The
** probe seam holds the engine at a report, so that a small file shows a run
** in progress: the window's texts and bar, the dialog taking no input,
** Cancel (Escape) stopping the run with the earlier output as it was and no
** temporary file left, and a run that ends sorted.
*/
#include "app/sort_dialog.h"
#include "app/sort_progress.h"

#include "common/version.h"
#include "resources/ids.h"
#include "tests/app/dialog_fixture.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace {

using dialogtest::Box;

/* What the probe does, and what it saw (on the worker thread). */
std::atomic<bool> Release{false};
std::mutex SeenLock;
std::vector<SortPhase> SeenPhases;

/* A guard against a test that never releases: the run goes on after it, and
** the test's own checks then fail. It times nothing. */
constexpr auto HoldGuard = std::chrono::seconds(30);

void WaitFor(const std::function<bool()> &released) {
    auto until = std::chrono::steady_clock::now() + HoldGuard;
    while (!released() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void HoldUntilCanceled(SortPhase phase, uint64_t, uint64_t, const std::atomic<bool> *cancel) {
    {
        std::lock_guard<std::mutex> hold(SeenLock);
        SeenPhases.push_back(phase);
    }
    WaitFor([cancel] { return cancel->load(); });
}

void HoldAtTheEndOfWriting(SortPhase phase, uint64_t done, uint64_t total,
                           const std::atomic<bool> *) {
    {
        std::lock_guard<std::mutex> hold(SeenLock);
        SeenPhases.push_back(phase);
    }
    if (phase == SortPhase::Writing && done == total)
        WaitFor([] { return Release.load(); });
}

class SortProgressTest : public dialogtest::DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        Release = false;
        SeenPhases.clear();
        /* 1000 records of 10 bytes, in descending order of their key. */
        std::string records;
        for (int i = 999; i >= 0; i--) {
            char record[11];
            snprintf(record, sizeof record, "%04d-rest\n", i);
            records += record;
        }
        WriteFile("in.dat", records);
    }
    void TearDown() override {
        SetSortProgressProbe(nullptr);
        DialogTest::TearDown();
    }
    INT_PTR Run() { return OpenSortDialog(state, Owner); }
    void TypeJob() {
        scripted::TypeText(IDC_INPUT_FILE, "in.dat");
        scripted::TypeText(IDC_OUTPUT_FILE, "out.dat");
        scripted::TypeText(IDC_RECORD_LENGTH, "10");
        scripted::TypeText(IDC_KEY_POSITION(0), "1");
        scripted::TypeText(IDC_KEY_LENGTH(0), "4");
    }
    /* The progress window, while it is open: the innermost dialog over the
    ** Sort Parameter dialog. */
    static HWND ProgressWindow() {
        std::vector<HWND> open = core::OpenDialogs();
        return open.size() >= 2 ? open.back() : nullptr;
    }
    static HWND SortDialog() {
        std::vector<HWND> open = core::OpenDialogs();
        return open.empty() ? nullptr : open.front();
    }
    static std::string ProgressText(int id) { return core::Text(GetDlgItem(ProgressWindow(), id)); }
    std::set<std::string> Files() {
        std::set<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(Dir))
            names.insert(entry.path().filename().string());
        return names;
    }
};

TEST_F(SortProgressTest, CancelStopsTheRunAndLeavesTheEarlierOutput) {
    WriteFile("out.dat", "the earlier output\n");
    SetSortProgressProbe(HoldUntilCanceled);
    TypeJob();
    scripted::ClickButton(IDC_SORT);
    scripted::WaitUntil("the run held at a report", [] {
        std::lock_guard<std::mutex> hold(SeenLock);
        return ProgressWindow() != nullptr && !SeenPhases.empty();
    });
    scripted::DuringWork();
    scripted::Do([] {
        HWND progress = ProgressWindow();
        ASSERT_NE(progress, nullptr);
        EXPECT_EQ(GetParent(progress), SortDialog()) << "owned by the Sort dialog";
        EXPECT_FALSE(IsWindowEnabled(SortDialog())) << "the dialog takes no input meanwhile";
        EXPECT_TRUE(IsWindowVisible(SortDialog()));
        EXPECT_EQ(core::Text(SortDialog()),
                  "        Tovel v" TOVEL_VERSION " - Sort Parameter Input");
        std::string phase = ProgressText(IDC_PROGRESS_PHASE);
        EXPECT_TRUE(phase == "Reading the input..." || phase == "Sorting..." ||
                    phase == "Merging..." || phase == "Writing the output...")
            << phase;
        EXPECT_NE(ProgressText(IDC_PROGRESS_COUNT).find(" of 1,000 records"), std::string::npos)
            << ProgressText(IDC_PROGRESS_COUNT);
        /* Centred over the dialog. */
        RECT over, dialog;
        GetWindowRect(progress, &over);
        GetWindowRect(SortDialog(), &dialog);
        EXPECT_LE(std::abs((over.left + over.right) - (dialog.left + dialog.right)), 2);
        EXPECT_LE(std::abs((over.top + over.bottom) - (dialog.top + dialog.bottom)), 2);
    });
    scripted::DuringWork();
    scripted::PressEscape(); /* Escape is Cancel */
    scripted::Do([this] {
        EXPECT_EQ(ProgressWindow(), nullptr) << "the window goes with the run";
        EXPECT_NE(SortDialog(), nullptr) << "a canceled run stays in the dialog";
        EXPECT_TRUE(IsWindowEnabled(SortDialog()));
        EXPECT_EQ(Text(IDC_INPUT_FILE), "in.dat");
        EXPECT_EQ(Text(IDC_OUTPUT_FILE), "out.dat");
        EXPECT_EQ(Text(IDC_RECORD_LENGTH), "10");
        EXPECT_EQ(Text(IDC_KEY_LENGTH(0)), "4");
        EXPECT_EQ(core::Text(SortDialog()),
                  "        Tovel v" TOVEL_VERSION " - Sort Parameter Input");
    });
    scripted::PressEscape();
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Canceled!"}}));
    EXPECT_EQ(ReadFile("out.dat"), "the earlier output\n");
    /* No temporary file is left beside the output. */
    EXPECT_EQ(Files(), (std::set<std::string>{"in.dat", "out.dat", "spt.spt"}));
    std::lock_guard<std::mutex> hold(SeenLock);
    EXPECT_EQ(SeenPhases.size(), 1u) << "held at its first report until Cancel";
}

TEST_F(SortProgressTest, ARunShowsItsPhasesAndEndsSorted) {
    SetSortProgressProbe(HoldAtTheEndOfWriting);
    TypeJob();
    scripted::ClickButton(IDC_SORT);
    scripted::WaitUntil("the end of writing shown", [] {
        return ProgressWindow() != nullptr &&
               ProgressText(IDC_PROGRESS_PHASE) == "Writing the output...";
    });
    scripted::DuringWork();
    scripted::Do([] {
        EXPECT_EQ(ProgressText(IDC_PROGRESS_COUNT), "1,000 of 1,000 records");
        EXPECT_EQ(ProgressText(IDC_PROGRESS_TIME).rfind("100% done, ", 0), 0u)
            << ProgressText(IDC_PROGRESS_TIME);
        HWND bar = GetDlgItem(ProgressWindow(), IDC_PROGRESS_BAR);
        EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), ProgressBarRange);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(ProgressWindow(), IDC_PROGRESS_CANCEL)));
        Release = true;
    });
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Boxes(), (std::vector<Box>{{"Status", "Sort Is Done!"}}));
    std::string sorted = ReadFile("out.dat");
    ASSERT_EQ(sorted.size(), 10000u);
    EXPECT_EQ(sorted.substr(0, 20), "0000-rest\n0001-rest\n");
    EXPECT_EQ(sorted.substr(9990), "0999-rest\n");
    std::lock_guard<std::mutex> hold(SeenLock);
    ASSERT_FALSE(SeenPhases.empty());
    EXPECT_EQ(SeenPhases.front(), SortPhase::Reading);
    EXPECT_EQ(SeenPhases.back(), SortPhase::Writing);
    for (size_t i = 1; i < SeenPhases.size(); i++)
        EXPECT_LE((int)SeenPhases[i - 1], (int)SeenPhases[i]) << "phases come in order";
}

/* Counts with their digits grouped by threes, as the window shows them. */
TEST(SortProgressTexts, DigitsAreGroupedByThrees) {
    struct Case {
        uint64_t Value;
        const char *Text;
    } cases[] = {{0, "0"},
                 {7, "7"},
                 {999, "999"},
                 {1000, "1,000"},
                 {128385, "128,385"},
                 {2000000, "2,000,000"},
                 {UINT64_MAX, "18,446,744,073,709,551,615"}};
    for (const Case &c : cases) {
        char text[32];
        GroupDigits(c.Value, text, sizeof text);
        EXPECT_STREQ(text, c.Text);
    }
    char tiny[4];
    GroupDigits(1234567, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "1,2") << "cut to the buffer";
}

TEST(SortProgressTexts, DurationsInMinutesAndHours) {
    struct Case {
        uint64_t Seconds;
        const char *Text;
    } cases[] = {{0, "0:00"}, {7, "0:07"}, {75, "1:15"}, {754, "12:34"}, {3725, "1:02:05"}};
    for (const Case &c : cases) {
        char text[24];
        FormatDuration(c.Seconds, text, sizeof text);
        EXPECT_STREQ(text, c.Text);
    }
}

struct Report {
    SortPhase Phase;
    uint64_t Done, Total;
    uint32_t Elapsed; /* milliseconds into the run */
    const char *PhaseText, *CountText, *TimeText;
    int Bar;
};

void ShowReports(int32_t recordLength, uint64_t inputSize, const std::vector<Report> &reports) {
    SortProgressView view;
    int before = 0;
    for (const Report &r : reports) {
        SCOPED_TRACE(std::string(r.PhaseText) + " " + std::to_string(r.Done) + " of " +
                     std::to_string(r.Total));
        SortProgressTexts texts;
        AdvanceSortProgress(view, r.Phase, r.Done, r.Total, recordLength, inputSize, r.Elapsed,
                            &texts);
        EXPECT_STREQ(texts.Phase, r.PhaseText);
        EXPECT_STREQ(texts.Count, r.CountText);
        EXPECT_STREQ(texts.Time, r.TimeText);
        EXPECT_EQ(texts.Bar, r.Bar);
        EXPECT_GE(texts.Bar, before) << "the bar went back";
        before = texts.Bar;
    }
}

/* One run of 2,000,000 records as the engine reports it: a sub-step that
** starts its count anew, a phase that comes again (a run past its memory)
** and the end of merging before the writing: one bar over the whole run,
** each phase its measured share, that never goes back; the records of a
** phase never fall back; the time left once the run is steady. */
TEST(SortProgressTexts, OneForwardBarOverTheWholeRun) {
    ShowReports(100, 200000000,
                {{SortPhase::Reading, 0, 8, 0, "Reading the input...", "0 of 2,000,000 records",
                  "0% done, 0:00 elapsed", 0},
                 {SortPhase::Reading, 4, 8, 1000, "Reading the input...",
                  "1,000,000 of 2,000,000 records", "10% done, 0:01 elapsed", 100},
                 {SortPhase::Reading, 8, 8, 2000, "Reading the input...",
                  "2,000,000 of 2,000,000 records", "20% done, 0:02 elapsed", 200},
                 {SortPhase::Sorting, 50, 64, 2500, "Sorting...", "1,562,500 of 2,000,000 records",
                  "70% done, 0:02 elapsed", 707},
                 {SortPhase::Sorting, 0, 11001, 3000, "Sorting...",
                  "1,562,500 of 2,000,000 records", "70% done, 0:03 elapsed, about 0:02 left", 707},
                 {SortPhase::Sorting, 11001, 11001, 6000, "Sorting...",
                  "2,000,000 of 2,000,000 records", "85% done, 0:06 elapsed, about 0:02 left", 850},
                 {SortPhase::Merging, 2000000, 2000000, 6000, "Merging...",
                  "2,000,000 of 2,000,000 records", "90% done, 0:06 elapsed, about 0:01 left", 900},
                 {SortPhase::Writing, 1, 16, 7000, "Writing the output...",
                  "125,000 of 2,000,000 records", "90% done, 0:07 elapsed, about 0:01 left", 906},
                 {SortPhase::Sorting, 2007, 2007, 7100, "Sorting...",
                  "2,000,000 of 2,000,000 records", "90% done, 0:07 elapsed, about 0:01 left", 906},
                 {SortPhase::Writing, 16, 16, 3725000, "Writing the output...",
                  "2,000,000 of 2,000,000 records", "100% done, 1:02:05 elapsed", 1000}});
}

/* Text lines: bytes while they are read, then the part of the lines. */
TEST(SortProgressTexts, TextLinesCountBytesThenLines) {
    ShowReports(VariableRecordLength, 4000,
                {{SortPhase::Reading, 1, 4, 0, "Reading the input...", "1,000 of 4,000 bytes",
                  "5% done, 0:00 elapsed", 50},
                 {SortPhase::Writing, 1, 3, 4000, "Writing the output...", "33% of the lines",
                  "93% done, 0:04 elapsed, about 0:01 left", 933},
                 {SortPhase::Writing, 0, 3, 4500, "Writing the output...", "33% of the lines",
                  "93% done, 0:04 elapsed, about 0:01 left", 933},
                 {SortPhase::Sorting, 5, 5, 4600, "Sorting...", "100% of the lines",
                  "93% done, 0:04 elapsed, about 0:01 left", 933}});
}

/* An empty input: every phase is as good as finished. */
TEST(SortProgressTexts, AnEmptyInputIsDoneAtOnce) {
    ShowReports(7, 0,
                {{SortPhase::Sorting, 5, 5, 10, "Sorting...", "0 of 0 records",
                  "85% done, 0:00 elapsed", 850},
                 {SortPhase::Writing, 0, 0, 20, "Writing the output...", "0 of 0 records",
                  "100% done, 0:00 elapsed", 1000}});
}

} // namespace
