/*
** Black-box runs of build/tovel against the families of a hostile probe:
** damaged parameter files, damaged settings, inputs that change while they
** are sorted, text lines with loose CR bytes and reports after failures.
** Each table says what must hold and what the program once did instead.
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <cmath>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class HostileInputs : public TempDirTest {
  protected:
    RunResult Start(const std::vector<std::string> &args) {
        return RunWithoutDisplay(TOVEL_BINARY, args, Dir.string(), Path(".stdout"),
                                 Path(".stderr"));
    }

    std::string SalesEntry(int recordLength) const {
        return EntryBytes("sales.dat", "out.dat", recordLength, {{1, 1, 'c', 'a'}});
    }
};

/* ---- Damaged parameter files -------------------------------------------- */

/* A file whose count promises entries it does not hold is what --list calls
** corrupted; --remove once rewrote such a file (a count of 2^31-1: the count
** lowered, an entry replaced by zeros) and --save added to it. Both must now
** refuse with the listing's message and leave every byte as it was. */
TEST_F(HostileInputs, DamagedParameterFilesAreLeftAlone) {
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    struct Case {
        const char *Name;
        std::string File;
    };
    std::string promisesMore = ParameterFile({SalesEntry(3), SalesEntry(4)}, 5);
    promisesMore += std::string(300, '\x77');
    /* More whole entries than a listing names, behind a count of 2^31-1. */
    std::vector<std::string> many;
    for (int i = 0; i < 31; i++)
        many.push_back(SalesEntry(3 + i));
    const Case cases[] = {{"count of 2^31-1", ParameterFile(many, INT32_MAX)},
                          {"count promises more", promisesMore}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("sales.spt", c.File);
        if (c.File.size() > 30 * 766) {
            /* Every entry a listing names is whole: the count alone is wrong. */
            RunResult list = Start({"--list", "sales.spt"});
            EXPECT_NE(list.Err.find("sales.spt\n\n Corrupted SPT File!\n"), std::string::npos)
                << list.Err;
        }
        RunResult list = Start({"--list", "sales.spt"});
        EXPECT_EQ(list.ExitCode, 1) << "the listing calls the file damaged";
        for (const char *id : {"sales_a", "sales_b"}) {
            RunResult removed = Start({"--remove", id});
            EXPECT_EQ(removed.ExitCode, 1) << id;
            EXPECT_NE(removed.Err.find("Corrupted SPT File!"), std::string::npos) << removed.Err;
            EXPECT_EQ(removed.Out, "") << id;
            EXPECT_EQ(ReadFile("sales.spt"), c.File) << id;
        }
        RunResult saved =
            Start({"--save", "--input", "sales.dat", "--record-length", "3", "--key", "1,2"});
        EXPECT_EQ(saved.ExitCode, 1);
        EXPECT_NE(saved.Err.find("Corrupted SPT File!"), std::string::npos) << saved.Err;
        EXPECT_EQ(ReadFile("sales.spt"), c.File);
    }
}

/* The identifiers --remove prints come from file names: a byte that is not
** text is shown escaped, never sent to the terminal as it is. */
TEST_F(HostileInputs, RemovalPrintsIdentifiersEscaped) {
    const std::string base = "big\x1b";
    WriteFile(base + ".spt", ParameterFile({SalesEntry(3), SalesEntry(4), SalesEntry(5)}));
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    RunResult removed = Start({"--remove", base + "_a"});
    ASSERT_EQ(removed.ExitCode, 0) << removed.Err;
    EXPECT_EQ(removed.Out, "removed big\\x1b_a\nbig\\x1b_c is now big\\x1b_a\n");
    EXPECT_EQ(removed.Out.find('\x1b'), std::string::npos);
}

/* ---- Damaged settings -------------------------------------------------- */

