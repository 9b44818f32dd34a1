/*
 * Checks how the window program's arguments are parsed and what is answered without opening a
 * window. A table of argument lists drives ParseWindowArguments directly. The later tests go
 * through Answer, which parses the list and hands the result to AnswerWithoutWindow with two sinks
 * that collect text in a Written. The returned number is 0 when the text was printed, 1 when the
 * output could not be written and 2 for a refusal; nullopt means a window is to be opened.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

TEST(WindowArgumentsTest, EachFormIsReadAsTheUserMeantIt)
{
    struct Case {
        std::vector<std::string> arguments;
        WindowCommand command;
        // No folder and an empty folder are different results: an empty argument list gives
        // nullopt, while a single empty argument gives an empty string, and the comparison below
        // tells them apart.
        std::optional<std::string> folder;
        std::string problem;
    };
    const Case cases[] = {
        {{}, WindowCommand::OpenWindow, std::nullopt, ""},
        {{"/home/ann"}, WindowCommand::OpenWindow, "/home/ann", ""},
        // Kept as given: the window says why it cannot be scanned.
        {{""}, WindowCommand::OpenWindow, "", ""},
        {{"-"}, WindowCommand::OpenWindow, "-", ""},
        {{"--help"}, WindowCommand::PrintHelp, std::nullopt, ""},
        {{"-h"}, WindowCommand::PrintHelp, std::nullopt, ""},
        {{"--version"}, WindowCommand::PrintVersion, std::nullopt, ""},
        {{"/data", "--version"}, WindowCommand::PrintVersion, std::nullopt, ""},
        // A folder named like an option, after the end of the options.
        {{"--", "--help"}, WindowCommand::OpenWindow, "--help", ""},
        {{"--", "-x"}, WindowCommand::OpenWindow, "-x", ""},
        {{"--", "--"}, WindowCommand::OpenWindow, "--", ""},
        {{"/data", "--"}, WindowCommand::OpenWindow, "/data", ""},
        {{"--bogus"}, WindowCommand::Refuse, std::nullopt, "unknown option --bogus"},
        {{"-v"}, WindowCommand::Refuse, std::nullopt, "unknown option -v"},
        // The first thing not understood decides, as in order.
        {{"--bogus", "--help"}, WindowCommand::Refuse, std::nullopt, "unknown option --bogus"},
        {{"/a", "/b"}, WindowCommand::Refuse, std::nullopt, "more than one FOLDER given"},
        {{"--", "/a", "--version"}, WindowCommand::Refuse, std::nullopt, "more than one FOLDER given"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& argument : c.arguments) {
            // The brackets keep argument boundaries visible in a failure message: "--" followed by
            // "--help" shows as [--][--help], and an empty argument as [].
            shown += "[" + argument + "]";
        }
        SCOPED_TRACE(shown);
        const WindowArguments parsed = ParseWindowArguments(c.arguments);
        EXPECT_EQ(parsed.command, c.command);
        EXPECT_EQ(parsed.folder, c.folder);
        EXPECT_EQ(parsed.problem, c.problem);
    }
}

struct Written {
    std::string out;
    std::string err;
    bool outputWorks = true;
};

// Both sinks append to the caller's struct, so each call needs a fresh Written or its text mixes
// with the last one's.
std::optional<int> Answer(const std::vector<std::string>& arguments, Written& written)
{
    return AnswerWithoutWindow(
        ParseWindowArguments(arguments),
        [&](const std::string& text) {
            written.out += text;
            return written.outputWorks;
        },
        [&](const std::string& text) {
            written.err += text;
            return true;
        });
}

TEST(WindowArgumentsTest, HelpAndVersionArePrintedWithoutAWindow)
{
    Written help;
    EXPECT_EQ(Answer({"--help"}, help), 0);
    // Searching backwards from position 0 can match at the start alone, so a result of 0 means the
    // text begins with the usage line.
    EXPECT_EQ(help.out.rfind("usage: quillox [FOLDER]\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos);
    EXPECT_TRUE(help.err.empty());

    Written version;
    EXPECT_EQ(Answer({"--version"}, version), 0);
    EXPECT_EQ(version.out, VersionLine("quillox"));
    EXPECT_EQ(version.out.rfind("quillox ", 0), 0u);
    EXPECT_EQ(version.out.back(), '\n');

    Written opens;
    // A folder asks for a window, so there is no number to return and neither sink may have
    // received text.
    EXPECT_EQ(Answer({"/data"}, opens), std::nullopt);
    EXPECT_TRUE(opens.out.empty() && opens.err.empty());
}

TEST(WindowArgumentsTest, RefusalGivesTheReasonAndTheUsageLineOnTheErrorSide)
{
    Written written;
    EXPECT_EQ(Answer({"--bogus"}, written), 2);
    EXPECT_TRUE(written.out.empty());
    EXPECT_EQ(written.err, "quillox: unknown option --bogus\nusage: quillox [FOLDER]\n");
}

TEST(WindowArgumentsTest, OutputThatCannotBeWrittenIsAFailure)
{
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        Written written;
        written.outputWorks = false;
        EXPECT_EQ(Answer({option}, written), 1);
    }
}

} // namespace
