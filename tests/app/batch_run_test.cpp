/*
** The batch loader and run in process: every failure code with its exact
** ErrorText, and what a successful load leaves in the shared state.
*/
#include "app_fixture.h"

#include "app/batch_run.h"
#include "app/process_state.h"
#include "app/startup.h"
#include "common/error_text.h"
#include "common/shared_state.h"
#include "common/text.h"
#include "params/sort_parameter_record.h"

namespace {

// Each test gets a fresh temporary directory, which also serves as the start directory, and one
// AppState. RunWith may be called several times in a test: the state is not reset between calls,
// so later runs also show that earlier results are replaced.
class Batch : public TempDirTest {
  protected:
    AppState state;

    // The base SetUp comes first because Dir is only usable once the directory is made. The reset
    // precedes the other assignments so that it cannot undo them.
    void SetUp() override {
        TempDirTest::SetUp();
        ResetProcessState(state);
        SetDefaultKeyTitles(state.StagingRecord);
        CopyText(state.StartDirectory, sizeof state.StartDirectory, Dir.c_str(), PathBufferSize);
        state.BatchMode = 1;
    }

    int RunWith(const std::string &argument) {
        SetBatchArgument(state, argument.c_str());
        return RunBatch(state);
    }
};

TEST_F(Batch, EveryLoaderFailureHasItsCodeAndText) {
    // Entry a is good and entry b differs in its magic, so sales_b gives code 2. With two entries,
    // sales_c points past the count and gives code 4.
    WriteFile("sales.spt",
              ParameterFile({EntryBytes("in", "out", 3, {{1, 1, 'c', 'a'}}),
                             EntryBytes("in", "out", 3, {{1, 1, 'c', 'd'}}, 0, "tvq")}));
    // The count claims 3 entries but only one follows, so the file ends at byte 4 + 766 = 770,
    // just where entry b would start. The letter is within the count, yet the result is code 4,
    // not 2.
    WriteFile("short.spt", ParameterFile({EntryBytes("in", "out", 3, {{1, 1, 'c', 'a'}})}, 3));
    struct Case {
        std::string Argument;
        int Code;
        std::string Text;
    } cases[] = {
        {"sales", 1, "sales\n\n Invalid Command Line Parameter! (Bad File Name?)\n"},
        {"a%d%s", 1, "a%d%s\n\n Invalid Command Line Parameter! (Bad File Name?)\n"},
        {"sales_b", 2, "sales.spt\n\n Corrupted SPT File!\n"},
        {"nothing_a", 3, "nothing.spt\n\n Could Not Open SPT File!\n"},
        {"sales_c", 4, "sales.spt\n\n Invalid Sort Parameter Table pointer!\n"},
        {"sales_A", 4, "sales.spt\n\n Invalid Sort Parameter Table pointer!\n"},
        {"sales_", 4, "sales.spt\n\n Invalid Sort Parameter Table pointer!\n"},
        {"short_b", 4, "short.spt\n\n Invalid Sort Parameter Table pointer!\n"},
    };
    // RunBatch returns 1 whatever the failure; only BatchErrorCode and ErrorText tell the cases
    // apart. The argument a%d%s must come back unchanged, which shows it is not taken as a format
    // string.
    for (const Case &c : cases) {
        EXPECT_EQ(RunWith(c.Argument), 1) << c.Argument;
        EXPECT_EQ(state.BatchErrorCode, c.Code) << c.Argument;
        EXPECT_EQ(state.BatchResult, 1);
        EXPECT_EQ(std::string(state.ErrorText), c.Text) << c.Argument;
    }
}

// The entry is stored with statistics 0, yet both copies of the flag must read 1 after the load.
// Records are one byte long, so "ba" is two records and sorts to "ab".
TEST_F(Batch, SuccessfulLoadForcesTheReportAndPointsItAtTheInput) {
    WriteFile("data/in.dat", "ba");
    WriteFile("job.spt", ParameterFile({EntryBytes(Path("data/in.dat"), Path("data/out.dat"), 1,
                                                   {{1, 1, 'c', 'a'}}, 0)}));
    EXPECT_EQ(RunWith("job_a"), 0) << state.ErrorText;
    EXPECT_EQ(state.BatchResult, 0);
    EXPECT_EQ(state.CurrentParameters.StatisticsOn, 1);
    EXPECT_EQ(+state.StagingRecord.StatisticsOn, 1);
    EXPECT_EQ(std::string(state.LastDirectory), Path("data"));
    EXPECT_STREQ(state.CurrentParameters.InputPath, Path("data/in.dat").c_str());
    EXPECT_EQ(state.CurrentParameters.RecordLength, 1);
    EXPECT_EQ(ReadFile("data/out.dat"), "ab");
    EXPECT_TRUE(Exists("data/SortStat.txt"));
}

TEST_F(Batch, InputWithoutDirectoryPutsTheReportInTheStartDirectory) {
    WriteFile("in.dat", "ba");
    WriteFile("rel.spt", ParameterFile({EntryBytes("in.dat", "out.dat", 1, {{1, 1, 'c', 'a'}})}));
    EXPECT_EQ(RunWith("rel_a"), 0) << state.ErrorText;
    EXPECT_EQ(std::string(state.LastDirectory), "");
    EXPECT_TRUE(Exists("SortStat.txt"));
}

TEST_F(Batch, PathThatFillsItsFieldMarksTheEntryCorrupted) {
    /* A path filled to the last byte of its field, no terminating zero: cut
    ** by one character it would name another file, so nothing runs. */
    WriteFile("data/in.dat", "ba");
    // Offsets 4 and 259 start the input and output path fields, 255 bytes each: 4 + 255 = 259, and
    // 259 + 255 = 514, where the record length begins.
    for (size_t field : {(size_t)4, (size_t)259}) {
        SCOPED_TRACE(field);
        std::string entry =
            EntryBytes(Path("data/in.dat"), Path("data/out.dat"), 1, {{1, 1, 'c', 'a'}});
        // EntryBytes copies at most 254 bytes of a path, so the full field has to be written over
        // the finished entry.
        memset(&entry[field], 'p', 255);
        WriteFile("full.spt", ParameterFile({entry}));
        ParameterSet before = state.CurrentParameters;
        EXPECT_EQ(RunWith("full_a"), 1);
        EXPECT_EQ(state.BatchErrorCode, 2);
        EXPECT_EQ(std::string(state.ErrorText), "full.spt\n\n Corrupted SPT File!\n");
        EXPECT_EQ(memcmp(&before, &state.CurrentParameters, sizeof before), 0)
            << "a damaged entry never reaches CurrentParameters";
        EXPECT_FALSE(Exists("data/out.dat"));
        EXPECT_FALSE(Exists("data/SortStat.txt"));
    }
    /* One byte shorter, the same path is whole and runs. */
    std::string entry =
        EntryBytes(Path("data/in.dat"), Path("data/out.dat"), 1, {{1, 1, 'c', 'a'}});
    // For a path of 40 bytes this writes 214 fill bytes, at offsets 299 to 512, and leaves the
    // zero at 513. This run makes a report, so it must follow the loop, which expects none.
    memset(&entry[259 + Path("data/out.dat").size()], 'p', 254 - Path("data/out.dat").size());
    WriteFile("full.spt", ParameterFile({entry}));
    EXPECT_EQ(RunWith("full_a"), 0) << state.ErrorText;
    EXPECT_EQ(ReadFile("data/out.dat" + std::string(254 - Path("data/out.dat").size(), 'p')), "ab");
}

TEST(BatchArgumentCut, KeepsTheFirst124Characters) {
    AppState state;
    ResetAppState(state);
    std::string text(200, 'x');
    SetBatchArgument(state, text.c_str());
    EXPECT_EQ(std::string(state.BatchArgument), text.substr(0, 124));
    SetBatchArgument(state, "short");
    EXPECT_EQ(std::string(state.BatchArgument), "short");
    // The zero ending "short" is at index 5. Index 6 held an x from the longer argument, so a zero
    // there shows that the old text was cleared past the terminator.
    EXPECT_EQ(state.BatchArgument[6], '\0');
}

} // namespace