/* The output identifier of Tovel.ini goes into the default output's name:
** one with a '/' once put the output in another directory, an empty one let
** --save take an output equal to the input. Such a file counts as damaged:
** the default "Srt" stands and the output stays beside the input. */
TEST_F(HostileInputs, DamagedIdentifierKeepsTheDefaultOutputBesideTheInput) {
    struct Case {
        const char *Name;
        std::string Identifier;
    };
    const Case cases[] = {{"slash", std::string("s/x", 3)},
                          {"climbing", std::string("s/..", 4)},
                          {"empty", std::string(4, '\0')},
                          {"zero inside", std::string("S\0rt", 4)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        std::filesystem::remove_all(Path("d"));
        std::filesystem::create_directories(Path("d/s"));
        WriteFile("d/sales.dat", "b1Xa3Yc2Z");
        std::string ini(302, '\0');
        memcpy(&ini[0], "tvp", 3);
        memcpy(&ini[258], c.Identifier.data(), 4);
        PutInt32(ini, 294, 2);
        WriteFile("Tovel.ini", ini);
        RunResult r =
            Start({"--sort", "--input", "d/sales.dat", "--record-length", "3", "--key", "1,1"});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(ReadFile("d/salesSrt.dat"), "a3Yb1Xc2Z");
        EXPECT_EQ(ReadFile("d/sales.dat"), "b1Xa3Yc2Z");
        EXPECT_TRUE(std::filesystem::is_empty(Path("d/s")));
        EXPECT_EQ(ReadFile("Tovel.ini"), ini) << "the damaged file is left as it is";
    }
}

/* ---- Reports after failures ---------------------------------------------- */

/* A failed --sort --statistics once left SortStat.txt empty in place of an
** earlier report (the output the input through a hard link, the output
** named SortStat.txt, the output's directory missing). The earlier report
** must stay as it was, and the run says why it failed. */
TEST_F(HostileInputs, AFailedSortKeepsTheEarlierReport) {
    struct Case {
        const char *Name;
        std::string Output;
        std::string Message;
    };
    const Case cases[] = {
        {"the output is the input through a hard link", "link.dat",
         "Input and Output File Names cannot be the same!"},
        {"the output is the report", "SortStat.txt",
         "Output File cannot be the Sort Statistics File!"},
        {"the output's directory is missing", "missing/out.dat", "Could NOT Open Output File"}};
    WriteFile("sales.dat", "b1Xa3Yc2Z");
    ASSERT_EQ(link(Path("sales.dat").c_str(), Path("link.dat").c_str()), 0);
    const std::string earlier = "the earlier report\r\n";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Name);
        WriteFile("SortStat.txt", earlier);
        RunResult r = Start({"--sort", "--input", "sales.dat", "--output", c.Output,
                             "--record-length", "3", "--key", "1,1", "--statistics"});
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Err.find(c.Message), std::string::npos) << r.Err;
        EXPECT_EQ(ReadFile("SortStat.txt"), earlier);
        EXPECT_EQ(ReadFile("sales.dat"), "b1Xa3Yc2Z");
    }
}

/* ---- Bytes of a line and float order -------------------------------------- */

