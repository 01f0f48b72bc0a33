/*
** Black-box runs of build/tovel without a display, in temporary directories
** holding parameter files and inputs built byte by byte.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The tests build parameter, settings and data files byte by byte, run the program on them and
// compare its exit code, streams and files. Nothing is shared with the program but the file
// formats, so a change of layout has to be made in the helpers here too.
class Program : public TempDirTest {
  protected:
    /* Start the program in directory dir with these arguments and no display. */
    RunResult Start(const std::vector<std::string> &args, const std::string &dir = "") {
        // An empty dir means the temporary directory itself. The captured streams stay there even
        // when the program starts elsewhere.
        return RunWithoutDisplay(TOVEL_BINARY, args, dir.empty() ? Dir.string() : dir,
                                 Path(".stdout"), Path(".stderr"));
    }

    /* A valid settings file whose delimiter kind is kind. */
    static std::string SettingsBytes(int32_t kind) {
        // Starting from zeros leaves each text field terminated. The fields written are the mark
        // tvp at 0, the browse directory at 4, the name identifier at 258 and the delimiter kind
        // at 294.
        std::string settings(302, '\0');
        memcpy(&settings[0], "tvp", 3);
        memcpy(&settings[4], "/tmp", 4);
        memcpy(&settings[258], "Srt", 3);
        PutInt32(settings, 294, kind);
        return settings;
    }

    /* sales.spt with two entries over data/sales.dat: entry a sorts by the
    ** first byte ascending, entry b by bytes 2-3 descending, statistics off. */
    void MakeSales() {
        // Three records of three bytes, b1X, a3Y and c2Z, chosen so that the two entries put them
        // in different orders.
        WriteFile("data/sales.dat", "b1Xa3Yc2Z");
        std::string in = Path("data/sales.dat");
        WriteFile("sales.spt",
                  ParameterFile({EntryBytes(in, Path("data/sales_a.out"), 3, {{1, 1, 'c', 'a'}}),
                                 EntryBytes(in, Path("data/sales_b.out"), 3, {{2, 2, 'a', 'd'}})}));
    }
};

