/*
** Black-box runs of build/tovel's options against faults found by a hostile
** probe of the shell options; each says what it expects and what the program
** once did instead.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class ShellFaults : public TempDirTest {
  protected:
    /* Run build/tovel in the test's directory with no display. */
    RunResult Start(const std::vector<std::string> &args) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"));
    }
};

/* --sort --statistics that sorts but cannot write its report (here
** SortStat.txt is a directory) exits 0 but warns on standard error, as the
** batch run does ("tovel: warning: the sort is done, but its statistics
** report ... was not written: ..."); it once said nothing, so the report the
** user asked for was missing without a word. */
TEST_F(ShellFaults, SortWhoseReportCannotBeWrittenWarns) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    std::filesystem::create_directory(Path("SortStat.txt"));
    RunResult r = Start(
        {"--sort", "--input", "sales.dat", "--record-length", "3", "--key", "1,1", "--statistics"});
    EXPECT_EQ(r.ExitCode, 0) << r.Err;
    EXPECT_EQ(ReadFile("salesSrt.dat"), "a3Yb1Xc2Z") << "the sort itself is done";
    EXPECT_NE(r.Err.find("Could NOT Open Sort Statistics File"), std::string::npos) << r.Err;
    EXPECT_NE(r.Err.find("warning"), std::string::npos) << r.Err;
}

/* An input whose name is not ASCII (UTF-8 here) gets an entry whose
** identifier --save prints as it is, and --list shows it the same way. It
** once spelled the bytes out as \xNN escapes, so the listed identifier named
** no entry when copied into "tovel ID" or "--remove ID". */
TEST_F(ShellFaults, ListShowsTheIdentifierThatSavePrinted) {
    const std::string name = "\xc3\xbcn";
    WriteFile(name + ".dat", "b1Xa3Yc2Z");
    RunResult save =
        Start({"--save", "--input", name + ".dat", "--record-length", "3", "--key", "1,1"});
    ASSERT_EQ(save.ExitCode, 0) << save.Err;
    ASSERT_EQ(save.Out, name + "_a\n");
    RunResult list = Start({"--list", name + ".spt"});
    EXPECT_EQ(list.ExitCode, 0) << list.Err;
    EXPECT_EQ(list.Out.compare(0, name.size() + 4, name + "_a  "), 0) << list.Out;
    EXPECT_NE(list.Out.find("input=" + name + ".dat"), std::string::npos) << list.Out;
}

/* Started in a directory that was removed, the options say "the current
** directory cannot be found", as the window's start-up does, before anything
** is read. They once took an empty start directory: --save read Tovel.ini
** from "/Tovel.ini" and said "the parameter set could not be saved in " (an
** empty name) after two "Could NOT Open SPT File!" warnings. */
TEST_F(ShellFaults, OptionsInARemovedDirectorySayWhatIsWrong) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    std::filesystem::create_directory(Path("gone"));
    std::string err = Path("gone.err");
    std::string command = "cd '" + Path("gone") + "' && rmdir '" + Path("gone") +
                          "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" +
                          TOVEL_BINARY + "' --save --input '" + Path("sales.dat") + "' --output '" +
                          Path("out.dat") + "' --record-length 3 --key 1,1 2>'" + err + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string text = Slurp(err);
    EXPECT_NE(text.find("current directory cannot be found"), std::string::npos) << text;
    EXPECT_EQ(text.find("Could NOT Open SPT File"), std::string::npos) << text;
}

/* Run build/tovel with args (already quoted for the shell) in dir, killed
** when it has not ended after 20 seconds; returns its exit code, 137 when it
** hung. */
int RunGuarded(const std::string &dir, const std::string &args, std::string *err) {
    std::string errFile = dir + "/.guarded.err";
    std::string command =
        "cd '" + dir +
        "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout -s KILL "
        "20 '" +
        TOVEL_BINARY + "' " + args + " </dev/null >/dev/null 2>'" + errFile + "'";
    int status = std::system(command.c_str());
    *err = Slurp(errFile);
    std::filesystem::remove(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A FIFO whose name ends in ".spt", in the listing of the directory and when
** named, gets "Could Not Open SPT File!" at once, the other files are listed,
** exit 1. It once held --list up for ever: the file was opened before its
** kind was checked. */
TEST_F(ShellFaults, ListNeverWaitsOnAFifo) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    WriteFile("sales.spt",
              ParameterFile({EntryBytes("sales.dat", "out.dat", 3, {{1, 1, 'c', 'a'}})}));
    ASSERT_EQ(mkfifo(Path("pipe.spt").c_str(), 0600), 0);
    for (const std::string &args : {std::string("--list"), std::string("--list pipe.spt")}) {
        std::string err;
        int code = RunGuarded(Dir.string(), args, &err);
        EXPECT_NE(code, 137) << args << ": hung on the FIFO";
        EXPECT_EQ(code, 1) << args;
        EXPECT_NE(err.find("pipe.spt\n\n Could Not Open SPT File!\n"), std::string::npos)
            << args << ": " << err;
    }
}

/* --save of an input whose user parameter file is a FIFO shows the save's
** warning "Could NOT Open SPT File!" and says the set could not be saved,
** exit 1, at once. It once hung after the warning: the entry's identifier was
** looked up by opening that file without checking its kind. */
TEST_F(ShellFaults, SaveNeverWaitsOnAFifo) {
    WriteFile("pipe.dat", "b1Xa3Yc2Z");
    ASSERT_EQ(mkfifo(Path("pipe.spt").c_str(), 0600), 0);
    std::string err;
    int code =
        RunGuarded(Dir.string(), "--save --input pipe.dat --record-length 3 --key 1,1", &err);
    EXPECT_NE(code, 137) << "hung on the FIFO";
    EXPECT_EQ(code, 1);
    EXPECT_NE(err.find("Could NOT Open SPT File!"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_fifo(Path("pipe.spt")));
}

/* The validation opens the input only when it is a regular file: a FIFO
** would hold the dialog (and --sort) up until something writes to it, and a
** device is no file of records. */
TEST_F(ShellFaults, ValidationRefusesAnInputThatIsNotARegularFile) {
    ASSERT_EQ(mkfifo(Path("in.dat").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", Path("zero.dat"));
    /* After the message, the shell says what the file is and what reads a
    ** stream. */
    const std::map<std::string, std::string> kinds = {{"in.dat", "a FIFO (named pipe)"},
                                                      {"zero.dat", "a character device"}};
    for (const std::string &input : {std::string("in.dat"), std::string("zero.dat")}) {
        std::string err;
        int code = RunGuarded(
            Dir.string(),
            "--sort --input " + input + " --output out.dat --record-length 3 --key 1,1", &err);
        EXPECT_NE(code, 137) << input << ": hung";
        EXPECT_EQ(code, 1) << input;
        EXPECT_EQ(err, "\n\nCould NOT Open Input File: " + input + "!\ntovel: " + input + ": " +
                           kinds.at(input) +
                           ", not a file; to sort a stream, give it on standard input with "
                           "--input -\n")
            << input;
        EXPECT_FALSE(Exists("out.dat")) << input;
    }
}

} // namespace
