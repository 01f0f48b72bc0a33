/*
** Black-box runs of build/tovel's options in temporary directories: help,
** version and bad usage, listing good and damaged parameter files, saving
** valid and invalid sets, removing entries, sorting at once, and running a
** saved entry by its identifier as before.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"
#include "tests/support/written_version.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

namespace {

// Each test runs the real binary with its own temporary directory as working directory, so the
// relative names in arguments and expected messages refer to files the test has just written. A
// test prepares files, calls Start, then compares exit code, both output streams and the bytes
// left on disk.
class Options : public TempDirTest {
  protected:
    /* Run build/tovel in the test's directory with no display. */
    RunResult Start(const std::vector<std::string> &args,
                    const std::map<std::string, std::string> &environment = {}) {
        // Both streams are captured to paths inside the test's directory. Names() counts dot files
        // too, so the tests that expect a bare directory rely on these captures being gone when
        // Start returns.
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"), Path(".stderr"),
                                 environment);
    }

    /* The names in the directory, sorted. */
    std::vector<std::string> Names() {
        // Looks at the top level alone: a subdirectory shows up as one name and its contents are
        // not visited. That is why a test with files under data/ can expect the single name
        // "data".
        std::vector<std::string> names;
        for (const auto &item : std::filesystem::directory_iterator(Dir))
            names.push_back(item.path().filename().string());
        // A directory iterator gives no fixed order, so without the sort the comparisons with
        // literal vectors could fail from one file system to the next.
        std::sort(names.begin(), names.end());
        return names;
    }
};

/* An entry as EntryBytes makes it, with the title of key k replaced. */
std::string WithTitle(std::string entry, int k, const std::string &title) {
    // Titles lie in slots of 30 bytes from offset 586, and k counts from 0: key 2 is k = 1, at
    // 616. Six slots reach 766, the length of an entry. The slot is zeroed first so that no tail
    // of the old title survives a shorter one. The copy has no limit of its own, so the caller
    // must keep the title within its slot. The entry comes in by value, and the caller's string
    // stays as it was.
    memset(&entry[586 + 30 * k], 0, 30);
    memcpy(&entry[586 + 30 * k], title.data(), title.size());
    return entry;
}

