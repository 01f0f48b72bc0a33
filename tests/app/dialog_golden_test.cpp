/*
** The golden jobs through the third front end: the Sort Parameter dialog,
** driven by the scripted view, runs jobs of tests/golden/golden-runs.sh with
** the statistics report on. Its output file and report must match, byte for
** byte (clock lines masked as the script masks them), what the stored golden
** runs left, and its error box must say what the batch run said. The inputs
** are built here exactly as the script builds them, and checked against the
** stored copies, so the test needs nothing of the script at run time.
*/
#include "app/sort_dialog.h"

#include "common/messages.h"
#include "params/parameter_files.h"
#include "resources/ids.h"
#include "tests/app/dialog_fixture.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

namespace {

using dialogtest::Box;

const std::string Golden = TOVEL_GOLDEN_DIR;

std::string StoredFile(const std::string &path) {
    std::ifstream in(Golden + "/" + path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}
bool StoredExists(const std::string &path) {
    return std::filesystem::exists(Golden + "/" + path);
}

/* The script's pseudo-random step (perl's 64-bit integers do not wrap here). */
uint64_t Next(uint64_t x) {
    return (x * 1103515245u + 12345u) % 2147483648u;
}

/* fixed_records COUNT LENGTH SEED */
std::string FixedRecords(int count, int length, uint64_t seed) {
    std::string out;
    uint64_t x = seed;
    for (int i = 0; i < count; i++) {
        x = Next(x);
        char key[32];
        snprintf(key, sizeof key, "%c%c%09d", (int)(65 + (x >> 8) % 26), (int)(97 + (x >> 13) % 26),
                 (int)(x % 1000000000));
        std::string record = (std::string(key) + std::string(length, '.')).substr(0, length - 1);
        record += "\n";
        out += record.substr(0, length);
    }
    return out;
}

template <class T> void Put(std::string &out, T value) {
    char bytes[sizeof value];
    memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

/* binary_records: 60 records of 32 bytes, one field of each binary type. */
std::string BinaryRecords() {
    std::string out;
    uint64_t x = 7;
    for (int i = 0; i < 60; i++) {
        x = Next(x);
        int32_t number = (int32_t)(x % 20001) - 10000;
        double value = ((double)((x >> 4) % 2001) - 1000) / 8.0;
        if (i == 5)
            value = 0.0;
        if (i == 6)
            value = -0.0;
        char text[16];
        snprintf(text, sizeof text, "%s%04d", i % 3 ? "ab" : "AB", (int)(x % 97));
        out.append(text, 6);
        Put(out, number);
        Put(out, (uint16_t)(x % 65536));
        Put(out, (float)value);
        /* Adding +0.0 makes a negative zero positive, as the script's
        ** arithmetic does. */
        Put(out, -value * 3 + 0.0);
        snprintf(text, sizeof text, "r%07d", i);
        out.append(text, 8);
    }
    return out;
}

/* text_lines COUNT END SEED */
std::string TextLines(int count, const std::string &end, uint64_t seed) {
    std::string out;
    uint64_t x = seed;
    for (int i = 0; i < count; i++) {
        x = Next(x);
        int n = 1 + (int)(x % 60);
        for (int j = 1; j <= n; j++)
            out += (char)((i % 5 ? 97 : 65) + (x >> (j % 20)) % 26);
        out += end;
    }
    return out;
}

/* settings KIND: the Tovel.ini of the script, only its delimiter kind set. */
std::string SettingsFile(int32_t kind) {
    std::string out("tvp\0", 4);
    out += std::string(254, '\0');
    out += std::string("Srt\0", 4);
    for (int k = 0; k < 10; k++)
        Put(out, (int32_t)(k == 8 ? kind : 0));
    return out;
}

/* The report as the script keeps it: the date, time and clock lines masked. */
std::string MaskReport(const std::string &report) {
    static const std::regex date("Date - [0-9]{2}/[0-9]{2}/[0-9]{4}   Time - [0-9]{2}:[0-9]{2}");
    static const std::regex clicks(
        "(Prep Time|Sort Time|Merge Time|Write File Time|Total Run Time): *[0-9,N]+ Clicks");
    std::string masked = std::regex_replace(report, date, "Date - MM/DD/YYYY   Time - HH:MM");
    return std::regex_replace(masked, clicks, "$1: N Clicks");
}

/* The text of an error box as the command-line front ends print it: a batch
** run writes its box title line first; both end the text with a line feed
** unless it has one. */
std::string Printed(const std::string &text, bool batch) {
    std::string out = batch ? std::string(BatchErrorTitle) + "\n" + text : text;
    if (text.empty() || text.back() != '\n')
        out += '\n';
    return out;
}

/* What the dialog's report must be. */
enum class Report {
    Stored, /* the case's stored SortStat.txt, masked */
    None,   /* no file: the validation refused the job, or a failed interactive run
               left the earlier report (here none) as it was */
    NotOurs /* the stored report is another run's; ours must only exist */
};

struct Key {
    const char *Position, *Length, *Type, *Sequence;
};

struct GoldenJob {
    const char *Case;   /* folder in tests/golden/expected */
    const char *Inputs; /* which inputs to build (see BuildInputs) */
    int DelimiterKind;  /* -1: no Tovel.ini */
    const char *Input, *Output, *Length;
    std::vector<Key> Keys;
    std::vector<const char *> Titles; /* titles of keys 1.. when not the default */
    Report Expected;
    /* The run whose stderr the box must print; nullptr: "Sort Is Done!". */
    const char *Messages;
    bool MessagesOfBatch; /* a batch run's stderr (title line first) */
};

class DialogGoldenTest : public dialogtest::DialogTest {
  protected:
    /* The fixture's directory; each job runs in a folder of its own in it. */
    std::filesystem::path Top;

    void SetUp() override {
        dialogtest::DialogTest::SetUp();
        Top = Dir;
    }
    void TearDown() override {
        Dir = Top; /* a job that stopped early must not keep the whole tree */
        dialogtest::DialogTest::TearDown();
    }

    /* Build the case's inputs as golden-runs.sh does and check each against
    ** its stored copy (which would show a generator that drifted). */
    void BuildInputs(const std::string &which, const std::string &gcase) {
        std::vector<std::pair<std::string, std::string>> files;
        if (which == "binary")
            files = {{"in.dat", BinaryRecords()}};
        else if (which == "fixed-1-50")
            files = {{"in.dat", FixedRecords(1, 50, 1)}};
        else if (which == "fixed-10-50")
            files = {{"in.dat", FixedRecords(10, 50, 1)}};
        else if (which == "fixed-10-50-tail")
            files = {{"in.dat", FixedRecords(10, 50, 1) + "tail"}};
        else if (which == "empty")
            files = {{"in.dat", ""}};
        else if (which == "none")
            files = {};
        else if (which == "elsewhere")
            files = {{"data/in.dat", FixedRecords(40, 25, 9)}};
        else if (which == "default-kind")
            files = {{"in.txt", TextLines(50, "\n", 8)}};
        else if (which == "kind1")
            files = {{"in.txt", TextLines(300, "\r", 6) + "with\nlf inside\r\r\nlast without end"}};
        else if (which == "binary-text")
            files = {{"in.txt", TextLines(200, "\n", 9)}};
        else if (which == "too-long")
            files = {{"long.txt", "short\n" + std::string(513, 'x') + "\nend\n"},
                     {"edge.txt", "short\n" + std::string(512, 'y') + "\nend\n"}};
        else if (which == "bad-delimiter")
            files = {{"lf.txt", "bbb\r\naaa\nccc\r\n"}, {"cr.txt", "bbb\r\naaa\rccc\r\n"}};
        else if (which == "past-longest")
            files = {{"in.txt", "abc\nde\nfghij\n"}};
        else if (which == "one-line")
            files = {{"in.txt", "only line\n"}};
        else if (which == "report-dir")
            files = {{"in.txt", TextLines(20, "\n", 10)}};
        else
            FAIL() << "no inputs named " << which;
        for (const auto &[name, bytes] : files) {
            WriteFile(name, bytes);
            std::string stored = gcase + "/files/" + name;
            ASSERT_TRUE(StoredExists(stored)) << stored;
            EXPECT_EQ(bytes, StoredFile(stored))
                << "input " << name << " differs from the script's";
        }
        if (which == "report-dir")
            std::filesystem::create_directory(Path("SortStat.txt"));
    }

    /* Type the job into the open dialog, tick the report, press SORT. */
    void TypeAndSort(const GoldenJob &job) {
        scripted::TypeText(IDC_INPUT_FILE, job.Input);
        scripted::TypeText(IDC_OUTPUT_FILE, job.Output);
        scripted::TypeText(IDC_RECORD_LENGTH, job.Length);
        for (size_t k = 0; k < job.Keys.size(); k++) {
            scripted::TypeText(IDC_KEY_POSITION((int)k), job.Keys[k].Position);
            scripted::TypeText(IDC_KEY_LENGTH((int)k), job.Keys[k].Length);
            scripted::TypeText(IDC_KEY_TYPE((int)k), job.Keys[k].Type);
            scripted::TypeText(IDC_KEY_SEQUENCE((int)k), job.Keys[k].Sequence);
        }
        scripted::Do([&] { EXPECT_FALSE(Ticked(IDC_STATISTICS)); });
        scripted::ClickButton(IDC_STATISTICS);
        scripted::ClickButton(IDC_SORT);
    }
};

/* The report beside the input: the directory part of a relative path. */
std::string ReportName(const std::string &input) {
    size_t slash = input.rfind('/');
    return slash == std::string::npos ? "SortStat.txt"
                                      : input.substr(0, slash + 1) + "SortStat.txt";
}

/* Stored output of a case: absent when the golden runs left none. */
/* A shell run's standard error without the shell's own "tovel: ..." lines,
** which follow the program's messages there and never stand in a box. */
std::string WithoutShellLines(const std::string &text) {
    std::string kept;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(at, 7, "tovel: ") != 0)
            kept += text.substr(at, end - at);
        at = end;
    }
    return kept;
}

std::string OutputPath(const GoldenJob &job) {
    return std::string(job.Case) + "/files/" + job.Output;
}

const std::vector<GoldenJob> &Jobs() {
    static const std::vector<GoldenJob> jobs = {
        /* Fixed-length records, every binary key type; the six-key run's
        ** report is the one stored, with its three titled keys. */
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "six.dat",
         "32",
         {{"1", "2", "c", "a"},
          {"13", "4", "f", "d"},
          {"7", "4", "i", "a"},
          {"11", "2", "u", "d"},
          {"17", "8", "f", "a"},
          {"25", "8", "a", "d"}},
         {"Prefix", "Float", "Key 3:", "Key 4:", "Key 5:", "Number"},
         Report::Stored,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-2.dat",
         "32",
         {{"1", "6", "c", "d"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-3.dat",
         "32",
         {{"1", "6", "a", "a"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-5.dat",
         "32",
         {{"7", "4", "i", "d"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-6.dat",
         "32",
         {{"11", "2", "u", "a"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-9.dat",
         "32",
         {{"13", "4", "f", "d"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        {"fixed-key-types",
         "binary",
         -1,
         "in.dat",
         "out-10.dat",
         "32",
         {{"17", "8", "f", "a"}, {"25", "8", "a", "a"}},
         {},
         Report::NotOurs,
         nullptr,
         false},
        /* The report goes beside the input, in its directory. */
        {"fixed-report-elsewhere",
         "elsewhere",
         -1,
         "data/in.dat",
         "data/sorted.dat",
         "25",
         {{"1", "10", "", ""}},
         {},
         Report::Stored,
         nullptr,
         false},
        /* Text lines: the default kind, CR-only lines, a text key read as
        ** ASCII, a line of exactly 512 bytes. */
        {"text-default-kind",
         "default-kind",
         -1,
         "in.txt",
         "sorted.txt",
         "variable",
         {{"1", "2", "", ""}},
         {},
         Report::Stored,
         nullptr,
         false},
        {"text-kind1-cr",
         "kind1",
         1,
         "in.txt",
         "sorted.txt",
         "variable",
         {{"1", "4", "", ""}},
         {},
         Report::Stored,
         nullptr,
         false},
        {"text-binary-key-types",
         "binary-text",
         2,
         "in.txt",
         "out-5.txt",
         "variable",
         {{"1", "5", "a", "d"}},
         {},
         Report::Stored,
         nullptr,
         false},
        {"text-line-too-long",
         "too-long",
         2,
         "edge.txt",
         "edge-out.txt",
         "variable",
         {{"1", "3", "c", "a"}},
         {},
         Report::Stored,
         nullptr,
         false},
        /* A report that cannot be written does not fail the sort: the box
        ** says done, as the batch run ends in success. */
        {"text-report-not-writable",
         "report-dir",
         2,
         "in.txt",
         "sorted.txt",
         "variable",
         {{"1", "3", "", ""}},
         {},
         Report::None,
         nullptr,
         false},
        /* Engine failures of text runs: the box shows the batch run's
        ** messages. The dialog makes no report where the batch run's holds
        ** them: a failed interactive run leaves the earlier report as it
        ** was (it once left an empty one in its place). */
        {"text-line-too-long",
         "too-long",
         2,
         "long.txt",
         "out.txt",
         "variable",
         {{"1", "3", "c", "a"}},
         {},
         Report::None,
         "text-line-too-long/batch-513.stderr",
         true},
        {"text-bad-delimiter",
         "bad-delimiter",
         0,
         "lf.txt",
         "out.txt",
         "variable",
         {{"1", "3", "c", "a"}},
         {},
         Report::None,
         "text-bad-delimiter/batch-lf.stderr",
         true},
        {"text-bad-delimiter",
         "bad-delimiter",
         0,
         "cr.txt",
         "out.txt",
         "variable",
         {{"1", "3", "c", "a"}},
         {},
         Report::None,
         "text-bad-delimiter/batch-cr.stderr",
         true},
        {"text-key-past-longest",
         "past-longest",
         2,
         "in.txt",
         "out.txt",
         "variable",
         {{"7", "3", "c", "a"}},
         {},
         Report::None,
         "text-key-past-longest/batch.stderr",
         true},
        {"text-one-line",
         "one-line",
         2,
         "in.txt",
         "out.txt",
         "variable",
         {{"1", "3", "c", "a"}},
         {},
         Report::None,
         "text-one-line/batch.stderr",
         true},
        /* Fixed-length jobs the dialog's validation refuses before any run:
        ** the batch run skips the validation and reaches the engine, so its
        ** words differ; the box prints what the shell, which validates as the
        ** dialog does, printed for the same job, and no report is made. Of
        ** too few records --sort makes a copy, --save keeps the refusal. */
        {"fixed-one-record",
         "fixed-1-50",
         -1,
         "in.dat",
         "saved.dat",
         "50",
         {{"1", "10", "", ""}},
         {},
         Report::None,
         "fixed-one-record/save.stderr",
         false},
        {"fixed-empty-input",
         "empty",
         -1,
         "in.dat",
         "saved.dat",
         "50",
         {{"1", "10", "", ""}},
         {},
         Report::None,
         "fixed-empty-input/save.stderr",
         false},
        {"fixed-size-not-divisible",
         "fixed-10-50-tail",
         -1,
         "in.dat",
         "sorted.dat",
         "50",
         {{"1", "10", "", ""}},
         {},
         Report::None,
         "fixed-size-not-divisible/sort.stderr",
         false},
        {"fixed-key-past-record",
         "fixed-10-50",
         -1,
         "in.dat",
         "sorted.dat",
         "50",
         {{"45", "10", "", ""}},
         {},
         Report::None,
         "fixed-key-past-record/sort.stderr",
         false},
        {"fixed-missing-input",
         "none",
         -1,
         "missing.dat",
         "sorted.dat",
         "50",
         {{"1", "10", "", ""}},
         {},
         Report::None,
         "fixed-missing-input/sort.stderr",
         false},
    };
    return jobs;
}

TEST_F(DialogGoldenTest, JobsMatchTheStoredGoldenRuns) {
    ASSERT_TRUE(StoredExists("fixed-key-types/files/six.dat")) << Golden;
    int index = 0;
    for (const GoldenJob &job : Jobs()) {
        SCOPED_TRACE(std::string(job.Case) + " " + job.Input + " -> " + job.Output);
        /* Each job in a fresh directory, as each case of the script. */
        std::string sub = "job" + std::to_string(index++);
        Dir = Top / sub;
        std::filesystem::create_directory(Dir);
        ASSERT_EQ(chdir(Dir.c_str()), 0);
        strcpy(state.StartDirectory, Dir.c_str());
        if (job.DelimiterKind >= 0)
            WriteFile("Tovel.ini", SettingsFile(job.DelimiterKind));
        LoadSettings(state);
        /* The dialog shows the last job's fields: each job starts from
        ** cleared parameters and an unticked report box. */
        ClearParameters(state);
        state.CurrentParameters.StatisticsOn = 0;
        SetDefaultKeyTitles(state.StagingRecord);
        for (size_t k = 0; k < job.Titles.size(); k++) {
            memset(state.StagingRecord.KeyTitles[k], 0, sizeof state.StagingRecord.KeyTitles[k]);
            strcpy(state.StagingRecord.KeyTitles[k], job.Titles[k]);
        }
        BuildInputs(job.Inputs, job.Case);
        size_t boxesBefore = scripted::Boxes().size();

        TypeAndSort(job);
        if (job.Messages != nullptr) /* a failed sort leaves the dialog open */
            scripted::ClickButton(IDC_RETURN_TO_MAIN);
        EXPECT_EQ(OpenSortDialog(state, Owner), 0);

        std::vector<Box> boxes = Boxes();
        ASSERT_EQ(boxes.size(), boxesBefore + 1);
        const Box &shown = boxes.back();
        if (job.Messages == nullptr) {
            EXPECT_EQ(shown, (Box{"Status", "Sort Is Done!"}));
        } else {
            EXPECT_EQ(shown.Title, ErrorTitle);
            EXPECT_EQ(Printed(shown.Text, job.MessagesOfBatch),
                      WithoutShellLines(StoredFile(job.Messages)))
                << "box text: " << shown.Text;
        }

        /* The output: the stored one byte for byte, or none where the
        ** golden run left none. */
        if (StoredExists(OutputPath(job))) {
            ASSERT_TRUE(Exists(job.Output));
            EXPECT_EQ(ReadFile(job.Output), StoredFile(OutputPath(job)));
        } else {
            EXPECT_FALSE(Exists(job.Output));
        }

        std::string report = ReportName(job.Input);
        std::string storedReport = std::string(job.Case) + "/files/" + report;
        switch (job.Expected) {
        case Report::Stored:
            ASSERT_TRUE(std::filesystem::is_regular_file(Path(report)));
            EXPECT_EQ(MaskReport(ReadFile(report)), StoredFile(storedReport));
            break;
        case Report::None:
            EXPECT_FALSE(std::filesystem::is_regular_file(Path(report)));
            break;
        case Report::NotOurs: {
            /* Another job over the same input: ours names its own output and
            ** counts the same records of the same size. */
            ASSERT_TRUE(std::filesystem::is_regular_file(Path(report)));
            std::string ours = ReadFile(report), stored = StoredFile(storedReport);
            EXPECT_NE(ours.find(std::string(" Output File: ") + job.Output + "\r\n"),
                      std::string::npos);
            for (const char *line : {"\r\n Number of Records:", "\r\n Record Size:"}) {
                size_t at = stored.find(line);
                ASSERT_NE(at, std::string::npos) << line;
                std::string whole = stored.substr(at, stored.find('\r', at + 2) - at);
                EXPECT_NE(ours.find(whole), std::string::npos) << whole;
            }
            break;
        }
        }
    }
}

} // namespace
