/*
** The bash completion as a user meets it: bash loads the completion file,
** the function that `complete -p tovel` names is called with the words of a
** command line typed so far, and its candidates are compared. The program
** on PATH is build/tovel, so the entries and options come from the program
** itself (`tovel --list`, `tovel --help`).
*/
#include "app_fixture.h"
#include "tests/support/run_program.h"

#include <algorithm>
#include <sstream>

namespace {

/* Calls the registered completion for the words given after the file's
** name, the last being the word under the cursor; prints one candidate a
** line. */
const char CompleteScript[] = R"(
source "$1" || exit 3
shift
spec=$(complete -p tovel) || exit 4
function=${spec##*-F }
function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" tovel "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
for candidate in "${COMPREPLY[@]}"; do printf '%s\n' "$candidate"; done
)";

class Completion : public TempDirTest {
  protected:
    /* The candidates for words, sorted. */
    std::vector<std::string> Candidates(const std::vector<std::string> &words) {
        std::string bin = std::filesystem::path(TOVEL_BINARY).parent_path().string();
        std::vector<std::string> args = {"--norc",       "--noprofile", "-c",
                                         CompleteScript, "bash",        TOVEL_COMPLETION};
        args.insert(args.end(), words.begin(), words.end());
        /* The captured output stays outside the directory whose names are completed. */
        RunResult r = RunWithoutDisplay("/bin/bash", args, Path("here"), Path(".out"), Path(".err"),
                                        {{"PATH", bin + ":" + getenv("PATH")}});
        EXPECT_EQ(r.ExitCode, 0) << r.Err;
        EXPECT_EQ(r.Err, "");
        std::vector<std::string> found;
        std::istringstream lines(r.Out);
        for (std::string line; std::getline(lines, line);)
            found.push_back(line);
        std::sort(found.begin(), found.end());
        return found;
    }

    void SaveTwoEntries() {
        WriteFile("here/sales.spt",
                  ParameterFile({EntryBytes("sales.dat", "a.out", 3, {{1, 1, 'c', 'a'}}),
                                 EntryBytes("sales.dat", "b.out", 3, {{2, 1, 'c', 'a'}})}));
        WriteFile("here/sales.dat", "b1Xa3Yc2Z");
        WriteFile("here/notes.txt", "");
    }
};

using Words = std::vector<std::string>;

TEST_F(Completion, CompletesOptionsEntriesAndFileNames) {
    SaveTwoEntries();
    std::filesystem::create_directory(Path("here/sub.d"));
    struct Case {
        Words Line;
        Words Expected;
    } cases[] = {
        {{"tovel", "--re"}, {"--record-length", "--remove", "--reverse"}},
        {{"tovel", "--sort", "--fi"}, {"--field-separator"}},
        {{"tovel", "--sort", "-t", ""}, {}},
        {{"tovel", "--sort", "--header", ""}, {}},
        {{"tovel", "--sort", "--thousands", "=", ""}, {}},
        {{"tovel", "--s"}, {"--save", "--sort", "--stable", "--statistics"}},
        {{"tovel", "--ch"}, {"--check"}},
        {{"tovel", "--check", "--input", "s"}, {"sales.dat", "sales.spt", "sub.d"}},
        {{"tovel", "--sort", "--m"}, {"--memory", "--merge"}},
        {{"tovel", ""}, {"sales_a", "sales_b"}},
        {{"tovel", "sales_"}, {"sales_a", "sales_b"}},
        {{"tovel", "x"}, {}},
        {{"tovel", "--remove", ""}, {"sales_a", "sales_b"}},
        {{"tovel", "--remove", "sales_b"}, {"sales_b"}},
        {{"tovel", "--", ""}, {"sales_a", "sales_b"}},
        {{"tovel", "--remove", "--", ""}, {"sales_a", "sales_b"}},
        {{"tovel", "--sort", "--input", "s"}, {"sales.dat", "sales.spt", "sub.d"}},
        {{"tovel", "--sort", "--output", ""}, {"notes.txt", "sales.dat", "sales.spt", "sub.d"}},
        {{"tovel", "--sort", "--input", "=", "n"}, {"notes.txt"}},
        {{"tovel", "--list", ""}, {"sales.spt", "sub.d"}},
        {{"tovel", "--sort", "--record-length", "v"}, {"variable"}},
        {{"tovel", "--sort", "--key", ""}, {}},
        /* Options before the entry leave it to be named. */
        {{"tovel", "--memory", "2G", ""}, {"sales_a", "sales_b"}},
        {{"tovel", "-T", "sub.d", "--memory=2G", "s"}, {"sales_a", "sales_b"}},
        /* After an entry only its resources may follow, each once. */
        {{"tovel", "sales_a", ""}, {"--memory", "--temporary-directory"}},
        {{"tovel", "sales_a", "--"}, {"--memory", "--temporary-directory"}},
        {{"tovel", "sales_a", "--s"}, {}},
        {{"tovel", "sales_a", "x"}, {}},
        {{"tovel", "sales_a", "--memory", "2G", ""}, {"--temporary-directory"}},
        {{"tovel", "sales_a", "-T", "sub.d", ""}, {"--memory"}},
        {{"tovel", "--memory", "=", "2G", "sales_a", "-"}, {"--temporary-directory"}},
        {{"tovel", "sales_a", "-T", ""}, {"sub.d"}},
        {{"tovel", "sales_a", "--memory", "2G", "--temporary-directory", "s", ""}, {}},
        {{"tovel", "--", "sales_a", ""}, {}},
        {{"tovel", "--remove", "sales_a", ""}, {}},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &w : c.Line)
            line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(Candidates(c.Line), c.Expected);
    }

    /* After an action the fields follow; every candidate is an option. */
    Words after = Candidates({"tovel", "--sort", ""});
    for (const char *field : {"--input", "--output", "--record-length", "--key", "--statistics"})
        EXPECT_NE(std::find(after.begin(), after.end(), field), after.end()) << field;
    for (const std::string &option : after)
        EXPECT_EQ(option.rfind("--", 0), 0u) << option;
}

TEST_F(Completion, TheProgramsOwnSetRunsButIsNeverOfferedForRemoval) {
    SaveTwoEntries();
    WriteFile("here/spt.spt",
              ParameterFile({EntryBytes("sales.dat", "c.out", 3, {{3, 1, 'c', 'd'}})}));
    EXPECT_EQ(Candidates({"tovel", ""}), (Words{"sales_a", "sales_b", "spt_a"}));
    EXPECT_EQ(Candidates({"tovel", "--remove", ""}), (Words{"sales_a", "sales_b"}));
}

TEST_F(Completion, NoEntriesHereOffersNone) {
    WriteFile("here/sales.dat", "b1Xa3Yc2Z");
    EXPECT_EQ(Candidates({"tovel", ""}), Words{});
    EXPECT_EQ(Candidates({"tovel", "--remove", ""}), Words{});
}

} // namespace