TEST_F(Options, HelpAndVersion) {
    RunResult help = Start({"--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Err, "");
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for a prefix. The same idiom checks the "tovel: " prefix of error lines further down.
    EXPECT_EQ(help.Out.rfind("Usage: tovel", 0), 0u) << help.Out;
    // Looks for the option names anywhere in the text, so the help can be reworded or laid out
    // anew without touching the test, but dropping an option from it fails.
    for (const char *option :
         {"--save", "--sort", "--list", "--remove", "--input", "--output", "--record-length",
          "--key", "--statistics", "--title", "--version", "Exit codes: 0"})
        EXPECT_NE(help.Out.find(option), std::string::npos) << option;
    /* The exit status of a signal, what the program reads and writes, how it is
    ** used, and the end of the options. */
    for (const char *part :
         {"128 + N", "Environment:", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "HOME",
          "TMPDIR", "TOVEL_MEMORY", "TOVEL_PROGRESS_DELAY", "Files:", "Tovel.ini", "SortStat.txt",
          "Examples:", "tovel -- -dash_a", "tovel --remove -- -dash_a", "tovel [--] ENTRY"})
        EXPECT_NE(help.Out.find(part), std::string::npos) << part;
    // The short form is compared with the whole text of the long one, so the content checks above
    // hold for both.
    RunResult shortHelp = Start({"-h"});
    EXPECT_EQ(shortHelp.ExitCode, 0);
    EXPECT_EQ(shortHelp.Out, help.Out);

    RunResult version = Start({"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    // The expected number is obtained through the source directory instead of being spelled out
    // here, so a new version needs no edit in this test.
    EXPECT_EQ(version.Out, "Tovel " + WrittenVersion(TOVEL_SOURCE_DIR) + "\n");
    EXPECT_EQ(version.Err, "");
    EXPECT_EQ(Names(), std::vector<std::string>{}) << "nothing is written";
}

TEST_F(Options, OutputThatCannotBeWrittenIsAFailure) {
    // Gives --list an entry to print. With nothing to print there would be no write that could
    // fail, and the exit status would prove nothing.
    WriteFile("sales.spt", ParameterFile({EntryBytes("a.dat", "b.dat", 2, {{1, 1, 'c', 'a'}})}));
    for (const char *option : {"--version", "--list"}) {
        // Forks by hand because Start sends standard output to an ordinary file, while this test
        // needs it to be a device that refuses data.
        pid_t child = fork();
        if (child == 0) {
            // Every write to /dev/full fails with "no space left on device". A program that
            // buffers its output may learn of this as late as the final flush, so the result of
            // that flush has to reach the exit status.
            int full = open("/dev/full", O_WRONLY);
            int null = open("/dev/null", O_WRONLY);
            // A failed preparation ends with 126 and a failed exec with 127. Both differ from the
            // expected 1, so neither can pass for the program's own failure. _exit is used because
            // the child holds a copy of the test runner's buffers and exit handlers, which must
            // not run twice.
            if (full < 0 || null < 0 || dup2(full, 1) < 0 || dup2(null, 2) < 0 ||
                chdir(Dir.c_str()) != 0)
                _exit(126);
            execl(TOVEL_BINARY, TOVEL_BINARY, option, (char *)nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal stops
        // the test here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << option;
    }
}

TEST_F(Options, BadUsageNamesTheProblemOnOneLineAndExits2) {
    // The input exists and holds three records of 3 bytes, so the rows that use it with length 3
    // are refused for their wording and not for their data.
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    struct Case {
        std::vector<std::string> Args;
        // A quoted word must appear in the message exactly as typed, quotes included. Other rows
        // name the option that is absent or the limit that is broken: a title of 26 letters is one
        // over, and the message must say "25 characters".
        std::string Named; /* what the line must name */
    } cases[] = {
        {{"--bogus"}, "'--bogus'"},
        {{"-x"}, "'-x'"},
        {{"--save", "--input"}, "'--input'"},
        {{"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1"}, "'1'"},
        {{"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,1,c,a,x"},
         "'1,1,c,a,x'"},
        {{"--save", "--sort"}, "'--sort'"},
        {{"--list", "--input", "sales.dat"}, "'--input'"},
        {{"--save", "--input", "sales.dat", "--key", "1,1"}, "--record-length"},
        {{"--sort", "--record-length", "3", "--key", "1,1"}, "--input"},
        {{"--save", "--input", "sales.dat", "--record-length", "3"}, "--key"},
        {{"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,1", "--title",
          "7=x"},
         "'7=x'"},
        {{"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,1", "--title",
          "1=" + std::string(26, 't')},
         "25 characters"},
        {{"--save", "--input=sales.dat", "--input", "sales.dat", "--record-length", "3", "--key",
          "1,1"},
         "'--input'"},
        {{"--save", "extra", "--input", "sales.dat", "--record-length", "3", "--key", "1,1"},
         "'extra'"},
        {{"--remove"}, "--remove"},
        {{"--version=2"}, "'--version'"},
        {{"--input", "sales.dat"}, "no action"},
        /* Only whole option names count: an abbreviation is unknown, and so
        ** are short options run together. */
        {{"--vers"}, "'--vers'"},
        {{"--list", "--stat"}, "'--stat'"},
        {{"-hx"}, "'-hx'"},
        {{"--list", "--statistics=1"}, "'--statistics' takes no value"},
        {{"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,1", "--output"},
         "'--output' needs a value"},
    };
    for (const Case &c : cases) {
        RunResult r = Start(c.Args);
        // Labels a failure with the last argument of the row, so no row may have an empty list.
        std::string shown = c.Args.back();
        EXPECT_EQ(r.ExitCode, 2) << shown;
        EXPECT_EQ(r.Out, "") << shown;
        // Must stop the test, not just record a failure: for an empty string size() - 1 wraps
        // round to npos, which is also what find returns when there is no newline, so the next
        // check would pass on no output at all.
        ASSERT_FALSE(r.Err.empty()) << shown;
        // The first newline must be the last character, which means exactly one line and a proper
        // end to it.
        EXPECT_EQ(r.Err.find('\n'), r.Err.size() - 1) << "one line: " << r.Err;
        EXPECT_EQ(r.Err.rfind("tovel: ", 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find(c.Named), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("--help"), std::string::npos) << r.Err;
    }
    // The directory listing catches any stray file, whether a parameter file, a sorted output or
    // settings.
    EXPECT_EQ(Names(), std::vector<std::string>{"sales.dat"}) << "bad usage writes nothing";
}

TEST_F(Options, ListShowsEveryEntryOnOneLineAndChangesNothing) {
    std::string sales = ParameterFile({
        EntryBytes("/d/sales.dat", "/d/salesSrt.dat", 80, {{1, 10, 'c', 'a'}, {11, 4, 'i', 'd'}},
                   1),
        WithTitle(EntryBytes("sales.txt", "out.txt", -1, {{3, 5, 'a', 'd'}}), 0, "Customer \"Q\""),
    });
    // The count in the file still says 2, so a reader that went by the file's length would list a
    // third, garbage entry. The filler is 766 bytes, one full entry.
    sales += std::string(766, 'x'); /* a removed entry behind the count */
    std::string other = ParameterFile({EntryBytes("other.dat", "o.dat", 4, {{1, 2, 'u', 'a'}})});
    std::string last = ParameterFile({EntryBytes("x.dat", "y.dat", 2, {{1, 1, 'c', 'a'}})});
    // The names are chosen for the bare --list below: three files with entries, one empty file
    // that adds no line and no error, one parameter file in a subdirectory that must not be
    // visited, and one file with another ending that must be ignored.
    WriteFile("sales.spt", sales);
    WriteFile("other.spt", other);
    WriteFile("spt.spt", last);
    WriteFile("empty.spt", "");
    WriteFile("sub/more.spt", other);
    WriteFile("notes.txt", "not a parameter file");

    const std::string otherLine = "other_a  input=other.dat  output=o.dat  record-length=4  "
                                  "key=1,2,u,a \"Key 1:\"  statistics=off\n";
    // Covers the printed forms: a record length of -1 reads "variable", the report flag reads on
    // or off, several keys repeat the key= field, and a double quote inside a title gets a
    // backslash so that the end of the title stays recognisable.
    const std::string salesLines =
        "sales_a  input=/d/sales.dat  output=/d/salesSrt.dat  record-length=80  key=1,10,c,a "
        "\"Key 1:\"  key=11,4,i,d \"Key 2:\"  statistics=on\n"
        "sales_b  input=sales.txt  output=out.txt  record-length=variable  key=3,5,a,d "
        "\"Customer \\\"Q\\\"\"  statistics=off\n";
    RunResult all = Start({"--list"});
    EXPECT_EQ(all.ExitCode, 0) << all.Err;
    EXPECT_EQ(all.Err, "");
    // Files come in order of name (other, sales, spt), and the entries of a file in their stored
    // order.
    EXPECT_EQ(all.Out, otherLine + salesLines +
                           "spt_a  input=x.dat  output=y.dat  record-length=2  key=1,1,c,a "
                           "\"Key 1:\"  statistics=off\n");

    RunResult named = Start({"--list", "sales.spt", "sub/more.spt"});
    EXPECT_EQ(named.ExitCode, 0) << named.Err;
    // substr(7) cuts the seven characters of "other_a", because the copy in sub/ holds the same
    // entry under a different identifier. Named files are listed in the order given, here sales
    // before sub/more.
    EXPECT_EQ(named.Out, salesLines + "sub/more_a" + otherLine.substr(7))
        << "a file in another directory is named as a batch run would take it";

    // Compares whole files, so even a rewrite that dropped the bytes behind the count of sales.spt
    // would show.
    EXPECT_EQ(ReadFile("sales.spt"), sales);
    EXPECT_EQ(ReadFile("other.spt"), other);
    EXPECT_EQ(ReadFile("spt.spt"), last);
    EXPECT_EQ(ReadFile("empty.spt"), "");
    EXPECT_FALSE(Exists("Tovel.ini"));
}

/* A listing shows well-formed UTF-8 as it is, and spells out as \xNN every
** byte that could steer a terminal or that is not UTF-8 at all. */
TEST_F(Options, ListEscapesWhatIsNotSafeOnATerminal) {
    const struct {
        // Some literals are split in two because a hex escape in C++ takes in every hex digit that
        // follows: "\x9b1m" would be read as \x9b1. The first row holds valid characters of two,
        // three and four bytes, which must come out unchanged.
        std::string Raw, Shown;
    } cases[] = {
        {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80.dat", "\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80.dat"},
        {"a\x1b[2Jb.dat", "a\\x1b[2Jb.dat"}, /* ESC */
        {"a\x7f.dat", "a\\x7f.dat"},         /* DEL */
        {"a\xc2\x9b"
         "1m.dat",
         "a\\xc2\\x9b1m.dat"}, /* C1 control CSI */
        {"a\xe2\x80\xae"
         "b.dat",
         "a\\xe2\\x80\\xaeb.dat"},                              /* right-to-left override */
        {"a\xe2\x81\xa6.dat", "a\\xe2\\x81\\xa6.dat"},          /* left-to-right isolate */
        {"a\xe2\x80\xa8.dat", "a\\xe2\\x80\\xa8.dat"},          /* line separator */
        {"a\xff\xc3.dat", "a\\xff\\xc3.dat"},                   /* stray and cut */
        {"a\xc0\xaf.dat", "a\\xc0\\xaf.dat"},                   /* overlong '/' */
        {"a\xed\xa0\x80.dat", "a\\xed\\xa0\\x80.dat"},          /* surrogate */
        {"a\xf4\x90\x80\x80.dat", "a\\xf4\\x90\\x80\\x80.dat"}, /* beyond U+10FFFF */
        {"a\xe2\x82", "a\\xe2\\x82"},                           /* cut at the end of the field */
    };
    for (const auto &c : cases) {
        // The same bytes serve as input name and as title, so one run checks the escaping of both
        // fields. The file is overwritten on each pass.
        WriteFile("x.spt", ParameterFile({WithTitle(
                               EntryBytes(c.Raw, "o.dat", 2, {{1, 1, 'c', 'a'}}), 0, c.Raw)}));
        RunResult r = Start({"--list", "x.spt"});
        EXPECT_EQ(r.ExitCode, 0) << c.Shown << ": " << r.Err;
        EXPECT_EQ(r.Out, "x_a  input=" + c.Shown +
                             "  output=o.dat  record-length=2  key=1,1,c,a \"" + c.Shown +
                             "\"  statistics=off\n")
            << c.Shown;
    }
}

TEST_F(Options, ListGivesDamagedFilesTheBatchRunsMessages) {
    std::string good = EntryBytes("a.dat", "b.dat", 2, {{1, 1, 'c', 'a'}});
    // At 804 bytes this is longer than the 770 of a file with one entry, so it is not refused for
    // being too short, and the message differs from the one for short.spt and tiny.spt.
    std::string foreign = "PK\3\4" + std::string(800, '\1');
    // The damage is in the second entry: the listing is expected to print the first and then
    // report the file.
    std::string corrupted = ParameterFile({good, EntryBytes("a.dat", "b.dat", 2, {}, 0, "xyz")});
    // The count claims 3 entries while two are stored, so a and b are listed before the message
    // about the third.
    std::string shortFile = ParameterFile({good, good}, 3);
    // The length is passed because the literal contains a zero byte, at which the plain
    // constructor would stop. Two bytes are less than the 4-byte count at the head of a parameter
    // file.
    std::string tiny("\1\0", 2);
    WriteFile("corrupted.spt", corrupted);
    WriteFile("foreign.spt", foreign);
    WriteFile("short.spt", shortFile);
    WriteFile("tiny.spt", tiny);

    RunResult r = Start({"--list"});
    // One damaged file makes the exit status 1, but the listing goes on: short.spt comes after two
    // refused files and its entries still appear.
    EXPECT_EQ(r.ExitCode, 1);
    const std::string line = "  input=a.dat  output=b.dat  record-length=2  key=1,1,c,a \"Key "
                             "1:\"  statistics=off\n";
    // Good lines go to standard output and messages to standard error, each in order of file name,
    // so a script reading the listing sees entries alone.
    EXPECT_EQ(r.Out, "corrupted_a" + line + "short_a" + line + "short_b" + line);
    EXPECT_EQ(r.Err, "corrupted.spt\n\n Corrupted SPT File!\n"
                     "foreign.spt\n\n Corrupted SPT File!\n"
                     "short.spt\n\n Invalid Sort Parameter Table pointer!\n"
                     "tiny.spt\n\n Invalid Sort Parameter Table pointer!\n");

    RunResult foreignName = Start({"--list", "sales.dat", ".spt"});
    EXPECT_EQ(foreignName.ExitCode, 1);
    EXPECT_EQ(foreignName.Out, "");
    // ".spt" does end in .spt but has no name before it, and is refused like a foreign ending.
    // Both arguments get their line: the first refusal does not end the run.
    EXPECT_EQ(foreignName.Err, "tovel: sales.dat: the name of a parameter file ends in .spt\n"
                               "tovel: .spt: the name of a parameter file ends in .spt\n");

    RunResult missing = Start({"--list", "gone.spt"});
    EXPECT_EQ(missing.ExitCode, 1);
    EXPECT_EQ(missing.Out, "");
    EXPECT_EQ(missing.Err, "gone.spt\n\n Could Not Open SPT File!\n");

    EXPECT_EQ(ReadFile("corrupted.spt"), corrupted);
    EXPECT_EQ(ReadFile("foreign.spt"), foreign);
    EXPECT_EQ(ReadFile("short.spt"), shortFile);
    EXPECT_EQ(ReadFile("tiny.spt"), tiny);
}

TEST_F(Options, SaveStoresTheDialogsEntryAndPrintsItsIdentifier) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    WriteFile("lines.txt", "pear\nfig\napple\n");

    RunResult first =
        Start({"--save", "--input", "sales.dat", "--record-length", "3", "--key", "2,2,a,d"});
    EXPECT_EQ(first.ExitCode, 0) << first.Err;
    EXPECT_EQ(first.Out, "sales_a\n");
    EXPECT_EQ(first.Err, "");
    // Without --output the name is made from the input's, with "Srt" put before the extension:
    // sales.dat gives salesSrt.dat.
    std::string a = EntryBytes("sales.dat", "salesSrt.dat", 3, {{2, 2, 'a', 'd'}});
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({a}));
    EXPECT_EQ(ReadFile("spt.spt"), ParameterFile({a})) << "the last-used set, as every save";

    /* Defaults filled in, the report flag, a title, an explicit output. */
    RunResult second =
        Start({"--save", "--input=sales.dat", "--output=first.out", "--record-length=3",
               "--key=1,1", "--key", "3,1,C,D", "--statistics", "--title", "2=Flag"});
    EXPECT_EQ(second.ExitCode, 0) << second.Err;
    EXPECT_EQ(second.Out, "sales_b\n");
    // --title counts keys from 1 and WithTitle from 0, so "2=Flag" lands in slot 1. The key "1,1"
    // is stored with the defaults c and a, and the capitals of "3,1,C,D" are stored in lower case.
    std::string b =
        WithTitle(EntryBytes("sales.dat", "first.out", 3, {{1, 1, 'c', 'a'}, {3, 1, 'c', 'd'}}, 1),
                  1, "Flag");
    // The new set goes behind the old one, so sales_a keeps its meaning. The whole file is
    // compared, count included.
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({a, b}));

    /* The same set again is the same entry. */
    RunResult again =
        Start({"--save", "--input", "sales.dat", "--record-length", "3", "--key", "2,2,a,d"});
    EXPECT_EQ(again.Out, "sales_a\n");
    // A set equal to a stored one yields the identifier of that entry, and the file does not grow.
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({a, b}));

    /* Variable-length records, saved without a sort. */
    RunResult lines =
        Start({"--save", "--input", "lines.txt", "--record-length", "VAR", "--key", "1,5,a"});
    EXPECT_EQ(lines.ExitCode, 0) << lines.Err;
    EXPECT_EQ(lines.Out, "lines_a\n");
    // VAR is accepted in capitals and stored as -1, and the order left out of "1,5,a" becomes a
    // for ascending.
    EXPECT_EQ(ReadFile("lines.spt"),
              ParameterFile({EntryBytes("lines.txt", "linesSrt.txt", -1, {{1, 5, 'a', 'a'}})}));
    EXPECT_FALSE(Exists("linesSrt.txt")) << "saving sorts nothing";
    EXPECT_FALSE(Exists("salesSrt.dat"));
    EXPECT_FALSE(Exists("Tovel.ini")) << "the preferences are not changed";

    /* A saved entry runs by its identifier exactly as before. */
    RunResult run = Start({"sales_a"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out + run.Err, "");
    // The key is bytes 2 and 3 in descending order: the records b1X, a3Y and c2Z have the keys 1X,
    // 3Y and 2Z, so 3Y comes first, then 2Z, then 1X.
    EXPECT_EQ(ReadFile("salesSrt.dat"), "a3Yc2Zb1X");
    // The report is expected although this entry was saved without --statistics. A direct --sort
    // differs: without that option it must leave no report, as the test for --sort checks.
    EXPECT_NE(ReadFile("SortStat.txt").find("  Input File: sales.dat\r\n"), std::string::npos);
    EXPECT_EQ(ReadFile("sales.dat"), "b1Xa3Yc2Z");
}

/* "--" ends the options: an entry whose name begins with "-" runs after it,
** and --remove takes it as its operand. */
TEST_F(Options, DoubleDashEndsTheOptionsForEntriesThatBeginWithADash) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    WriteFile("-dash.spt",
              ParameterFile({EntryBytes("sales.dat", "salesSrt.dat", 3, {{1, 1, 'c', 'a'}})}));
    RunResult bare = Start({"-dash_a"});
    EXPECT_EQ(bare.ExitCode, 2) << "without --, it is an option";
    // The entry itself is valid, so a missing output shows that the word was taken as an option
    // before any sort began.
    EXPECT_FALSE(Exists("salesSrt.dat"));

    RunResult run = Start({"--", "-dash_a"});
    EXPECT_EQ(run.ExitCode, 0) << run.Err;
    EXPECT_EQ(run.Out + run.Err, "");
    EXPECT_EQ(ReadFile("salesSrt.dat"), "a3Yb1Xc2Z");

    RunResult listed = Start({"--list", "--", "-dash.spt"});
    EXPECT_EQ(listed.ExitCode, 0) << listed.Err;
    EXPECT_EQ(listed.Out.rfind("-dash_a  input=sales.dat", 0), 0u) << listed.Out;

    RunResult removed = Start({"--remove", "--", "-dash_a"});
    EXPECT_EQ(removed.ExitCode, 0) << removed.Err;
    // It was the file's single entry, and removing that deletes the file.
    EXPECT_FALSE(Exists("-dash.spt"));
}

/* After an entry's identifier only what a saved entry's run takes may
** follow: any other word is bad usage that names it, and nothing runs. */
TEST_F(Options, WordsAfterAnEntryThatItDoesNotTakeAreBadUsage) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    // The entry would run if it were given alone, so the missing output and report in the loop
    // show that the extra word is refused before the sort starts.
    WriteFile("sales.spt",
              ParameterFile({EntryBytes("sales.dat", "salesSrt.dat", 3, {{1, 1, 'c', 'a'}})}));
    struct Case {
        std::vector<std::string> Args;
        std::string Named;
    } cases[] = {
        {{"sales_a", "--bogus"}, "'--bogus'"},
        {{"sales_a", "extra"}, "'extra'"},
        {{"sales_a", "sales_b"}, "'sales_b'"},
        {{"sales_a", "--input", "sales.dat"}, "'--input'"},
        {{"sales_a", "--statistics"}, "'--statistics'"},
        {{"sales_a", "--key", "1,1"}, "'--key'"},
        {{"sales_a", "-T"}, "'-T' needs a value"},
        {{"sales_a", "-x"}, "'-x'"},
        /* After "--" every word is an operand, options included. */
        {{"--", "sales_a", "--memory", "1M"}, "'--memory'"},
        {{"--memory", "1M", "sales_a", "--", "x"}, "'x'"},
    };
    for (const Case &c : cases) {
        RunResult r = Start(c.Args);
        // Uses the first two words as label, so each row needs at least two.
        std::string shown = c.Args[0] + " " + c.Args[1];
        EXPECT_EQ(r.ExitCode, 2) << shown;
        EXPECT_EQ(r.Out, "") << shown;
        EXPECT_EQ(r.Err.rfind("tovel: ", 0), 0u) << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << "one line: " << r.Err;
        EXPECT_NE(r.Err.find(c.Named), std::string::npos) << r.Err;
        EXPECT_NE(r.Err.find("--help"), std::string::npos) << r.Err;
        // Checked on every pass, with no cleaning in between: a row that did run would also make
        // the rows after it fail, so the first failure reported is the one to look at.
        EXPECT_FALSE(Exists("salesSrt.dat")) << shown << ": nothing runs";
        EXPECT_FALSE(Exists("SortStat.txt")) << shown;
    }
    /* Help answers wherever it stands; the entry does not run. */
    RunResult help = Start({"sales_a", "--help"});
    EXPECT_EQ(help.ExitCode, 0);
    EXPECT_EQ(help.Out.rfind("Usage: tovel", 0), 0u) << help.Out;
    EXPECT_FALSE(Exists("salesSrt.dat"));
}

TEST_F(Options, DefaultOutputNameTakesTheIdentifierOfTheSettings) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    // The settings are built by hand at fixed offsets in a block of 302 zero bytes. The test
    // depends on the three letters at offset 258, which take the place of "Srt" in the default
    // output name.
    std::string settings(302, '\0');
    memcpy(&settings[0], "tvp", 3);
    memcpy(&settings[258], "Out", 3);
    PutInt32(settings, 294, 2);
    WriteFile("Tovel.ini", settings);
    RunResult r = Start({"--sort", "--input", "sales.dat", "--record-length", "3", "--key", "1,1"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // sales.dat becomes sales + Out + .dat, and ordering by the first byte puts a3Y before b1X and
    // c2Z.
    EXPECT_EQ(ReadFile("salesOut.dat"), "a3Yb1Xc2Z");
    EXPECT_EQ(ReadFile("Tovel.ini"), settings) << "the settings are read, never written";
}

TEST_F(Options, SaveBeyondTwentySixEntriesWarnsAndAFullFileRefuses) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    std::vector<std::string> entries;
    /* Names built with append, not operator+: a false -Wrestrict at -O3. */
    auto numbered = [](const char *prefix, int i) {
        std::string name(prefix);
        name.append(std::to_string(i)).append(".dat");
        return name;
    };
    // Each entry gets its own output name, o0.dat to o25.dat. A repeated set would count as the
    // same entry on saving, so the sets here and in the saves below must all differ.
    for (int i = 0; i < 26; i++)
        entries.push_back(EntryBytes("sales.dat", numbered("o", i), 3, {{1, 1, 'c', 'a'}}));
    WriteFile("sales.spt", ParameterFile(entries));
    // The prefix n keeps the saved sets apart from the prepared ones, and each call needs a fresh
    // number to add an entry.
    auto save = [&](int i) {
        return Start({"--save", "--input", "sales.dat", "--output", numbered("n", i),
                      "--record-length", "3", "--key", "1,1"});
    };
    RunResult warned = save(26);
    EXPECT_EQ(warned.ExitCode, 0) << "the entry is stored all the same";
    // The letter of an identifier is 'a' plus the entry's index. Index 26 gives 97 + 26 = 123,
    // which is '{', the character after 'z'. The warning goes to standard error, so standard
    // output still holds just the identifier.
    EXPECT_EQ(warned.Out, "sales_{\n");
    EXPECT_EQ(warned.Err, "* * Warning * *\nExceeded Max of 26 spt Entries!\n");
    // Indexes 27 to 29 fill the file up to 30 entries. They exit with 0 like the first one past z.
    for (int i = 27; i < 30; i++)
        EXPECT_EQ(save(i).ExitCode, 0);
    std::string full = ReadFile("sales.spt");
    // A 4-byte count and 30 entries of 766 bytes make 22984 bytes.
    EXPECT_EQ(full.size(), 4u + 30 * 766);

    RunResult refused = save(30);
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Out, "");
    EXPECT_NE(refused.Err.find("could not be saved"), std::string::npos) << refused.Err;
    // The refused 31st entry must leave the file byte for byte as it was, count included.
    EXPECT_EQ(ReadFile("sales.spt"), full);
}

TEST_F(Options, SaveOfInvalidFieldsShowsTheValidationsMessages) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    // 250 bytes at a record length of 100 leave a rest of 50, which is what the divisibility row
    // needs.
    WriteFile("pay.dat", std::string(250, 'p'));
    struct Case {
        std::vector<std::string> Args;
        // The complete text of standard error, blank lines included. Lengths 10 and 20 do not
        // divide the 9 bytes of sales.dat either, yet those rows expect just the messages about
        // keys: the size is not reported while the fields are wrong. In the overlap row the first
        // key covers bytes 1 to 10 and the second 5 to 7.
        std::string Err;
    } cases[] = {
        {{"--input", "sales.dat", "--record-length", "10", "--key", "0,5"},
         "Key 1: Key Position Must be > 0!\n\nKey 1: Key Position - Invalid for Key 1: Key "
         "Length!\n\n\n"},
        {{"--input", "a.b", "--output", "x.y.z", "--record-length", "3", "--key", "1,1"},
         "Suspicious Syntax of Input File Name!\nSuspicious Syntax of Output File Name!\n"
         "tovel: a.b: an input name needs at least 4 characters, e.g. a.txt\n"
         "tovel: x.y.z: an output name needs exactly one dot, before its extension, e.g. x.z\n"},
        {{"--input", "sales.dat", "--record-length", "variablex", "--key", "1,1"},
         "Invalid Input in Record Length Field!\nRecord Length Must be > 0!\n"},
        {{"--input", "sales.dat", "--record-length", "20", "--key", "1,10", "--key", "5,3",
          "--title", "1=Name", "--title", "2=Town"},
         "\nTown Key Overlaps with Name Key\n"},
        {{"--input", "pay.dat", "--record-length", "100", "--key", "1,4,i"},
         "\n\nFile Size NOT Equally Divisible by Record Length!\n"},
        {{"--input", "sales.dat", "--record-length", "var", "--key", "1,3,f"},
         "Key 1: Key Type Must BE `c` or `a` for Variable Record Length!\nKey 1: Float Type "
         "Length must be 4 or 8!\n"},
        {{"--input", "missing.dat", "--record-length", "3", "--key", "1,1"},
         "\n\nCould NOT Open Input File: missing.dat!\n"
         "tovel: missing.dat: No such file or directory\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--save"};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        RunResult r = Start(args);
        // Args[1] is the input name, so every row must begin with --input and its value.
        EXPECT_EQ(r.ExitCode, 1) << c.Args[1];
        EXPECT_EQ(r.Out, "") << c.Args[1];
        EXPECT_EQ(r.Err, c.Err) << c.Args[1];
    }
    RunResult noDot =
        Start({"--save", "--input", "./v1.2/sales", "--record-length", "3", "--key", "1,1"});
    EXPECT_EQ(noDot.ExitCode, 1);
    // The dot in the directory v1.2 does not count as an extension. With none in the file name
    // there is no place to put the default "Srt", so the message must point to --output.
    EXPECT_EQ(noDot.Err.rfind("Bad Input File Name\n", 0), 0u) << noDot.Err;
    EXPECT_NE(noDot.Err.find("--output"), std::string::npos) << "says what to do next";
    // Neither a sales.spt nor the last-used spt.spt may be left behind by a refused save.
    EXPECT_EQ(Names(), (std::vector<std::string>{"pay.dat", "sales.dat"})) << "nothing saved";
}

TEST_F(Options, RemoveMovesTheLastEntryAndRefusesTheProgramsOwn) {
    std::string a = EntryBytes("s.dat", "a.out", 2, {{1, 1, 'c', 'a'}});
    std::string b = EntryBytes("s.dat", "b.out", 2, {{1, 1, 'c', 'd'}});
    std::string c = EntryBytes("s.dat", "c.out", 2, {{2, 1, 'c', 'a'}});
    std::string last = ParameterFile({a});
    // Three entries that differ in output name or key, so that the byte comparisons below show
    // which one ended up in which slot.
    WriteFile("sales.spt", ParameterFile({a, b, c}));
    WriteFile("spt.spt", last);

    RunResult r = Start({"--remove", "sales_a"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    // The gap is filled by the last entry, not by moving up all that follow, so sales_b keeps its
    // identifier and just one other changes. That new identifier is printed because callers may
    // have stored the old one.
    EXPECT_EQ(r.Out, "removed sales_a\nsales_c is now sales_a\n");
    EXPECT_EQ(r.Err, "");
    /* The count drops, the file keeps its length. */
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({c, b, c}, 2));

    RunResult lastOne = Start({"--remove", "sales_b"});
    // With the count at 2, sales_b is the last entry: nothing moves and no second line is printed.
    EXPECT_EQ(lastOne.Out, "removed sales_b\n");
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({c, b, c}, 1));

    // The form with "./" must be refused as well, so the check has to look at the file name and
    // not at the identifier's text.
    for (const char *own : {"spt_a", "./spt_a"}) {
        RunResult refused = Start({"--remove", own});
        EXPECT_EQ(refused.ExitCode, 1) << own;
        EXPECT_EQ(refused.Err, "Cannot Remove Program Owned File!\n") << own;
    }
    EXPECT_EQ(ReadFile("spt.spt"), last);

    // These rows rely on the count of 1 left by the removals above: the bytes of the old sales_b
    // are still in the file but now lie beyond the count, so it must be refused. "sales" fails
    // because it has no underscore and letter to pick an entry.
    struct Case {
        std::string Identifier, Err;
    } failures[] = {
        {"sales_b", "sales.spt\n\n Invalid Sort Parameter Table pointer!\n"},
        {"sales", "sales\n\n Invalid Command Line Parameter! (Bad File Name?)\n"},
        {"gone_a", "gone.spt\n\n Could Not Open SPT File!\n"},
        {"", "NO File Selected for Removal!\n"},
    };
    for (const Case &f : failures) {
        RunResult failed = Start({"--remove", f.Identifier});
        EXPECT_EQ(failed.ExitCode, 1) << f.Identifier;
        EXPECT_EQ(failed.Err, f.Err) << f.Identifier;
        EXPECT_EQ(failed.Out, "") << f.Identifier;
    }
    EXPECT_EQ(ReadFile("sales.spt"), ParameterFile({c, b, c}, 1));

    RunResult only = Start({"--remove", "sales_a"});
    EXPECT_EQ(only.ExitCode, 0) << only.Err;
    // A parameter file is not kept with a count of zero. The leftover bytes beyond the count do
    // not count as entries and go with it.
    EXPECT_EQ(only.Out, "removed sales_a\nsales.spt held no other entry and is deleted\n");
    EXPECT_FALSE(Exists("sales.spt"));
}

TEST_F(Options, SortRunsAtOnceAndSavesNothing) {
    // The input lies in a subdirectory so that the test can tell files written beside the data
    // from files written in the working directory.
    WriteFile("data/sales.dat", "b1Xa3Yc2Z");
    RunResult plain =
        Start({"--sort", "--input", "data/sales.dat", "--record-length", "3", "--key", "1,1"});
    EXPECT_EQ(plain.ExitCode, 0) << plain.Err;
    EXPECT_EQ(plain.Out + plain.Err, "");
    EXPECT_EQ(ReadFile("data/salesSrt.dat"), "a3Yb1Xc2Z");
    EXPECT_FALSE(Exists("data/SortStat.txt")) << "no report without --statistics";
    EXPECT_FALSE(Exists("SortStat.txt"));

    RunResult report =
        Start({"--sort", "--input", "data/sales.dat", "--output", "data/by2.dat", "--record-length",
               "3", "--key", "2,2,a,d", "--statistics", "--title", "1=Middle"});
    EXPECT_EQ(report.ExitCode, 0) << report.Err;
    EXPECT_EQ(report.Out + report.Err, "");
    // Same key as in the test for --save: the values 3Y, 2Z and 1X in descending order.
    EXPECT_EQ(ReadFile("data/by2.dat"), "a3Yc2Zb1X");
    std::string stats = ReadFile("data/SortStat.txt");
    EXPECT_NE(stats.find("  Input File: data/sales.dat\r\n"), std::string::npos) << stats;
    EXPECT_NE(stats.find("   Middle "), std::string::npos) << "the title names the key";

    RunResult invalid =
        Start({"--sort", "--input", "data/sales.dat", "--record-length", "4", "--key", "1,1"});
    EXPECT_EQ(invalid.ExitCode, 1);
    // Nine bytes divided by a record length of 4 leave one over. The message is the one that
    // --save gives.
    EXPECT_EQ(invalid.Err, "\n\nFile Size NOT Equally Divisible by Record Length!\n");

    RunResult failed = Start({"--sort", "--input", "data/sales.dat", "--output", "nodir/x.dat",
                              "--record-length", "3", "--key", "1,1"});
    EXPECT_EQ(failed.ExitCode, 1);
    EXPECT_NE(failed.Err.find("Could NOT Open Output File: nodir/x.dat!"), std::string::npos)
        << failed.Err;

    // Neither sales.spt nor spt.spt appears: unlike --save, a direct sort does not record the
    // last-used set.
    EXPECT_EQ(Names(), std::vector<std::string>{"data"}) << "no parameter file is written";
}

/* The dot rules of the names look at the file name, so outputs beside the
** input, in a parent or in a directory with a dot sort; a file name without a
** dot or with two still gets the validation's message. */
TEST_F(Options, SortTakesPathsWhoseDirectoriesHoldDots) {
    WriteFile("in.dat", "b1Xa3Yc2Z");
    WriteFile("v1.2/pay.dat", "b1Xa3Yc2Z");
    struct Case {
        std::string Input, Output; /* "" = the default output name */
        const char *Written;       /* the sorted file, nullptr when refused */
        std::string Err;           /* the message, then the shell's line */
    } cases[] = {
        {"./in.dat", "./out.dat", "out.dat", ""},
        {"v1.2/pay.dat", "", "v1.2/paySrt.dat", ""},
        {"v1.2/pay.dat", "v1.2/../o.dat", "o.dat", ""},
        {"./in.dat", Path("v1.2/abs.dat"), "v1.2/abs.dat", ""},
        {Path("v1.2/pay.dat"), Path("v1.2/pay.dat"), "v1.2/paySrt.dat",
         "tovel: writing " + Path("v1.2/paySrt.dat") + " (the output may not be the input)\n"},
        {"./in.dat", "v1.2/a.b.dat", nullptr,
         "Suspicious Syntax of Output File Name!\ntovel: v1.2/a.b.dat: an output name needs "
         "exactly one dot, before its extension, e.g. a.dat\n"},
        {"./in.dat", "v1.2/out", nullptr,
         "Suspicious Syntax of Output File Name!\ntovel: v1.2/out: an output name needs exactly "
         "one dot, before its extension, e.g. out.txt\n"},
        {"v1.2/pay", "./o2.dat", nullptr,
         "Suspicious Syntax of Input File Name!\ntovel: v1.2/pay: an input name needs a dot "
         "before its extension, e.g. pay.txt\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Input + " -> " + c.Output);
        std::vector<std::string> args = {"--sort", "--input", c.Input, "--record-length",
                                         "3",      "--key",   "1,1"};
        if (!c.Output.empty())
            args.insert(args.end(), {"--output", c.Output});
        // Two rows expect v1.2/paySrt.dat. Without removing it first, the file from the earlier
        // row could satisfy the later one. Removing a file that does not exist is no error, so the
        // first pass needs no special case.
        if (c.Written != nullptr)
            std::filesystem::remove(Path(c.Written));
        RunResult r = Start(args);
        EXPECT_EQ(r.Err, c.Err);
        // The row that names the input as its own output still succeeds: the program says on
        // standard error that it writes to the default name instead, and exits with 0.
        EXPECT_EQ(r.ExitCode, c.Written == nullptr ? 1 : 0);
        if (c.Written != nullptr) {
            EXPECT_EQ(ReadFile(c.Written), "a3Yb1Xc2Z");
        }
    }
    EXPECT_FALSE(Exists("v1.2/a.b.dat"));
    EXPECT_FALSE(Exists("v1.2/out"));
    // The input that was also given as output must keep its original, unsorted bytes.
    EXPECT_EQ(ReadFile("v1.2/pay.dat"), "b1Xa3Yc2Z");
}

TEST_F(Options, ProgressLeavesNoTraceInRedirectedStandardError) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    // With a delay of 0 even this sort of 9 bytes is due to show progress. Under a longer delay it
    // might finish first, and silence would then prove nothing.
    const std::map<std::string, std::string> atOnce = {{"TOVEL_PROGRESS_DELAY", "0"}};
    RunResult sorted =
        Start({"--sort", "--input", "sales.dat", "--record-length", "3", "--key", "1,1"}, atOnce);
    EXPECT_EQ(sorted.ExitCode, 0);
    EXPECT_EQ(sorted.Err, "");
    RunResult saved =
        Start({"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,1"});
    // Must stop the test on failure, since the batch run below needs the entry sales_a to exist.
    ASSERT_EQ(saved.Out, "sales_a\n");
    // Repeats the check for a run by identifier, so that both ways to start a sort are covered.
    RunResult batch = Start({"sales_a"}, atOnce);
    EXPECT_EQ(batch.ExitCode, 0);
    EXPECT_EQ(batch.Out + batch.Err, "");
}

} // namespace
