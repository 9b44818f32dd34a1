/*
 * Runs the scanner binary named by QUILLOX_SCAN_BINARY as a separate process and checks what a
 * user would get: the exit code, the standard output and the error output. Most tests build a
 * small temporary tree with known byte counts, pass its root as the last argument, and compare
 * exact text or parsed JSON. The exit code separates success (0), a scan, save or write that
 * failed (1) and a wrong command line (2). Tests are independent of one another, but inside the
 * history test the runs must keep their order, since each one becomes the base for the next.
 */
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <map>

#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using Json = nlohmann::json;

// Looks only at direct children, not deeper, and returns null when no name matches. The pointer
// leads into `folder`, so the parsed document must outlive it. A folder without a "children" key
// makes at() throw, which fails the test.
const Json* FindChild(const Json& folder, const std::string& name)
{
    for (const Json& child : folder.at("children")) {
        if (child.at("name") == name) {
            return &child;
        }
    }
    return nullptr;
}

TEST(ScanCliTest, JsonCarriesTheWholePublishedResult)
{
    TempTree tree;
    tree.File("docs/report.pdf", 4096);
    // The upper-case ending checks that extensions are folded: the bytes are expected under ".txt"
    // below.
    tree.File("docs/notes.TXT", 100);
    tree.File("video/big.mp4", 60ull << 20);
    tree.File("plain", 3);
    // A name that is not UTF-8 must not break the document.
    tree.File("odd/caf\xE9.txt", 7);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    // An assertion rather than an expectation: after a failed run the output may not be JSON, and
    // parse() would throw and hide the error text.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);

    EXPECT_EQ(result.at("status"), "Scan complete!");
    EXPECT_EQ(result.at("filesScanned"), 5);
    // The file whose name is not UTF-8 has to be counted among the five, not passed over as
    // unreadable.
    EXPECT_EQ(result.at("skippedEntries"), 0);
    const Json& root = result.at("root");
    EXPECT_EQ(root.at("path"), tree.RootString());
    EXPECT_EQ(root.at("totalBytes"), 4096 + 100 + (60ull << 20) + 3 + 7);
    EXPECT_EQ(root.at("fileCount"), 5);
    // Chosen by bytes, not by number of files: ".txt" has two files (107 bytes together), ".mp4"
    // one file of 62914560 bytes.
    EXPECT_EQ(root.at("dominantExtension"), ".mp4");

    const Json* docs = FindChild(root, "docs");
    ASSERT_NE(docs, nullptr);
    // Both files in docs fall in the category at index 2: 4096 + 100 = 4196. The other four slots
    // must be present as zeros.
    EXPECT_EQ(docs->at("categoryBytes"), Json::array({0, 0, 4196, 0, 0}));
    // The list of string and number pairs builds a JSON object, so the order of the keys does not
    // matter in this comparison.
    EXPECT_EQ(docs->at("extensionBytes"), (Json{{".pdf", 4096}, {".txt", 100}}));
    // The keys "parent" and "mapX" must stay out of the document.
    EXPECT_FALSE(docs->contains("parent"));
    EXPECT_FALSE(docs->contains("mapX"));

    const Json* odd = FindChild(root, "odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->at("totalBytes"), 7);

    ASSERT_EQ(result.at("largeFiles").size(), 1u);
    EXPECT_EQ(result.at("largeFiles")[0].at("size"), 60ull << 20);
    // The number is an index into the "categories" array, whose entry 1 is checked next.
    EXPECT_EQ(result.at("largeFiles")[0].at("category"), 1);
    EXPECT_EQ(result.at("categories")[1].at("label"), "Media (.mp4, .jpg, .mp3)");
    EXPECT_EQ(result.at("categories")[1].at("fileCount"), 1);
}

#ifndef _WIN32
TEST(ScanCliTest, JsonMarksLinkedFoldersAndCountsNamesLeftOut)
{
    TempTree tree;
    const auto data = tree.File("data/a.bin", 1000);
    // Two names for one file: its 1000 bytes may count once only, so one name is counted and the
    // other is reported as left out. Which of the two is kept is not fixed here.
    tree.HardLink("data/b.bin", data);
    // The link leads back into the scanned tree. A scan that entered it would meet both names of
    // the same file again, and the count of names left out would rise above 1.
    tree.Symlink("lib", tree.Root() / "data");

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result.at("repeatedNamesLeftOut"), 1);
    EXPECT_EQ(result.at("root").at("fileCount"), 1);
    const Json* lib = FindChild(result.at("root"), "lib");
    const Json* real = FindChild(result.at("root"), "data");
    ASSERT_TRUE(lib != nullptr && real != nullptr);
    // value() gives false when the key is absent, so an unmarked link fails the expectation
    // instead of throwing. An ordinary folder leaves the key out altogether.
    EXPECT_EQ(lib->value("link", false), true);
    EXPECT_FALSE(real->contains("link"));
}
#endif