TEST_F(Program, BatchRunSortsSilentlyAndWritesTheReportNextToTheInput) {
    MakeSales();
    RunResult r = Start({"sales_b"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(r.Err, "");
    // Bytes 2-3 are 1X, 3Y and 2Z; descending, that is 3Y, 2Z, 1X.
    EXPECT_EQ(ReadFile("data/sales_b.out"), "a3Yc2Zb1X");
    EXPECT_FALSE(Exists("data/sales_a.out"));
    // The report lies in data, where the input is, and not in the directory the program was
    // started in.
    std::string report = ReadFile("data/SortStat.txt");
    EXPECT_NE(report.find("  Input File: " + Path("data/sales.dat") + "\r\n"), std::string::npos)
        << "an entry saved with the report off still gets one";
    EXPECT_NE(report.find(" Total Run Time:"), std::string::npos);
    EXPECT_FALSE(Exists("Tovel.ini")) << "a batch run writes no settings";
    EXPECT_EQ(ReadFile("data/sales.dat"), "b1Xa3Yc2Z");
}

TEST_F(Program, FailedBatchRunsShowTheirBoxOnStandardError) {
    MakeSales();
    const std::string title = "* * Tovel15 - Batch Command Line Error * *\n";
    /* The box, then the shell's line with the reason and what to do next. */
    const std::string list = "; saved entries: tovel --list\n";
    // Only the reason for a word that is no entry at all has the hint at --help; the reasons for a
    // file that cannot be opened end with the list hint alone.
    const std::string notEntry = " ... (tovel --help)" + list;
    // The last underscore divides file from entry, so "sales_b x_y" looks for "sales_b x.spt", and
    // a word without one is no entry. Entry letters are matched by case, and quotes reaching the
    // program belong to the name. The words with % must come out unchanged, which they would not
    // if they were used as a printf format.
    struct Case {
        std::vector<std::string> Args;
        std::string Text;
        std::string Reason;
    } cases[] = {
        {{"sales_c"},
         "sales.spt\n\n Invalid Sort Parameter Table pointer!\n",
         "tovel: sales.spt holds no whole entry sales_c; its entries: tovel --list sales.spt\n"},
        {{"sales_B"},
         "sales.spt\n\n Invalid Sort Parameter Table pointer!\n",
         "tovel: sales.spt holds no whole entry sales_B; its entries: tovel --list sales.spt\n"},
        {{"sales_"},
         "sales.spt\n\n Invalid Sort Parameter Table pointer!\n",
         "tovel: sales.spt holds no whole entry sales_; its entries: tovel --list sales.spt\n"},
        {{"sales"},
         "sales\n\n Invalid Command Line Parameter! (Bad File Name?)\n",
         "tovel: sales is not a saved entry; to sort a file: tovel --sort --input sales" +
             notEntry},
        {{"100% sales"},
         "100% sales\n\n Invalid Command Line Parameter! (Bad File Name?)\n",
         "tovel: 100% sales is not a saved entry; to sort a file: tovel --sort --input 100% sales" +
             notEntry},
        {{"%s%n_a"},
         "%s%n.spt\n\n Could Not Open SPT File!\n",
         "tovel: %s%n.spt: No such file or directory" + list},
        {{"\"sales_b\""},
         "\"sales.spt\n\n Could Not Open SPT File!\n",
         "tovel: \"sales.spt: No such file or directory" + list},
        {{"sales_b x_y"},
         "sales_b x.spt\n\n Could Not Open SPT File!\n",
         "tovel: sales_b x.spt: No such file or directory" + list},
        /* An empty word is an argument too: it names no file. */
        {{""}, "\n\n Invalid Command Line Parameter! (Bad File Name?)\n", ""},
    };
    for (const Case &c : cases) {
        RunResult r = Start(c.Args);
        EXPECT_EQ(r.ExitCode, 1) << c.Args[0];
        // The whole of standard error is compared, so the order of the box and the shell's line is
        // fixed too.
        EXPECT_EQ(r.Err, title + c.Text + c.Reason) << c.Args[0];
        EXPECT_EQ(r.Out, "");
    }
    // None of the near misses, such as sales_B or the quoted name, may have run entry b after all.
    EXPECT_FALSE(Exists("data/sales_b.out"));
}

TEST_F(Program, ArgumentIsCutAfter124Characters) {
    // Of 130 characters the first 124 are kept, and the messages show the cut name wherever they
    // repeat it.
    std::string name(130, 'n');
    RunResult r = Start({name});
    EXPECT_EQ(r.ExitCode, 1);
    const std::string cut = name.substr(0, 124);
    EXPECT_EQ(r.Err, "* * Tovel15 - Batch Command Line Error * *\n" + cut +
                         "\n\n Invalid Command Line Parameter! (Bad File Name?)\ntovel: " + cut +
                         " is not a saved entry; to sort a file: tovel --sort --input " + cut +
                         " ... (tovel --help); saved entries: tovel --list\n");

    /* The cut decides which entry runs: 122 characters of base name, "_b". */
    std::string base(122, 'q');
    WriteFile("data/q.dat", "ba");
    WriteFile(base + ".spt",
              ParameterFile(
                  {EntryBytes(Path("data/q.dat"), Path("data/q_a.out"), 1, {{1, 1, 'c', 'a'}}),
                   EntryBytes(Path("data/q.dat"), Path("data/q_b.out"), 1, {{1, 1, 'c', 'd'}})}));
    /* Uncut, the last underscore would name file ..._bXYZ.spt; cut, it is _b. */
    r = Start({base + "_bXYZ_a"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_FALSE(Exists("data/q_a.out"));
    // Entry b sorts descending and gives ba; entry a, which the uncut ending _a names, would have
    // given ab in its own file.
    EXPECT_EQ(ReadFile("data/q_b.out"), "ba");
}

TEST_F(Program, FailedSortCopiesItsMessagesIntoTheReport) {
    // An empty file gets the same message as one with a single record.
    WriteFile("data/x.dat", "");
    WriteFile("x.spt", ParameterFile({EntryBytes(Path("data/x.dat"), Path("data/x.out"), 10,
                                                 {{1, 1, 'c', 'a'}})}));
    RunResult r = Start({"x_a"});
    EXPECT_EQ(r.ExitCode, 1);
    const std::string text = "\n Only ONE Record in File - No Need to Sort!\n"
                             "\n* * * ERRORS! - Sort Terminated * * *";
    EXPECT_EQ(r.Err, "* * Tovel15 - Batch Command Line Error * *\n" + text + "\n");
    // The report takes the text of the messages with its bare line feeds as they are; only the
    // frame around it uses CR LF.
    EXPECT_EQ(ReadFile("data/SortStat.txt"), "\r\n\r\n" + text + "\r\n\r\n");
}

TEST_F(Program, CorruptedAndShortParameterFiles) {
    // The entry built with xyz as its last argument is refused as corrupted, and here no reason
    // from the shell follows the box.
    WriteFile("bad.spt", ParameterFile({EntryBytes("a", "b", 1, {{1, 1, 'c', 'a'}}, 0, "xyz")}));
    RunResult r = Start({"bad_a"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err,
              "* * Tovel15 - Batch Command Line Error * *\nbad.spt\n\n Corrupted SPT File!\n");

    /* A count of two over one whole entry and half of another. */
    std::string entry = EntryBytes("a", "b", 1, {{1, 1, 'c', 'a'}});
    // The count promises two entries, but the second has only its first 300 bytes. Asking for it
    // must be refused as no whole entry rather than read past the end of the file.
    WriteFile("short.spt", ParameterFile({entry, entry.substr(0, 300)}, 2));
    r = Start({"short_b"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_EQ(r.Err, "* * Tovel15 - Batch Command Line Error * *\nshort.spt\n\n Invalid Sort "
                     "Parameter Table pointer!\ntovel: short.spt holds no whole entry short_b; "
                     "its entries: tovel --list short.spt\n");
    // With no bytes at all there is not even a count to read, and the answer is the same refusal.
    WriteFile("empty.spt", "");
    r = Start({"empty_a"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Invalid Sort Parameter Table pointer!"), std::string::npos);
}

TEST_F(Program, AbsoluteParameterFileNameIsUsedAsItStands) {
    MakeSales();
    std::filesystem::create_directories(Path("elsewhere"));
    // The program starts in a directory without parameter files, so it can find the entry only by
    // using the given path unchanged.
    RunResult r = Start({Path("sales") + "_a"}, Path("elsewhere"));
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("data/sales_a.out"), "a3Yb1Xc2Z");
}

TEST_F(Program, DelimiterKindComesFromTheSettingsFile) {
    /* Lines ended by CR alone: kind 1 sorts them, kind 0 finds a delimiter error. */
    WriteFile("data/lines.txt", "pear\rapple\rfig\r");
    // A record length of -1 marks text lines of variable length.
    WriteFile("lines.spt", ParameterFile({EntryBytes(Path("data/lines.txt"), Path("data/lines.out"),
                                                     -1, {{1, 3, 'c', 'a'}})}));
    // The settings file is read from the start directory. The entry and its data stay the same in
    // both runs, so the kind alone decides between the error and the sorted file.
    WriteFile("Tovel.ini", SettingsBytes(0));
    RunResult r = Start({"lines_a"});
    EXPECT_EQ(r.ExitCode, 1);
    EXPECT_NE(r.Err.find("Record Delimeter Error in: " + Path("data/lines.txt")), std::string::npos)
        << r.Err;

    WriteFile("Tovel.ini", SettingsBytes(1));
    r = Start({"lines_a"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("data/lines.out"), "apple\rfig\rpear\r");
    EXPECT_NE(ReadFile("data/SortStat.txt").find(" Record Size:  Variable Length"),
              std::string::npos);
}

TEST_F(Program, WithoutArgumentOrDisplayItSaysHowToRunASavedSort) {
    /* "--" alone ends options that are not there: still no entry. */
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--"}}) {
        RunResult r = Start(args);
        EXPECT_EQ(r.ExitCode, 1) << args.size();
#ifdef TOVEL_GUI
        // A build with the window asks for a display and shows how a saved entry is run without
        // one.
        EXPECT_NE(r.Err.find("needs a display"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("tovel sales_b"), std::string::npos) << r.Err;
#else
        /* No display would help a build without the window: it says so. */
        EXPECT_EQ(r.Err.find("display"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("this build has no window"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("tovel ENTRY"), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("tovel --help"), std::string::npos) << r.Err;
#endif
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << "one line";
        // A start that ends with this message must not leave a settings or parameter file behind.
        EXPECT_FALSE(Exists("Tovel.ini"));
        EXPECT_FALSE(Exists("spt.spt"));
    }
}

/* Started in a directory that was removed, the program has no start
** directory: it says so instead of reading and writing its files in the
** root directory or blaming the parameter file. */
TEST_F(Program, StartInARemovedDirectorySaysWhatIsWrong) {
    MakeSales();
    // An entry by plain name, one by absolute path and no argument at all: the absolute path would
    // still lead to the parameter file, yet it is refused as well.
    for (const std::string &argument : {std::string("sales_b"), Path("sales_b"), std::string()}) {
        // The command removes the directory each time, so each round has to make it again.
        std::filesystem::create_directory(Path("gone"));
        // The file for standard error lies outside the removed directory, and its path is absolute
        // because the shell has already changed into that directory.
        std::string err = Path("gone.err");
        // The shell enters the directory, removes it and then starts the program, which inherits a
        // current directory that no longer exists. The display variables are unset by hand because
        // this start does not go through RunWithoutDisplay.
        std::string command = "cd '" + Path("gone") + "' && rmdir '" + Path("gone") +
                              "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                              TOVEL_BINARY + "' " + argument + " 2>'" + err + "'";
        int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << argument;
        EXPECT_EQ(WEXITSTATUS(status), 1) << argument;
        std::string text = Slurp(err);
        EXPECT_NE(text.find("current directory cannot be found"), std::string::npos)
            << argument << ": " << text;
        // One line only: no second message may put the blame on the parameter file.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << argument << ": " << text;
        EXPECT_FALSE(Exists("data/sales_b.out")) << argument;
    }
}

} // namespace
