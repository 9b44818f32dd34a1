/*
 * Checks how a file or folder is handed to the desktop: its path becomes a percent-encoded URI,
 * the URI goes into command lines, and a plan tries these in turn before asking the default
 * application. The builders are compared with literals. The plans run small scripts in a temporary
 * folder, whose records show which step ran and with what arguments. The detached launch also
 * needs PATH and a listener changed for the whole process and put back afterwards.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/shell.h"
#include "tests/support/temp_tree.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// Undoes FileUri: the bytes of the path it was made from.
std::string PathOfUri(const std::string& uri)
{
    // Skipped by its length and not compared, so the input must begin with it.
    const std::string prefix = "file://";
    std::string path;
    for (std::size_t i = prefix.size(); i < uri.size(); ++i) {
        // For %20 the two digits give byte 0x20; the index moves on by two here and by one in the
        // loop header.
        if (uri[i] == '%' && i + 2 < uri.size()) {
            path.push_back(static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            path.push_back(uri[i]);
        }
    }
    return path;
}

bool OnlyUriSafeBytes(const std::string& text)
{
    for (const char c : text) {
        // The cast is needed because isalnum is undefined for the negative values that bytes above
        // 0x7f have where char is signed. The percent sign is allowed as part of an escape;
        // whether escapes are complete shows only in the round trip.
        const bool safe = std::isalnum(static_cast<unsigned char>(c)) != 0 || std::string_view("-._~/:%").find(c) !=
                                                                                   std::string_view::npos;
        if (!safe) {
            return false;
        }
    }
    return true;
}

TEST(FileUriTest, HostileNamesArePercentEncoded)
{
    struct Case {
        std::string path;
        std::string uri;
    };
    // The slash stays as separator, and a percent sign becomes %25 so that it cannot be read as
    // the start of an escape. Bytes are encoded one by one without regard to UTF-8, so an accented
    // letter gives two escapes and invalid text still survives.
    const Case cases[] = {
        {"/home/me/My Files/a b.txt", "file:///home/me/My%20Files/a%20b.txt"},
        {"/tmp/it's \"quoted\"", "file:///tmp/it%27s%20%22quoted%22"},
        {"/tmp/$(rm -rf ~)", "file:///tmp/%24%28rm%20-rf%20~%29"},
        {"/tmp/a;b&c|d`e`", "file:///tmp/a%3Bb%26c%7Cd%60e%60"},
        {"/tmp/-rf", "file:///tmp/-rf"},
        {"/tmp/line\nbreak\ttab", "file:///tmp/line%0Abreak%09tab"},
        {"/tmp/\xff\xfe not utf-8", "file:///tmp/%FF%FE%20not%20utf-8"},
        {"/tmp/caf\xc3\xa9", "file:///tmp/caf%C3%A9"},
        {"/tmp/100%/back\\slash", "file:///tmp/100%25/back%5Cslash"},
        {"/tmp/#hash?query=1", "file:///tmp/%23hash%3Fquery%3D1"},
        {"/", "file:///"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUri(c.path), c.uri) << c.path;
        EXPECT_EQ(PathOfUri(FileUri(c.path)), c.path);
    }
}

TEST(FileUriTest, EveryByteComesOutSafeAndRoundTrips)
{
    // Byte zero is left out because a POSIX path cannot contain it; the other 255 values all
    // follow.
    std::string path = "/";
    for (int byte = 1; byte < 256; ++byte) {
        path.push_back(static_cast<char>(byte));
    }
    const std::string uri = FileUri(path);
    EXPECT_TRUE(OnlyUriSafeBytes(uri)) << uri;
    EXPECT_EQ(PathOfUri(uri), path);
}

TEST(ParentFolderTest, EverythingBeforeTheLastSlash)
{
    // The slash itself is dropped unless it is the root. A bare name has no slash and gives the
    // current folder.
    EXPECT_EQ(ParentFolder("/home/me/file.iso"), "/home/me");
    EXPECT_EQ(ParentFolder("/file.iso"), "/");
    EXPECT_EQ(ParentFolder("/a b/-x;y"), "/a b");
    EXPECT_EQ(ParentFolder("file.iso"), ".");
}

TEST(LauncherCommandTest, OpenFolderPassesOneUriToXdgOpen)
{
    // The argument begins with the scheme, so it cannot be taken for an option, and the encoded
    // characters leave nothing for a shell to expand.
    const CommandLine command = OpenFolderCommand("/tmp/-rf $(reboot)");
    EXPECT_EQ(command, (CommandLine{"xdg-open", "file:///tmp/-rf%20%24%28reboot%29"}));
}

TEST(LauncherCommandTest, RevealAsksTheFileManagerThenFallsBackToTheFolder)
{
    // The name tries to close the quoted string and the array around it and to open new ones.
    const std::string file = "/tmp/it's a \"test\"/x'];evil(['.iso";
    const std::vector<CommandLine> commands = RevealFileCommands(file);
    ASSERT_EQ(commands.size(), 2u);
    const std::string uri = FileUri(file);
    // The empty last argument is the startup id that ShowItems takes after the list of URIs.
    EXPECT_EQ(commands[0], (CommandLine{"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                        "--object-path", "/org/freedesktop/FileManager1", "--method",
                                        "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", ""}));
    // The array literal holds exactly its own two quotes: the name cannot
    // close the string early.
    const std::string& literal = commands[0][9];
    EXPECT_EQ(std::count(literal.begin(), literal.end(), '\''), 2);
    EXPECT_EQ(literal.find('\\'), std::string::npos);
    EXPECT_EQ(commands[1], (CommandLine{"xdg-open", FileUri("/tmp/it's a \"test\"")}));
}

// Helper programs stand in for the desktop: each writes what it received.
// The plan runs on the test's thread, so each outcome is there when it
// returns.
class LaunchPlanTest : public testing::Test {
protected:
    // Relative file names in the body land in the fixture folder because of the cd, and status 9
    // marks a failed cd. Without a folder argument the script goes into the root of the tree.
    std::filesystem::path Script(const std::string& name, const std::string& body,
                                 const std::filesystem::path& folder = {})
    {
        const std::filesystem::path place = folder.empty() ? tree.Root() : folder;
        std::filesystem::create_directories(place);
        const std::filesystem::path path = place / name;
        // Run inside the fixture folder, so that even a broken launcher that
        // let a shell expand an argument could only touch files there.
        std::ofstream(path) << "#!/bin/sh\ncd '" << tree.RootString() << "' || exit 9\n" << body;
        // The temporary stream is already closed here, which matters because Linux refuses to
        // execute a file that is open for writing.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }
    // A file that cannot be opened reads as an empty string. The buffer iterators keep white space
    // and zero bytes.
    static std::string Contents(const std::filesystem::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Stands for GLib's launch: records each URI and answers `answer`.
    LaunchTools Tools(const std::string& searchPath, std::string answer = "")
    {
        // Captures this, so the tools must not be used after the fixture is gone. The answer is
        // the reason for a failure; an empty one means the launch worked.
        return LaunchTools{searchPath, [this, answer](const std::string& uri) {
                               defaultLaunches.push_back(uri);
                               return answer;
                           }};
    }

    TempTree tree;
    std::vector<std::string> defaultLaunches;
};

TEST_F(LaunchPlanTest, FailuresFallThroughAndArgumentsArriveUnchanged)
{
    const std::string dir = tree.RootString();
    const auto failing = Script("failing", "echo tried > '" + dir + "/failed'\nexit 3\n");
    // Ends each argument with a zero byte, which no argument can contain, so line feeds and empty
    // arguments stay visible in the record.
    const auto recording = Script("recording", "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + dir + "/args'\n");
    const std::vector<std::string> hostile = {"a b", "it's \"quoted\"", "$(touch pwned)", ";touch pwned2",
                                              "-rf", "line\nbreak", "\xff\xfe", ""};
    CommandLine record = {recording.string()};
    record.insert(record.end(), hostile.begin(), hostile.end());

    // A missing helper and one that exits with 3 come first, and both must lead on to the next
    // command. Once the third works, their reasons are dropped and the answer is empty.
    const LaunchPlan plan{{{(tree.Root() / "no-such-helper").string()}, {failing.string()}, record}, "file:///x"};
    EXPECT_EQ(RunLaunchPlan(plan, Tools("")), "");

    EXPECT_TRUE(std::filesystem::exists(tree.Root() / "failed"));
    std::string expected;
    for (const std::string& argument : hostile) {
        expected += argument;
        expected.push_back('\0');
    }
    EXPECT_EQ(Contents(tree.Root() / "args"), expected);
    // These files would exist if a shell had expanded $(touch pwned) or run the text after the
    // semicolon.
    EXPECT_FALSE(std::filesystem::exists(tree.Root() / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(tree.Root() / "pwned2"));
    // A command that worked: the desktop's default application is not asked.
    EXPECT_TRUE(defaultLaunches.empty());
}

// The plan for a folder, with xdg-open looked up on a search path the test
// builds: present and working, present and failing, absent, or shadowed by
// something that is not a program.
TEST_F(LaunchPlanTest, OpeningAFolderFallsBackToTheDefaultApplicationWhereXdgOpenCannot)
{
    const std::string dir = tree.RootString();
    const std::filesystem::path working = tree.Root() / "working";
    const std::filesystem::path failing = tree.Root() / "failing";
    const std::filesystem::path empty = tree.Root() / "empty";
    const std::filesystem::path shadowed = tree.Root() / "shadowed";
    Script("xdg-open", "printf '%s' \"$1\" > '" + dir + "/opened'\n", working);
    Script("xdg-open", "exit 4\n", failing);
    std::filesystem::create_directories(empty);
    // A folder usually has execute permission, so a lookup testing only that would take it for the
    // program.
    std::filesystem::create_directories(shadowed / "xdg-open");
    std::ofstream(tree.Root() / "plain" / "xdg-open");

    const std::string folder = "/srv/it's here";
    const std::string uri = FileUri(folder);
    struct Case {
        const char* name;
        std::string searchPath;
        std::string glibAnswer;
        std::string reason;       // "" for opened
        bool defaultAsked;
    };
    // When nothing opens the folder, the reasons are joined in the order of the attempts: a
    // missing program is reported as not found, a failed one with its status. If the default
    // application succeeds, the earlier failure is not reported.
    const Case cases[] = {
        {"xdg-open works", working.string(), "unused", "", false},
        {"xdg-open found later on the path", empty.string() + ":" + working.string(), "unused", "", false},
        {"no xdg-open", empty.string(), "", "", true},
        {"no xdg-open, only a folder of that name", shadowed.string(), "", "", true},
        {"xdg-open fails", failing.string(), "", "", true},
        {"neither opens", empty.string(), "No application is registered as handling this file",
         "xdg-open not found; No application is registered as handling this file", true},
        {"both fail", failing.string(), "Operation not supported",
         "xdg-open ended with status 4; Operation not supported", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaultLaunches.clear();
        // Otherwise a file left by an earlier case could pass for this one's.
        std::filesystem::remove(tree.Root() / "opened");
        EXPECT_EQ(RunLaunchPlan(OpenFolderPlan(folder), Tools(c.searchPath, c.glibAnswer)), c.reason);
        if (c.defaultAsked) {
            EXPECT_EQ(defaultLaunches, std::vector<std::string>{uri});
        } else {
            EXPECT_TRUE(defaultLaunches.empty());
            EXPECT_EQ(Contents(tree.Root() / "opened"), uri);
        }
    }
}

TEST_F(LaunchPlanTest, RevealingAFileFallsBackToItsFolder)
{
    const std::string file = "/srv/data/disk image.iso";
    const std::filesystem::path empty = tree.Root() / "empty";
    std::filesystem::create_directories(empty);
    // Neither helper is on the path, so all three steps fail and each leaves its reason. The
    // default application is asked for the folder, not for the image.
    EXPECT_EQ(RunLaunchPlan(RevealFilePlan(file), Tools(empty.string(), "no handler")),
              "gdbus not found; xdg-open not found; no handler");
    EXPECT_EQ(defaultLaunches, std::vector<std::string>{FileUri("/srv/data")});
}

TEST(FindProgramTest, FindsWhatExecvpWouldRun)
{
    TempTree tree;
    const std::filesystem::path first = tree.Root() / "first";
    const std::filesystem::path second = tree.Root() / "second";
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    std::ofstream(first / "tool") << "#!/bin/sh\n";  // not executable
    std::ofstream(second / "tool") << "#!/bin/sh\n";
    std::filesystem::permissions(second / "tool", std::filesystem::perms::owner_all);
    const std::string path = first.string() + ":" + second.string();

    // The first tool is not executable, so the search goes on to the second folder.
    EXPECT_EQ(FindProgram("tool", path), (second / "tool").string());
    EXPECT_EQ(FindProgram("tool", first.string()), "");
    EXPECT_EQ(FindProgram("missing", path), "");
    EXPECT_EQ(FindProgram("", path), "");
    EXPECT_EQ(FindProgram("tool", ""), "");
    // A name with a slash is checked where it stands and the search path is not used, but the file
    // must still be executable.
    EXPECT_EQ(FindProgram((second / "tool").string(), ""), (second / "tool").string());
    EXPECT_EQ(FindProgram((first / "tool").string(), path), "");
}

// The whole way a view takes: the launch runs on its own thread, its outcome
// arrives in the handle, and the listener is told. A stand-in xdg-open on
// the search path answers, so no real file manager is started.
TEST_F(LaunchPlanTest, ADetachedLaunchFillsInItsOutcomeAndTellsTheListener)
{
    const std::string dir = tree.RootString();
    const std::filesystem::path tools = tree.Root() / "bin";
    // Works although PATH will hold only this folder: /bin/sh is named in full and the body needs
    // only shell built-ins.
    Script("xdg-open", "printf '%s' \"$1\" > '" + dir + "/opened'\nexit 4\n", tools);
    const char* previous = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer from getenv.
    const std::string savedPath = previous != nullptr ? previous : "";
    ::setenv("PATH", tools.c_str(), 1);
    std::atomic<int> told{0};
    SetFileManagerOutcomeListener([&told] { ++told; });

    // xdg-open fails; GLib finds no folder there either.
    const std::string folder = dir + "/no such folder";
    const FileManagerLaunch launch = OpenFolderInExplorer(folder);
    const auto deadline = steady_clock::now() + seconds(20);
    while (!launch.Outcome() && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // The outcome can be visible before the listener has run, so the call is awaited separately
    // within the same deadline.
    while (told.load() == 0 && steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Comes before the assertions: a failed ASSERT returns at once and would leave a listener that
    // refers to the local counter.
    SetFileManagerOutcomeListener({});
    ::setenv("PATH", savedPath.c_str(), 1);

    ASSERT_TRUE(launch.Asked());
    ASSERT_TRUE(launch.Outcome().has_value());
    // Searching backwards from position 0 matches only at the start; the rest is GLib's own
    // wording.
    EXPECT_EQ(launch.Outcome()->rfind("xdg-open ended with status 4; ", 0), 0u) << *launch.Outcome();
    EXPECT_EQ(told.load(), 1);
    EXPECT_EQ(Contents(tree.Root() / "opened"), FileUri(folder));
    // A default handle stands for no launch at all, unlike one still running, which has no outcome
    // either but was asked.
    EXPECT_FALSE(FileManagerLaunch().Asked());
    EXPECT_FALSE(FileManagerLaunch().Outcome().has_value());
}

// GLib's own launch, with a scheme nothing handles: it fails without
// opening anything, and says why.
TEST(LaunchDefaultApplicationTest, AFailureComesBackWithGLibsReason)
{
    // The wording depends on GLib and the language in use, so it only has to be non-empty.
    EXPECT_NE(LaunchDefaultApplication("quillox-test-no-such-scheme:nothing"), "");
}

} // namespace