#ifndef _WIN32
TEST(ScanCliTest, NamesThatAreNotUtf8KeepTheirBytesInJson)
{
    TempTree tree;
    // The three odd folders hold 1, 2 and 3 bytes, so each size tells which folder an entry came
    // from.
    tree.File("d\xff/a.txt", 1);
    tree.File("d\xfe/b.txt", 2);
    tree.File("back\\slash\xff/c.txt", 3);
    tree.File("plain/d.txt", 4);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    std::map<std::string, std::uint64_t> bytesByRawName;
    for (const Json& child : result.at("root").at("children")) {
        if (child.contains("rawName")) {
            // The readable name carries U+FFFD, here spelled as its three UTF-8 bytes, in place of
            // what cannot be decoded.
            EXPECT_NE(child.at("name").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
            EXPECT_TRUE(child.contains("rawPath"));
            // If two folders shared a raw name, the second would overwrite the first and the map
            // would come out one entry short.
            bytesByRawName[child.at("rawName")] = child.at("totalBytes");
        } else {
            EXPECT_EQ(child.at("name"), "plain");
            EXPECT_FALSE(child.contains("rawPath"));
        }
    }
    // Two names that read alike with U+FFFD stay two, each with its bytes.
    EXPECT_EQ(bytesByRawName, (std::map<std::string, std::uint64_t>{
                                  {"d\\xff", 1}, {"d\\xfe", 2}, {"back\\\\slash\\xff", 3}}));
}

TEST(ScanCliTest, RootIsShownWithoutPartsThatChangeNothing)
{
    TempTree tree;
    tree.File("sub/a.txt", 5);
    // Adds a doubled slash, a "." part and a trailing slash; the shown path must reduce to the
    // root plus "/sub".
    const std::string messy = tree.RootString() + "//./sub/";
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", messy});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result.at("root").at("path"), tree.RootString() + "/sub");
    EXPECT_EQ(result.at("root").at("totalBytes"), 5);

    const ProgramResult empty = RunProgram({QUILLOX_SCAN_BINARY, ""});
    EXPECT_EQ(empty.exitCode, 1);
    // rfind() with position 0 is a prefix test. The reason after the colon is left open, and the
    // whole error text is printed on failure.
    EXPECT_EQ(empty.err.rfind("quillox-scan: cannot read '': ", 0), 0u) << empty.err;
}

#endif

TEST(ScanCliTest, ReportNamesTheLargestFoldersAndFiles)
{
    TempTree tree;
    tree.File("small/a.txt", 10);
    tree.File("big/b.iso", 70ull << 20);
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Scan complete! 2 files"), std::string::npos) << run.out;
    // Sizes are shown in units of 1 << 20 bytes, so 70ull << 20 reads as exactly 70.0 MB.
    EXPECT_NE(run.out.find("70.0 MB  " + (tree.Root() / "big").string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LARGE FILES (1 found, 50 MB+)"), std::string::npos) << run.out;
    // The first mention of the larger folder must come before that of the smaller one.
    EXPECT_LT(run.out.find((tree.Root() / "big").string()), run.out.find((tree.Root() / "small").string()));
}

// The two output forms, each given before the root.
const std::vector<std::vector<std::string>> kOutputForms = {{}, {"--json"}};

// Puts the options between the program and the root. The empty form adds nothing, which gives the
// plain report.
std::vector<std::string> ScanCommand(const std::vector<std::string>& form, const std::string& root)
{
    std::vector<std::string> command{QUILLOX_SCAN_BINARY};
    command.insert(command.end(), form.begin(), form.end());
    command.push_back(root);
    return command;
}

TEST(ScanCliTest, MissingRootIsAOneLineErrorAndAFailure)
{
    TempTree tree;
    const std::string missing = (tree.Root() / "nothing").string();
    for (const auto& form : kOutputForms) {
        SCOPED_TRACE(form.empty() ? "report" : "json");
        const ProgramResult run = RunProgram(ScanCommand(form, missing));
        EXPECT_EQ(run.exitCode, 1);
        // Holds for the JSON form too: on failure not even an empty document may be printed.
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, "quillox-scan: cannot read " + missing + ": No such file or directory\n");
    }
}

#ifndef _WIN32
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The command as a user without any rights of its own: the superuser reads
// every folder whatever its permissions, so it runs the scan as nobody.
// Empty where that cannot be done.
std::vector<std::string> WithoutPrivileges(std::vector<std::string> command)
{
    if (::geteuid() != 0) {
        return command;
    }
    if (::access(kSetpriv, X_OK) != 0) {
        return {};
    }
    // setpriv changes user and group, drops the supplementary groups and then runs the rest of the
    // arguments, so the scan command has to follow these options unchanged.
    command.insert(command.begin(), {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    return command;
}
#endif

TEST(ScanCliTest, RootThatCannotBeListedIsAnErrorNotAnEmptyReport)
{
#ifdef _WIN32
    GTEST_SKIP() << "folders without permissions are made with POSIX calls";
#else
    TempTree tree;
    tree.File("locked/hidden.txt", 1000);
    // Anyone may reach the folder and look at it, but nobody but the
    // superuser may list it.
    namespace fs = std::filesystem;
    // Group gets no rights, and others may read and enter. The scan may run as the owner or, after
    // the switch, as nobody, and both must get past the root to reach the locked folder.
    fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tree.Root() / "locked", fs::perms::none);
    const std::string locked = (tree.Root() / "locked").string();
    for (const auto& form : kOutputForms) {
        SCOPED_TRACE(form.empty() ? "report" : "json");
        const std::vector<std::string> command = WithoutPrivileges(ScanCommand(form, locked));
        // An empty command means the scan would run as the superuser, who can list the folder
        // anyway, so the expected error could not appear.
        if (command.empty()) {
            GTEST_SKIP() << "running as the superuser without " << kSetpriv << " to drop the privileges";
        }
        const ProgramResult run = RunProgram(command);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err, "quillox-scan: cannot read " + locked + ": Permission denied\n");
    }
#endif
}

TEST(ScanCliTest, FailedWriteOfTheOutputIsAnError)
{
    const std::string fullDisk = "/dev/full";
    if (!std::filesystem::exists(fullDisk)) {
        GTEST_SKIP() << "no " << fullDisk << " here to stand for a full disk";
    }
    TempTree tree;
    // Enough folders that the JSON fills the output buffer while it is
    // written, the report only when it is flushed at the end.
    for (int i = 0; i < 100; ++i) {
        tree.File("folder-" + std::to_string(i) + "/a.txt", 10);
    }
    for (const auto& form : kOutputForms) {
        SCOPED_TRACE(form.empty() ? "report" : "json");
        // The second argument sends the program's standard output to that path. On Linux every
        // write to /dev/full fails with "No space left on device".
        const ProgramResult run = RunProgram(ScanCommand(form, tree.RootString()), fullDisk);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err, "quillox-scan: cannot write the output: No space left on device\n");
    }
}

TEST(ScanCliTest, ReportShowsControlCharactersInNamesEscaped)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names hold neither control characters nor backslashes";
#else
    TempTree tree;
    // Would set the terminal's title and turn its text red.
    const std::string folder = "ev\nil\x1b]0;owned\x07\x1b[31m";
    // A backslash, DEL, a byte that is not UTF-8, a C1 control in UTF-8 and
    // a plain accented letter, which stays as it is.
    const std::string file = "a\\b\x7f\xff\xc2\x9b\xc3\xa9.iso";
    tree.File(folder + "/" + file, 60ull << 20);

    const ProgramResult report = RunProgram({QUILLOX_SCAN_BINARY, tree.RootString()});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // The expected text is written with doubled backslashes, so it holds the visible characters
    // \n, \x1b and \x07, not the control characters themselves.
    const std::string shownFolder = tree.RootString() + "/ev\\nil\\x1b]0;owned\\x07\\x1b[31m";
    EXPECT_NE(report.out.find("  60.0 MB  " + shownFolder + "\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("  60.0 MB  " + shownFolder + "/a\\\\b\\x7f\\xff\\xc2\\x9b\xc3\xa9.iso\n"),
              std::string::npos)
        << report.out;
    EXPECT_EQ(report.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(report.out.find('\x07'), std::string::npos);

    // JSON escapes in its own way, and the name comes back whole.
    const ProgramResult json = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    // The parsed document lives until the end of this statement, which is long enough because the
    // pointer is only compared with null.
    EXPECT_NE(FindChild(Json::parse(json.out).at("root"), folder), nullptr);
#endif
}

TEST(ScanCliTest, UnknownOptionIsRefused)
{
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--fast"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("unknown option --fast"), std::string::npos);
}

// --changes keeps the history where --history says, inside the test's own
// folder: the first run has nothing to compare with, the second lists what
// grew, largest first, in both output forms.
TEST(ScanCliTest, ChangesListsTheFoldersThatGrewSinceTheLastSavedScan)
{
    // The history lives in a second tree, so the database file never adds to the sizes being
    // compared.
    TempTree tree;
    TempTree state;
    const std::string history = (state.Root() / "history.sqlite3").string();
    tree.File("logs/app.log", 1000);
    tree.File("cache/c.bin", 1000);
    tree.File("gone/g.txt", 500);
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> command{QUILLOX_SCAN_BINARY, "--changes", "--history", history};
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(tree.RootString());
        return RunProgram(command);
    };
    const ProgramResult first = run({});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "No earlier scan of " + tree.RootString() + " to compare with.\n");

    tree.File("logs/app.log", 3000000);
    tree.File("cache/c.bin", 600000);
    tree.File("new/n.bin", 2000000);
    std::filesystem::remove_all(tree.Root() / "gone");
    const ProgramResult second = run({});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.rfind("Since ", 0), 0u) << second.out;
    // Growth is the difference, rounded: 3000000 - 1000 = 2999000 bytes is 2.86 MB, shown as 2.9.
    // The new folder grew from nothing by 2000000 bytes, 1.9 MB. The cache grew by 599000 bytes,
    // which is 585 KB.
    const std::size_t logs = second.out.find("+2.9 MB  " + (tree.Root() / "logs").string() + "\n");
    const std::size_t added = second.out.find("+1.9 MB  " + (tree.Root() / "new").string() + " (new)\n");
    const std::size_t cache = second.out.find("+585 KB  " + (tree.Root() / "cache").string() + "\n");
    ASSERT_NE(logs, std::string::npos) << second.out;
    ASSERT_NE(added, std::string::npos) << second.out;
    ASSERT_NE(cache, std::string::npos) << second.out;
    EXPECT_LT(logs, added);
    EXPECT_LT(added, cache);
    // A folder that was removed did not grow, so it is not listed at all.
    EXPECT_EQ(second.out.find("gone"), std::string::npos);

    // Compared with the scan just saved: nothing grew.
    const ProgramResult json = run({"--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(Json::parse(json.out), Json::array());
    tree.File("cache/more.bin", 4096);
    // The preceding JSON run also saved its scan, so the base is 600000 bytes for the cache. The
    // added file makes that 604096, a growth of 4096.
    const Json grown = Json::parse(run({"--json"}).out);
    ASSERT_EQ(grown.size(), 1u);  // the root itself is not listed
    EXPECT_EQ(grown[0].at("path"), (tree.Root() / "cache").string());
    EXPECT_EQ(grown[0].at("growth"), 4096);
    EXPECT_EQ(grown[0].at("totalBytes"), 604096);
    EXPECT_EQ(grown[0].at("new"), false);
}

// A history that cannot be written is said on the error output and is a
// failure, while the comparison is still made and printed.
TEST(ScanCliTest, ChangesFailWhenTheScanCannotBeSaved)
{
    TempTree tree;
    tree.File("a/x.bin", 10);
    TempTree state;
    // A plain file stands where the history needs a folder. Creating that folder then fails for
    // any user, the superuser included, which a folder without permissions would not ensure.
    state.File("taken", 1);
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--changes", "--history",
                                          (state.Root() / "taken" / "history.sqlite3").string(), tree.RootString()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("quillox-scan: History not saved: cannot create the folder ", 0), 0u) << run.err;
    EXPECT_NE(run.out.find("No earlier scan of"), std::string::npos);

    // The option comes last with no value after it. That is a wrong command line, hence 2 instead
    // of the 1 above.
    const ProgramResult missing = RunProgram({QUILLOX_SCAN_BINARY, "--changes", "--history"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--history needs a FILE"), std::string::npos);
}

} // namespace

namespace {

TEST(ScanCliTest, VolumeThatIsNotNtfsIsAOneLineErrorAndAFailure)
{
    TempTree tree;
    // An ordinary 1 MiB file that can be opened, so the refusal has to come from its contents.
    const std::string notNtfs = tree.File("plain.img", 1 << 20).string();
    const std::string missing = (tree.Root() / "nothing.img").string();
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases{{notNtfs, "Not an NTFS volume."}};
#ifndef _WIN32
    // The path appears twice in the full message: once after "cannot read" and again in the
    // reason. The reason ends in POSIX error wording, so the case is added only outside Windows.
    cases.push_back({missing, "cannot open " + missing + ": No such file or directory"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--volume", c.path});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err, "quillox-scan: cannot read " + c.path + ": " + c.reason + "\n");
    }
}

} // namespace