/* The probe's text file, b LF CR zz LF CR CR LF y LF (11 bytes), once came
** back as b LF y LF zz LF (7 bytes); close negative floats came back in tie
** order. Every byte comes back, and the floats in numeric order. */
TEST_F(HostileInputs, EveryByteOfALineAndExactFloatOrder) {
    WriteFile("lines.txt", "b\n\rzz\n\r\r\ny\n");
    RunResult lines = Start({"--sort", "--input", "lines.txt", "--output", "lines.out",
                             "--record-length", "variable", "--key", "1,1"});
    ASSERT_EQ(lines.ExitCode, 0) << lines.Err;
    EXPECT_EQ(ReadFile("lines.out"), "\rzz\n\r\r\nb\ny\n");

    std::vector<float> values;
    for (float v = -1.9999f; values.size() < 1000; v = std::nextafter(v, 0.0f))
        values.push_back(v);
    std::string floats;
    for (size_t i = 0; i < values.size(); i++) {
        float v = values[(i * 389) % values.size()]; /* 389 is prime to 1000: a shuffle */
        floats.append((const char *)&v, 4);
    }
    WriteFile("floats.dat", floats);
    RunResult sorted = Start({"--sort", "--input", "floats.dat", "--output", "floats.out",
                              "--record-length", "4", "--key", "1,4,f,a"});
    ASSERT_EQ(sorted.ExitCode, 0) << sorted.Err;
    const std::string out = ReadFile("floats.out");
    ASSERT_EQ(out.size(), floats.size());
    for (size_t i = 4; i < out.size(); i += 4) {
        float a, b;
        memcpy(&a, out.data() + i - 4, 4);
        memcpy(&b, out.data() + i, 4);
        ASSERT_LT(a, b) << "record " << i / 4;
    }
}

/* ---- Named messages --------------------------------------------------------- */

/* A file of /proc reads as having size 0 but gives bytes: it once got "File
** is Empty". Its own message says what to do. */
TEST_F(HostileInputs, ASpecialFileIsNamedAsOne) {
    /* A name with an extension, as an input's name must have. */
    std::filesystem::create_symlink("/proc/self/status", Path("status.txt"));
    for (const char *length : {"8", "variable"}) {
        SCOPED_TRACE(length);
        RunResult r = Start({"--sort", "--input", "status.txt", "--output", "out.dat",
                             "--record-length", length, "--key", "1,2"});
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Err.find("status.txt Reads as Empty but is a Special File - Copy it to "
                             "a Regular File First!"),
                  std::string::npos)
            << r.Err;
        EXPECT_EQ(r.Err.find("File is Empty"), std::string::npos) << r.Err;
        EXPECT_FALSE(Exists("out.dat"));
    }
}

/* ---- Memory caps ---------------------------------------------------------- */

/* A budget above the address space limit (or the memory control group's)
** once went to the run as asked, so the kernel refused its memory or ended
** it. It is lowered to the default there, with a note, and the sort is done. */
TEST_F(HostileInputs, ABudgetAboveTheAddressSpaceIsLoweredWithANote) {
#ifdef __SANITIZE_ADDRESS__
    /* AddressSanitizer reserves its shadow memory at start: under an
    ** address-space limit it cannot start at all. */
    GTEST_SKIP() << "an address-space limit leaves no room for AddressSanitizer";
#endif
    std::string records;
    for (int i = 0; i < 20000; i++) {
        char record[40];
        snprintf(record, sizeof record, "%08d%024d", (i * 7919) % 20000, i);
        records += record;
    }
    WriteFile("in.dat", records);
    struct Case {
        const char *Memory;
        bool Noted;
    };
    const Case cases[] = {{"4G", true}, {"2000M", true}, {"16M", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Memory);
        std::filesystem::remove(Path("out.dat"));
        const std::string command =
            "cd '" + Dir.string() +
            "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM prlimit --as=" +
            std::to_string(1536u << 20) + " -- '" + TOVEL_BINARY +
            "' --sort --input in.dat --output out.dat --record-length 32 --key 1,8 --memory " +
            c.Memory + " 2>err.txt";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        const std::string err = ReadFile("err.txt");
        ASSERT_EQ(WEXITSTATUS(status), 0) << err;
        const bool noted =
            err.find("tovel: note: a memory budget of ") != std::string::npos &&
            err.find("is above this process's memory limit of 1.5 GiB") != std::string::npos;
        EXPECT_EQ(noted, c.Noted) << err;
        const std::string out = ReadFile("out.dat");
        ASSERT_EQ(out.size(), records.size());
        for (size_t i = 32; i < out.size(); i += 32)
            ASSERT_LE(out.compare(i - 32, 8, out, i, 8), 0) << "record " << i / 32;
    }
}

} // namespace
