/*
** ParseArguments over a table of argument lists: where an entry stands
** among the options, what it takes from them and what it refuses. A request
** that is read names its action, its entry and its resources; a refused one
** is one line on standard error that names the word.
*/
#include "app/command_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/* The request read from args (the program's name first), and what standard
** error said. */
struct Parsed {
    ParseResult Result;
    CommandRequest Request;
    std::string Err;
};

Parsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "tovel");
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Parsed parsed{ParseResult::BadUsage, {}, ""};
    testing::internal::CaptureStderr();
    parsed.Result = ParseArguments((int)args.size(), argv.data(), parsed.Request);
    parsed.Err = testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(ParseArguments, AnEntryTakesItsResourcesOnEitherSide) {
    struct Case {
        std::vector<std::string> Args;
        std::string Entry;
        uint64_t Memory; /* 0: none given */
        std::string TemporaryDirectory;
    } cases[] = {
        {{"sales_a"}, "sales_a", 0, ""},
        {{"sales_a", "--memory", "2M"}, "sales_a", 2u << 20, ""},
        {{"--memory=2M", "sales_a"}, "sales_a", 2u << 20, ""},
        {{"sales_a", "-T", "/var/tmp"}, "sales_a", 0, "/var/tmp"},
        {{"sales_a", "-T/var/tmp", "--memory", "3K"}, "sales_a", 3u << 10, "/var/tmp"},
        {{"-T", "runs", "sales_a", "--memory", "1M"}, "sales_a", 1u << 20, "runs"},
        {{"sales_a", "--temporary-directory=runs"}, "sales_a", 0, "runs"},
        /* "--" ends the options: the entry may begin with "-". */
        {{"--memory", "1M", "--", "-dash_a"}, "-dash_a", 1u << 20, ""},
        {{"--", "sales_a"}, "sales_a", 0, ""},
        /* The word as it was given, blanks and all. */
        {{"sales_b x_y"}, "sales_b x_y", 0, ""},
        {{""}, "", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args[0] + " (" + std::to_string(c.Args.size()) + " words)");
        Parsed p = Parse(c.Args);
        ASSERT_EQ(p.Result, ParseResult::Ready) << p.Err;
        EXPECT_EQ(p.Err, "");
        EXPECT_EQ(p.Request.Action, CommandAction::RunEntry);
        ASSERT_EQ(p.Request.Operands.size(), 1u);
        EXPECT_EQ(p.Request.Operands[0], c.Entry);
        EXPECT_EQ(p.Request.HaveMemory, c.Memory != 0);
        EXPECT_EQ(p.Request.Memory, c.Memory);
        EXPECT_EQ(p.Request.HaveTemporaryDirectory, !c.TemporaryDirectory.empty());
        EXPECT_EQ(p.Request.TemporaryDirectory, c.TemporaryDirectory);
    }
}

TEST(ParseArguments, AnyOtherWordBesideAnEntryIsRefusedByName) {
    struct Case {
        std::vector<std::string> Args;
        std::string Named;
    } cases[] = {
        {{"sales_a", "sales_b"}, "'sales_b'"},
        {{"sales_a", "--memory", "1M", "x"}, "'x'"},
        {{"--", "sales_a", "-T", "runs"}, "'-T'"},
        {{"sales_a", "--output", "o.dat"}, "'--output'"},
        {{"--statistics", "sales_a"}, "'--statistics'"},
        {{"sales_a", "--title", "1=x"}, "'--title'"},
        {{"sales_a", "--nonsense"}, "'--nonsense'"},
        {{"sales_a", "-T"}, "'-T' needs a value"},
        {{"sales_a", "--memory", "lots"}, "'lots'"},
        {{"--memory", "1M"}, "'--memory'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        Parsed p = Parse(c.Args);
        EXPECT_EQ(p.Result, ParseResult::BadUsage);
        EXPECT_EQ(p.Err.rfind("tovel: ", 0), 0u) << p.Err;
        EXPECT_NE(p.Err.find(c.Named), std::string::npos) << p.Err;
        EXPECT_EQ(p.Err.find('\n'), p.Err.size() - 1) << "one line: " << p.Err;
    }
}

TEST(ParseArguments, NoEntryAndNoActionIsTheWindow) {
    Parsed p = Parse({"--"});
    ASSERT_EQ(p.Result, ParseResult::Ready) << p.Err;
    EXPECT_EQ(p.Request.Action, CommandAction::Window);
    EXPECT_TRUE(p.Request.Operands.empty());
}

} // namespace
