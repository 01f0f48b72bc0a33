/*
** The statistics report: the counts field, the published example byte for
** byte with a set clock, and what the report holds after each kind of run.
*/
#include "engine_fixture.h"

namespace {

// FormatCount writes into the caller's buffer, so the field is copied into a string here before
// the buffer goes out of scope; the comparisons can then be on whole strings, leading blanks
// included.
std::string Count(uint64_t value) {
    char field[CountFieldSize];
    FormatCount(value, field);
    return field;
}

// Eleven characters is a minimum, not a limit: 123,456,789 fills the field exactly, 1,000,000,000
// takes 13, and the largest 64-bit value takes 20 digits and 6 commas, so CountFieldSize has to
// leave room for 26 characters and the terminator.
TEST(FormatCount, GroupsDigitsInAnElevenCharacterField) {
    struct Case {
        uint64_t Value;
        const char *Field;
    } cases[] = {{0, "          0"},
                 {999, "        999"},
                 {1000, "      1,000"},
                 {62060, "     62,060"},
                 {1234567, "  1,234,567"},
                 {12345678, " 12,345,678"},
                 {123456789, "123,456,789"},
                 {1000000000, "1,000,000,000"},
                 {4294967295u, "4,294,967,295"},
                 {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (const Case &c : cases)
        EXPECT_EQ(Count(c.Value), c.Field) << c.Value;
}

/* A group's line is what the report's printf formats made of it, for small,
** wide and negative figures and the ends of their types. */
TEST(FormatGroupLine, IsThePrintfLineForEveryKindOfFigure) {
    // The extreme values matter because %5i only pads: a figure wider than five characters
    // lengthens the line, and FormatGroupLine must lengthen its own in the same way.
    const GroupFigures cases[] = {{515, 481, 338, 997},  {0, 0, 0, 0},
                                  {0, 0, 1, 1},          {7, 12345, 99999, 100000},
                                  {123456, -1, -42, 5},  {INT32_MIN, INT32_MAX, INT32_MIN, 0},
                                  {1, 2, 0, UINT32_MAX}, {3, 4, 10, 3}};
    for (const GroupFigures &g : cases) {
        char expected[256];
        // Stack Depth is derived, not stored: calls less leaf calls, subtracted as unsigned and
        // then read as signed. With 3 calls and 10 leaf calls the difference wraps and prints as
        // -7, and INT32_MIN leaf calls cause no signed overflow.
        snprintf(expected, sizeof expected,
                 " Lo Branch =%5i  Hi Branch =%5i   Returns =%5i  Stack Depth =%5i\r\n",
                 g.LoBranches, g.HiBranches, g.LeafCalls,
                 (int)(g.GroupCalls - (uint32_t)g.LeafCalls));
        char line[GroupLineSize];
        const size_t length = FormatGroupLine(g, line);
        // The string is built from the returned length, so a length that is off by one fails here;
        // the terminator lies outside that length and needs the check of its own below.
        EXPECT_EQ(std::string(line, length), expected) << g.LoBranches << " " << g.GroupCalls;
        EXPECT_EQ(line[length], '\0');
    }
}

/* Lines joined by CR LF, the report's line break. */
std::string Crlf(const std::string &text) {
    // Every LF gains a CR, whatever stands before it, so the text passed in must hold bare LFs
    // only; one that already had CR LF would come out with two CRs.
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

class Report : public EngineTest {
  protected:
    // Fixes both clocks, so it has to be called before Run. The five ticks bound the four timed
    // steps: 1050 - 1000 = 50 for Prep, 2320 - 1050 = 1,270 for Sort, 10 for Merge, 60 for Write
    // File, and 2390 - 1000 = 1,390 in total.
    void SetClock() {
        const uint32_t ticks[] = {1000, 1050, 2320, 2330, 2390};
        SetEngineTestTicks(ticks, sizeof ticks / sizeof ticks[0]);
        const EngineDate date = {2007, 11, 28, 9, 7};
        SetEngineTestDate(&date);
    }
};

// The figures follow from groups of 997 records: 2500 gives 997, 997 and 506. Records already in
// order cost n(n-1)/2 compares in a group, so 496,506 twice and 127,765 once make the 1,120,777 of
// the report.
TEST_F(Report, PublishedExampleByteForByte) {
    /* 2500 records of 100 bytes already in key order, named as on the
    ** machine the example comes from. */
    std::vector<std::string> records;
    for (int i = 0; i < 2500; i++) {
        char key[11];
        // Ten digits and the terminator fill the buffer. The leading zeros make byte order the
        // same as numeric order, and since every number is distinct, the second key decides
        // nothing and is there for its line under Keys Used.
        snprintf(key, sizeof key, "%010d", i);
        records.push_back(key);
    }
    // Where the backslash is no path separator, this whole string is one file name, so no
    // directories are needed for it.
    WriteFile("C:\\DATA\\PARTS.DAT", FixedRecords(records, 100));
    SetJob("C:\\DATA\\PARTS.DAT", "C:\\DATA\\PARTSSrt.DAT", 100,
           {Key(1, 10, 'c', 'a'), Key(11, 2, 'u', 'd')}, 1);
    SetClock();
    ASSERT_EQ(Run(), 0) << Messages;

    // The literal opens with a line break, which is the blank line at the top of the report.
    // Blanks at line ends belong to the expected bytes, as after 09:07, so an editor that strips
    // them breaks the test.
    const std::string expected = Crlf(R"(
  Date - 11/28/2007   Time - 09:07 

  Input File: C:\DATA\PARTS.DAT
 Output File: C:\DATA\PARTSSrt.DAT

 Keys Used:
   Key 1:                Position:   1  Length:  10   Type: c   Seq: a
   Key 2:                Position:  11  Length:   2   Type: u   Seq: d

 Number of Records:      2,500
 Record Size:        100 Bytes

 Allocated Memory Usage:     62,060 Bytes

 Number of Sort Groups:          3

 Stack Recursion Statistics for Each Sort Group
 
 Lo Branch =    0  Hi Branch =  996   Returns =    1  Stack Depth =  996
 Lo Branch =    0  Hi Branch =  996   Returns =    1  Stack Depth =  996
 Lo Branch =    0  Hi Branch =  505   Returns =    1  Stack Depth =  505

  Number of Sort Compares:  1,120,777
 Number of Merge Compares:          0
 Total Number of Compares:  1,120,777

      Prep Time:         50 Clicks
      Sort Time:      1,270 Clicks
     Merge Time:         10 Clicks
Write File Time:         60 Clicks
 Total Run Time:      1,390 Clicks at 1000.00 Clicks/Second

)");
    EXPECT_EQ(ReadFile("SortStat.txt"), expected);
    EXPECT_EQ(ReadFile("C:\\DATA\\PARTSSrt.DAT"), FixedRecords(records, 100));
}

// 998 records are one full group of 997 and a last group of one. The one-record group shows 0 even
// for Returns, where a sorted group has at least 1; the 997 equal records give the same line as a
// full group already in order.
TEST_F(Report, GroupOfOneRecordShowsZeroCounters) {
    WriteFile("in.dat", std::string(998 * 2, 'x'));
    SetJob("in.dat", "out.dat", 2, {Key(1, 2)}, 1);
    ASSERT_EQ(Run(), 0);
    std::string report = ReadFile("SortStat.txt");
    EXPECT_NE(report.find(" Number of Sort Groups:          2\r\n"), std::string::npos);
    EXPECT_NE(
        report.find(" Lo Branch =    0  Hi Branch =  996   Returns =    1  Stack Depth =  996\r\n"
                    " Lo Branch =    0  Hi Branch =    0   Returns =    0  Stack Depth =    0\r\n"
                    "\r\n  Number of Sort Compares:"),
        std::string::npos)
        << report;
}

TEST_F(Report, VariableLengthRunAndALongTitle) {
    // The title is 26 characters. Shorter titles are padded to 20 and followed by two blanks, as
    // in the published example; a longer one is printed whole and only pushes Position to the
    // right.
    strcpy(Request.KeyTitles[0], "A Title Longer Than Twenty");
    WriteFile("in.txt", "b\r\na\r\n");
    Request.Batch = true; /* a successful batch run writes the full report, no messages */
    SetJob("in.txt", "out.txt", -1, {Key(1, 1)}, 1);
    ASSERT_EQ(Run(), 0) << Messages;
    std::string report = ReadFile("SortStat.txt");
    EXPECT_NE(report.find("\r\n   A Title Longer Than Twenty  Position:   1  Length:   1  "
                          " Type: c   Seq: a\r\n"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\r\n Record Size:  Variable Length\r\n"), std::string::npos);
    EXPECT_EQ(report.find("Longest"), std::string::npos);
    EXPECT_EQ(report.substr(report.size() - 4), "\r\n\r\n");
}

/* A failed run that is not unattended keeps no messages in its report, so
** it leaves the earlier report as it was, or none: it once left an empty
** report, or one cut at its group lines, in place of a whole earlier one. */
TEST_F(Report, FailedInteractiveRunKeepsTheEarlierReport) {
    // Each case fails at a different stage: opening the input, opening the output, and, through
    // the forced SequenceError, after the sort has already produced its group lines.
    struct Case {
        const char *Name;
        const char *Input;
        const char *Output;
        int16_t SequenceError;
    };
    const Case cases[] = {{"input missing", "missing.dat", "out.dat", 0},
                          {"output refused", "in.dat", "missing/", 0},
                          {"sequence error after the group lines", "in.dat", "out.dat", 1}};
    WriteFile("in.dat", "dcba");
    for (bool earlier : {true, false})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (earlier ? ", earlier report" : ", none"));
            // Clears what the previous case left, so that the rounds without an earlier report
            // really start with none.
            std::filesystem::remove(Path("SortStat.txt"));
            if (earlier)
                WriteFile("SortStat.txt", "earlier report");
            SetJob(c.Input, c.Output, 1, {Key(1, 1)}, 1);
            // Set on the job after SetJob and just before Run, since no input file can bring about
            // a sequence error by itself.
            Job.SequenceError = c.SequenceError;
            EXPECT_EQ(Run(), 1);
            Job.SequenceError = 0;
            EXPECT_FALSE(Outcome.ReportWritten);
            EXPECT_EQ(Messages.find("Sort Statistics"), std::string::npos) << Messages;
            if (earlier)
                EXPECT_EQ(ReadFile("SortStat.txt"), "earlier report");
            else
                EXPECT_FALSE(Exists("SortStat.txt"));
            EXPECT_FALSE(Exists("out.dat"));
        }
}

// The batch counterpart of the interactive case: the report is written although the run fails, and
// holds the messages. Their own line breaks stay bare LFs, while the breaks the report puts around
// them are CR LF.
TEST_F(Report, FailedBatchRunKeepsItsMessages) {
    Request.Batch = true;
    SetJob("missing.dat", "out.dat", 10, {Key(1, 1)}, 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(ReadFile("SortStat.txt"),
              "\r\n\r\n\n Could NOT Open Input File: missing.dat!\n" + Closing + "\r\n\r\n");
}

// A report that cannot be opened is only a warning: Run still returns 0 and the output is
// complete, and just the message and ReportNotWritten tell of it.
TEST_F(Report, ReportThatCannotBeCreatedDoesNotStopTheRun) {
    WriteFile("SortStat.txt", "old report");
    Request.ReportDirectory = (Dir / "no-such-dir").string();
    WriteFile("in.dat", "ba");
    SetJob("in.dat", "out.dat", 1, {Key(1, 1)}, 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(Messages, "\n Could NOT Open Sort Statistics File: \\SortStat.txt!\n");
    EXPECT_TRUE(ReportNotWritten());
    EXPECT_EQ(ReadFile("out.dat"), "ab");
    EXPECT_TRUE(Request.Statistics) << "the request is not changed";
}

// Here the report gives way: the sort runs and succeeds, and only the report is dropped. An output
// with the report's name is treated otherwise and fails the run, as the next test shows.
TEST_F(Report, ReportNeverReplacesTheInputFile) {
    /* An input called SortStat.txt in the report's directory. */
    WriteFile("SortStat.txt", "ba");
    SetJob(Path("SortStat.txt"), "out.dat", 1, {Key(1, 1)}, 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ReadFile("SortStat.txt"), "ba");
    EXPECT_EQ(ReadFile("out.dat"), "ab");
    EXPECT_TRUE(ReportNotWritten());
}

TEST_F(Report, OutputNamingTheReportIsRefused) {
    WriteFile("in.dat", "ba");
    SetJob("in.dat", Path("SortStat.txt"), 1, {Key(1, 1)}, 1);
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(Messages, "\n Output File cannot be the Sort Statistics File!\n" + Closing);
}

TEST_F(Report, EmptyReportDirectoryMeansTheCurrentDirectory) {
    Request.ReportDirectory.clear();
    WriteFile("in.dat", "ba");
    SetJob("in.dat", "out.dat", 1, {Key(1, 1)}, 1);
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(Exists("SortStat.txt"));
}

} // namespace
