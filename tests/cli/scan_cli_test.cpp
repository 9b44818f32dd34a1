/*
 * Runs the command-line scanner as a separate process on folder trees made for each test, and
 * checks what a user or script would see: the exit code, both output streams and the files left
 * behind. A test typically fills a TempTree, passes its root to RunProgram, then searches the text
 * report or parses the JSON. The exit codes form one scheme across the tests: 0 for success, 1
 * when reading, writing or saving failed, 2 when the arguments or the files they name are refused.
 * Much expected text is compared literally, so rewording a message in the program means changing
 * it here too. Tests that need POSIX calls or file names are compiled out or skipped on Windows.
 */
#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "platform/dir_reader.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/hostile_tree.h"
#endif

namespace {

using Json = nlohmann::json;

// Searches the direct children only and returns the first whose shown name matches, or nullptr.
// The pointer leads into the parsed document, which must outlive it.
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
    tree.File("docs/notes.TXT", 100);
    // 60 MiB puts this file above the 50 MB bound that the report prints for large files, and the
    // others far below it, so exactly one large file is expected.
    tree.File("video/big.mp4", 60ull << 20);
    tree.File("plain", 3);
    // A name that is not UTF-8 must not break the document.
    tree.File("odd/caf\xE9.txt", 7);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);

    EXPECT_EQ(result.at("status"), "Scan complete!");
    EXPECT_EQ(result.at("scanMethod"), "directory walk");
    EXPECT_EQ(result.at("filesScanned"), 5);
    EXPECT_EQ(result.at("skippedEntries"), 0);
    const Json& root = result.at("root");
    EXPECT_EQ(root.at("path"), tree.RootString());
    // Folder totals are sums of file lengths: 4096 + 100 + 62914560 + 3 + 7 = 62918766. The
    // folders' own sizes add nothing.
    EXPECT_EQ(root.at("totalBytes"), 4096 + 100 + (60ull << 20) + 3 + 7);
    EXPECT_EQ(root.at("fileCount"), 5);
    EXPECT_EQ(root.at("dominantExtension"), ".mp4");

    const Json* docs = FindChild(root, "docs");
    ASSERT_NE(docs, nullptr);
    // The slots stand for the categories by index. Both documents fall into slot 2, 4096 + 100 =
    // 4196, and the other slots are written as zeros rather than left out.
    EXPECT_EQ(docs->at("categoryBytes"), Json::array({0, 0, 4196, 0, 0}));
    // The file is named notes.TXT, yet its bytes are filed under .txt: extensions are folded to
    // lower case before they are summed.
    EXPECT_EQ(docs->at("extensionBytes"), (Json{{".pdf", 4096}, {".txt", 100}}));
    EXPECT_FALSE(docs->contains("parent"));
    EXPECT_FALSE(docs->contains("mapX"));

    const Json* odd = FindChild(root, "odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->at("totalBytes"), 7);

    ASSERT_EQ(result.at("largeFiles").size(), 1u);
    EXPECT_EQ(result.at("largeFiles")[0].at("size"), 60ull << 20);
    // A file's category is an index into the result's own categories array, so 1 here is the entry
    // whose label is checked next.
    EXPECT_EQ(result.at("largeFiles")[0].at("category"), 1);
    EXPECT_EQ(result.at("categories")[1].at("label"), "Media (.mp4, .jpg, .mp3)");
    EXPECT_EQ(result.at("categories")[1].at("fileCount"), 1);
}

#ifndef _WIN32
TEST(ScanCliTest, JsonMarksLinkedFoldersAndCountsNamesLeftOut)
{
    TempTree tree;
    const auto data = tree.File("data/a.bin", 1000);
    // Two names for one file: its bytes and its count enter the result once, and the second name
    // shows up only in repeatedNamesLeftOut.
    tree.HardLink("data/b.bin", data);
    tree.Symlink("lib", tree.Root() / "data");

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result.at("repeatedNamesLeftOut"), 1);
    // One file in all, so the linked folder does not bring the contents of its target in a second
    // time.
    EXPECT_EQ(result.at("root").at("fileCount"), 1);
    const Json* lib = FindChild(result.at("root"), "lib");
    const Json* real = FindChild(result.at("root"), "data");
    ASSERT_TRUE(lib != nullptr && real != nullptr);
    // The key is written only for links. An ordinary folder leaves it out instead of saying false,
    // so readers have to treat a missing key as false.
    EXPECT_EQ(lib->value("link", false), true);
    EXPECT_FALSE(real->contains("link"));
}
#endif

#ifndef _WIN32
TEST(ScanCliTest, NamesThatAreNotUtf8KeepTheirBytesInJson)
{
    TempTree tree;
    tree.File("d\xff/a.txt", 1);
    tree.File("d\xfe/b.txt", 2);
    tree.File("back\\slash\xff/c.txt", 3);
    tree.File("plain/d.txt", 4);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    // Keyed by the raw name because the shown names of the first two folders are the same: the
    // letter d and one U+FFFD.
    std::map<std::string, std::uint64_t> bytesByRawName;
    for (const Json& child : result.at("root").at("children")) {
        if (child.contains("rawName")) {
            // The shown name carries the replacement character and the raw one spells the byte
            // out. A name that is valid UTF-8 gets neither rawName nor rawPath, as the other
            // branch checks.
            EXPECT_NE(child.at("name").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
            EXPECT_TRUE(child.contains("rawPath"));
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
    // Appends a doubled slash, a dot step and a trailing slash. They name the same folder as /sub,
    // which is how the root must be printed.
    const std::string messy = tree.RootString() + "//./sub/";
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", messy});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result.at("root").at("path"), tree.RootString() + "/sub");
    EXPECT_EQ(result.at("root").at("totalBytes"), 5);

    // An empty root is an unreadable path, not a short way to say the current folder. Only the
    // start of the message is compared, which leaves the system's reason open.
    const ProgramResult empty = RunProgram({QUILLOX_SCAN_BINARY, ""});
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err.rfind("quillox-scan: cannot read '': ", 0), 0u) << empty.err;
}

#endif

TEST(ScanCliTest, ReportNamesTheLargestFoldersAndFiles)
{
    TempTree tree;
    tree.File("small/a.txt", 10);
    tree.File("big/b.iso", 70ull << 20);
    // The files made by File have a length but no blocks behind it, so the report is asked for
    // lengths: 70 << 20 bytes then print as 70.0 MB.
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--apparent-size", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Scan complete! 2 files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("70.0 MB  " + (tree.Root() / "big").string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LARGE FILES (1 found, 50 MB+)"), std::string::npos) << run.out;
    // Compares positions in the text: the larger folder has to be printed before the smaller one.
    EXPECT_LT(run.out.find((tree.Root() / "big").string()), run.out.find((tree.Root() / "small").string()));
}

#ifndef _WIN32
// Writes real bytes, unlike TempTree's File, so the result occupies blocks on the disk. The stream
// is a temporary, closed at the end of its statement, so the data has left the program's buffer on
// return.
void WriteData(const std::filesystem::path& path, std::size_t bytes)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'q');
}

// st_blocks counts units of 512 bytes whatever the file system's own block size: a 5000-byte file
// in two 4096-byte blocks gives 16 units, 8192 bytes. lstat measures a link itself, not its
// target. If the call fails the test is marked failed and the zeroed struct yields 0.
std::uint64_t BlocksOf(const std::filesystem::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0);
    return static_cast<std::uint64_t>(status.st_blocks) * 512;
}

// As du counts by default: the space on the disk; the lengths on request.
TEST(ScanCliTest, ReportCountsTheSpaceOnDiskUnlessLengthsAreAsked)
{
    TempTree tree;
    tree.File("holes/image.iso", 70ull << 20);  // a length with no blocks behind it
    // This file has both a length and blocks, 3 MiB of each. The sync that follows matters because
    // file systems with delayed allocation may not count a file's blocks until its data is written
    // out.
    WriteData(tree.Root() / "data/written.bin", 3 << 20);
    ::sync();
    const ProgramResult onDisk = RunProgram({QUILLOX_SCAN_BINARY, tree.RootString()});
    ASSERT_EQ(onDisk.exitCode, 0) << onDisk.err;
    // The 70 MiB hole adds nothing to the space on disk, so the total is that of the written file
    // alone.
    EXPECT_NE(onDisk.out.find("3.0 MB on disk"), std::string::npos) << onDisk.out;
    // The column shows the measure that was asked for, and the other measure follows in brackets
    // where the two differ this much. With lengths asked for, further down, the two change places.
    EXPECT_NE(onDisk.out.find("       0 B  " + (tree.Root() / "holes/image.iso").string() + " (size 70.0 MB)"),
              std::string::npos)
        << onDisk.out;
    // Largest first by the space taken: the written folder leads.
    EXPECT_LT(onDisk.out.find((tree.Root() / "data").string()), onDisk.out.find((tree.Root() / "holes").string()));

    const ProgramResult lengths = RunProgram({QUILLOX_SCAN_BINARY, "--apparent-size", tree.RootString()});
    ASSERT_EQ(lengths.exitCode, 0) << lengths.err;
    // 70 + 3 MiB: with lengths asked for, the hole counts in full.
    EXPECT_NE(lengths.out.find("73.0 MB\n"), std::string::npos) << lengths.out;
    EXPECT_NE(lengths.out.find("70.0 MB  " + (tree.Root() / "holes/image.iso").string() + " (0 B on disk)"),
              std::string::npos)
        << lengths.out;
    // The same tree in the opposite order, because sorting follows the measure that is shown.
    EXPECT_LT(lengths.out.find((tree.Root() / "holes").string()), lengths.out.find((tree.Root() / "data").string()));
}

TEST(ScanCliTest, JsonGivesBothSizesAndWithFilesEveryFile)
{
    TempTree tree;
    // Three names and two files: the report under two hard-linked names, with real blocks, and a
    // video that is all hole. Each size and flag below follows from this mix.
    WriteData(tree.Root() / "docs/report.pdf", 5000);
    tree.File("docs/hole.mp4", 60ull << 20);
    std::filesystem::create_hard_link(tree.Root() / "docs/report.pdf", tree.Root() / "docs/again.pdf");
    ::sync();
    // Read from the file system after the sync instead of being written as a constant, because the
    // space 5000 bytes take depends on the block size of the disk the test runs on.
    const std::uint64_t reportBlocks = BlocksOf(tree.Root() / "docs/report.pdf");
    struct stat docsStatus {};
    // Taken once the last name in the folder exists, since adding a name changes the folder's
    // modification time. The scan only reads, so the time still holds when it is compared.
    ASSERT_EQ(::stat((tree.Root() / "docs").c_str(), &docsStatus), 0);

    const ProgramResult plain = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const Json withoutFiles = Json::parse(plain.out);
    // Without --files the key is missing altogether. With it, even a folder that holds no files
    // directly has the key, as an empty array; the last check of this test relies on that.
    EXPECT_FALSE(FindChild(withoutFiles.at("root"), "docs")->contains("files"));

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", "--files", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    const Json& root = result.at("root");
    EXPECT_EQ(root.at("totalBytes"), 5000 + (60ull << 20));
    // Only the report's blocks: the hard link is not counted twice, the hole has none, and the
    // blocks of the folders themselves are left out.
    EXPECT_EQ(root.at("diskBytes"), reportBlocks);
    const Json* docs = FindChild(root, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->at("categoryDiskBytes"), Json::array({0, 0, reportBlocks, 0, 0}));
    EXPECT_EQ(docs->at("modified"), docsStatus.st_mtime);
    EXPECT_EQ(result.at("categories")[2].at("diskBytes"), reportBlocks);
    EXPECT_EQ(result.at("categories")[1].at("diskBytes"), 0);

    const Json& large = result.at("largeFiles").at(0);
    EXPECT_EQ(large.at("size"), 60ull << 20);
    EXPECT_EQ(large.at("diskBytes"), 0);
    EXPECT_EQ(large.at("flags"), Json::array({"sparse"}));
    EXPECT_GT(large.at("modified"), 0);

    std::map<std::string, Json> files;
    for (const Json& file : docs->at("files")) {
        // Collected by name, so the checks do not depend on the order in which the files are
        // listed.
        files[file.at("name")] = file;
    }
    ASSERT_EQ(files.size(), 2u);  // one of the two names only
    // Which of the two hard-linked names is kept depends on the order the folder is read in, so
    // either is accepted. The flag says that the file has other names as well.
    const Json& pdf = files.contains("report.pdf") ? files.at("report.pdf") : files.at("again.pdf");
    EXPECT_EQ(pdf.at("size"), 5000);
    EXPECT_EQ(pdf.at("diskBytes"), reportBlocks);
    EXPECT_EQ(pdf.at("category"), 2);
    EXPECT_EQ(pdf.at("flags"), Json::array({"severalNames"}));
    EXPECT_EQ(files.at("hole.mp4").at("flags"), Json::array({"sparse"}));
    EXPECT_EQ(root.at("files"), Json::array());
}
#endif

// The two output forms, each given before the root.
const std::vector<std::vector<std::string>> kOutputForms = {{}, {"--json"}};

// Puts the options before the root, which comes last: the JSON form gives the program, --json and
// the root. An empty form asks for the text report.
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
        // Nothing may be printed in either form, so a script that reads the JSON does not mistake
        // a failed scan for an empty result.
        EXPECT_TRUE(run.out.empty());
        // The whole error output is compared, which also proves that it is a single line. The
        // reason is the system's own text for a missing file.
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
    // An ordinary user is already refused by the folder's permissions, so the command can run
    // unchanged.
    if (::geteuid() != 0) {
        return command;
    }
    if (::access(kSetpriv, X_OK) != 0) {
        // An empty command tells the caller to skip. Running the scan as the superuser instead
        // would list the locked folder and fail the test for the wrong reason.
        return {};
    }
    // setpriv goes in front, changes user and group, and then runs the rest of the list as its
    // command. The supplementary groups are cleared too, as the superuser's would otherwise stay
    // in force.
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
    // Others need read and execute rights on the parent: without them the scan run as nobody could
    // be stopped at the parent, before it met the locked folder itself.
    fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tree.Root() / "locked", fs::perms::none);
    const std::string locked = (tree.Root() / "locked").string();
    for (const auto& form : kOutputForms) {
        SCOPED_TRACE(form.empty() ? "report" : "json");
        const std::vector<std::string> command = WithoutPrivileges(ScanCommand(form, locked));
        if (command.empty()) {
            // The skip leaves the whole test, not just this output form.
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
    // A Linux device that can be opened like a file but fails each write as if no space were left.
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
        // The second argument names the file that receives the program's standard output; the
        // error output is still captured and compared.
        const ProgramResult run = RunProgram(ScanCommand(form, tree.RootString()), fullDisk);
        // The scan itself succeeds here. Output that did not arrive is a failure all the same,
        // whether the write or the final flush reports it.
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
    // The large size puts the file in the list of large files as well, so its name is printed
    // there and the folder's name in both lists.
    tree.File(folder + "/" + file, 60ull << 20);

    const ProgramResult report = RunProgram({QUILLOX_SCAN_BINARY, "--apparent-size", tree.RootString()});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // The newline becomes \n, and ESC and BEL become hex escapes, while the printable rest of each
    // sequence stays readable. For the file, the backslash is doubled, so a real backslash cannot
    // be taken for the start of an escape, and both bytes of the C1 control are spelled out.
    const std::string shownFolder = tree.RootString() + "/ev\\nil\\x1b]0;owned\\x07\\x1b[31m";
    EXPECT_NE(report.out.find("  60.0 MB  " + shownFolder + "\n"), std::string::npos) << report.out;
    EXPECT_NE(report.out.find("  60.0 MB  " + shownFolder + "/a\\\\b\\x7f\\xff\\xc2\\x9b\xc3\xa9.iso (0 B on disk)\n"),
              std::string::npos)
        << report.out;
    // No raw ESC or BEL may be left anywhere in the output, not only in the two lines matched
    // above.
    EXPECT_EQ(report.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(report.out.find('\x07'), std::string::npos);

    // JSON escapes in its own way, and the name comes back whole.
    const ProgramResult json = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
    // Searches with the original bytes, so the escaping has to be undone exactly by a parser. The
    // parsed document lives until the end of this statement, which is enough for a comparison with
    // nullptr.
    EXPECT_NE(FindChild(Json::parse(json.out).at("root"), folder), nullptr);
#endif
}

TEST(ScanCliTest, ArgumentsThatCannotWorkAreRefusedWithTheUsage)
{
    TempTree tree;
    // Only a path; no file is made there. In the --volume cases too the refusal must therefore
    // come from the arguments alone, not from a failed open, which would end with exit code 1.
    const std::string history = (tree.Root() / "history.sqlite3").string();
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const Case cases[] = {
        {{"--fast"}, "unknown option --fast"},
        // Would otherwise be ignored, and nothing kept where the user said.
        {{"--history", history, tree.RootString()}, "--history is only for --changes"},
        // The report has no place for every file.
        {{"--files", tree.RootString()}, "--files is only for --json"},
        {{"--json", "--files", "--changes", tree.RootString()}, "--files is only for --json"},
        // A volume named so is read from its bytes or not at all.
        {{"--walk", "--volume", history}, "--walk cannot go with --volume, which reads the volume straight from its bytes"},
        {{"--volume", history, "--walk"}, "--walk cannot go with --volume, which reads the volume straight from its bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> command{QUILLOX_SCAN_BINARY};
        command.insert(command.end(), c.arguments.begin(), c.arguments.end());
        const ProgramResult run = RunProgram(command);
        // Refused arguments give 2, so a script can tell a wrong call from a scan that failed.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty());
        // rfind with position 0 tests for a prefix: the message comes first, then the usage, whose
        // remaining text is left open.
        EXPECT_EQ(run.err.rfind("quillox-scan: " + c.message + "\nusage: quillox-scan ", 0), 0u) << run.err;
    }
    // None of the refused runs may have created the history they were given.
    EXPECT_FALSE(std::filesystem::exists(history));
}

TEST(ScanCliTest, HelpAndVersionArePrintedAndScanNothing)
{
    struct Case {
        std::string option;
        std::string starts;
    };
    const Case cases[] = {
        {"--help", "usage: quillox-scan "},
        {"-h", "usage: quillox-scan "},
        {"--version", "quillox-scan "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // A root that does not exist: were it scanned, the run would fail.
        const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, c.option, "/no/such/root"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out.rfind(c.starts, 0), 0u) << run.out;
        EXPECT_TRUE(run.err.empty()) << run.err;
    }
    // Both ways of reading are offered: every folder listed, or a volume of
    // either kind read raw.
    const ProgramResult help = RunProgram({QUILLOX_SCAN_BINARY, "--help"});
    EXPECT_NE(help.out.find("[--walk] [ROOT | --volume PATH]"), std::string::npos) << help.out;
    // The newline and the two spaces before it match the option's own line in the list, not its
    // mention in the usage line above.
    EXPECT_NE(help.out.find("\n  --walk "), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("the NTFS or ext2/3/4 device or image file PATH"), std::string::npos) << help.out;
    const ProgramResult version = RunProgram({QUILLOX_SCAN_BINARY, "--version"});
    ASSERT_EQ(version.exitCode, 0);
    // One line: the program's name and a dotted release number.
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    EXPECT_NE(version.out.find_first_of("0123456789"), std::string::npos);
}

// A file that is not a history, given as one, is refused before anything
// is scanned and stays byte for byte as it was, with nothing made beside
// it; another program's database is never opened for writing, not even
// through a link to it.
TEST(ScanCliTest, HistoryFileThatIsNotAHistoryIsLeftAsItIs)
{
    TempTree tree;
    tree.File("data/a.bin", 10);
    // A second tree, so that the files given as histories lie outside the scanned folder and their
    // folder can be compared as a whole.
    TempTree files;
    const std::string text = files.File("fstab", 0).string();
    {
        std::ofstream(text, std::ios::binary) << "UUID=1234 / ext4 errors=remount-ro 0 1\n";
    }
    const std::string database = (files.Root() / "contacts.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('Ada')", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    // Closed before the snapshot, so the database's bytes are complete and no connection of the
    // test's own is open while the scanner looks at it.
    sqlite3_close(db);
    struct Case {
        std::string file;
        std::string reason;
    };
    const std::string foreign = " is another program's database, not a Quillox scan history; it is left as it is";
    std::vector<Case> cases{{text, text + " is not a Quillox scan history; it is left as it is"},
                            {database, database + foreign}};
    // The link case is added only where links can be made. Its message names the link as the user
    // gave it, not the database behind it.
    if (TempTree::CanMakeSymlinks()) {
        const std::string link = files.Symlink("link.db", database).string();
        cases.push_back({link, link + foreign});
    }
    // Maps each name in the folder to its bytes. Comparing whole maps shows a changed file as well
    // as a new one, such as a journal that SQLite would put beside a database it opened for
    // writing. The link is followed, so its entry holds the database's bytes.
    const auto snapshot = [&] {
        std::map<std::string, std::string> bytes;
        for (const auto& entry : std::filesystem::directory_iterator(files.Root())) {
            std::ifstream in(entry.path(), std::ios::binary);
            bytes[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return bytes;
    };
    const auto before = snapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ProgramResult run =
            RunProgram({QUILLOX_SCAN_BINARY, "--changes", "--history", c.file, tree.RootString()});
        // Refused like a wrong argument, with 2, and standard output stays empty because no scan
        // was made.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_EQ(run.err, "quillox-scan: --history: " + c.reason + "\n");
        EXPECT_EQ(snapshot(), before);
    }
}

// The same relative root run from two folders names two folders, and each
// is compared with its own earlier scan; the history is the usual one, put
// in the test's own folder.
TEST(ScanCliTest, RelativeRootsAreFiledByTheFolderTheyName)
{
    TempTree tree;
    const std::string first = tree.Dir("first").string();
    const std::string second = tree.Dir("second").string();
    tree.File("first/data/a.bin", 1000);
    tree.File("second/data/b.bin", 50000);
    TempTree state;
    const auto run = [&](const std::string& from) {
        ProgramOptions options;
        options.workingFolder = from;
        // Both variables are set, so the usual history location falls inside the test's folder on
        // either platform and the user's own history is not touched.
        options.environment = {{"XDG_STATE_HOME", state.RootString()}, {"LOCALAPPDATA", state.RootString()}};
        return RunProgram({QUILLOX_SCAN_BINARY, "--changes", "data"}, options);
    };
    const std::string data = std::string(1, kPathSeparator) + "data";
    for (const std::string& folder : {first, second}) {
        const ProgramResult run1 = run(folder);
        ASSERT_EQ(run1.exitCode, 0) << run1.err;
        // The second run has to say this too, although a scan of "data" is already saved by then:
        // the history is keyed by the full folder, not by the root as typed.
        EXPECT_EQ(run1.out, "No earlier scan of " + folder + data + " to compare with.\n");
    }
    tree.File("first/data/grown/c.bin", 3000);
    const ProgramResult again = run(first);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out.rfind("Since ", 0), 0u) << again.out;
    // 3000 bytes are 2.93 units of 1024 and print as 3 KB. The folder did not exist at the earlier
    // scan, hence the mark for new.
    EXPECT_NE(again.out.find("+3 KB  " + first + data + kPathSeparator + "grown (new)\n"), std::string::npos)
        << again.out;
#ifdef _WIN32
    // Rooted without a drive, it lies on the current folder's drive: the
    // same folder, compared with its own earlier scan.
    const ProgramResult rooted = [&] {
        ProgramOptions options;
        options.workingFolder = second;
        options.environment = {{"XDG_STATE_HOME", state.RootString()}, {"LOCALAPPDATA", state.RootString()}};
        // Drops the two characters of the drive, such as "C:", which leaves a path that starts
        // with a separator but names no drive. The working folder is the second one, so only its
        // drive may be used.
        return RunProgram({QUILLOX_SCAN_BINARY, "--changes", first.substr(2) + data}, options);
    }();
    ASSERT_EQ(rooted.exitCode, 0) << rooted.err;
    EXPECT_EQ(rooted.out.rfind("Since ", 0), 0u) << rooted.out;
#endif
#ifdef _WIN32
    // The program makes its own folder below the state folder, spelled differently on the two
    // platforms.
    EXPECT_TRUE(std::filesystem::is_regular_file(state.Root() / "Quillox" / "history.sqlite3"));
#else
    EXPECT_TRUE(std::filesystem::is_regular_file(state.Root() / "quillox" / "history.sqlite3"));
#endif
}

#ifndef _WIN32
TEST(ScanCliTest, VolumeThatIsNeitherADeviceNorAFileIsRefusedAtOnce)
{
    TempTree tree;
    const std::string fifo = (tree.Root() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = tree.Dir("folder").string();
    struct Case {
        std::string path;
        std::string kind;
    };
    // A FIFO with no writer would keep an ordinary open waiting forever.
    const Case cases[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {"/dev/null", "a character device"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each path exists but is the wrong kind of thing, so it is refused with 2. An image file
        // that merely cannot be read gives 1 instead.
        const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--volume", c.path});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.empty());
        EXPECT_EQ(run.err,
                  "quillox-scan: --volume: " + c.path + " is " + c.kind + ", not a block device or an image file\n");
    }
}

// A root whose path is longer than the system takes in one call is opened
// one name at a time and scanned as any other.
TEST(ScanCliTest, RootLongerThanThePathLimitIsScanned)
{
    TempTree tree;
    const std::string scanRoot = tree.Dir("scan").string();
    HostileTreeBuilder builder(scanRoot);
    const FolderNames bottom = builder.Chain({"deep"}, 24, 255, 4, 7);
    // Drops the last four names, so the scan starts four folders above the bottom and still has
    // something to find below its root.
    const FolderNames rootNames(bottom.begin(), bottom.end() - 4);
    std::string root = scanRoot;
    for (const std::string& name : rootNames) {
        root += "/" + name;
    }
    // Guards the test's premise: were the path short enough for one system call, the scan would
    // pass without opening the root name by name.
    ASSERT_GT(root.size(), static_cast<std::size_t>(PATH_MAX));

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", root});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    EXPECT_EQ(result.at("status"), "Scan complete!");
    EXPECT_EQ(result.at("root").at("path"), root);
    // The builder keeps the expected totals by list of folder names, so the same list that made
    // the path looks up the result.
    EXPECT_EQ(result.at("root").at("totalBytes"), builder.Expected().at(rootNames).bytes);
    EXPECT_EQ(result.at("root").at("fileCount"), 2);
}

// However deep the tree, each folder costs the JSON its own names and a
// bounded number of bytes more; indentation that grew with the depth would
// cost a chain of 2,000 folders tens of megabytes.
TEST(ScanCliTest, JsonOfADeepChainGrowsWithTheTreeOnly)
{
    TempTree tree;
    const std::string scanRoot = tree.Dir("scan").string();
    HostileTreeBuilder builder(scanRoot);
    constexpr std::size_t kLevels = 2000;
    builder.Chain({}, kLevels, 5, kLevels, 7);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", scanRoot});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);
    std::size_t names = 0;
    std::size_t folders = 0;
    const Json* folder = &result.at("root");
    // Follows the first child from folder to folder; in a chain there is no other. Names and paths
    // are summed apart because each path repeats those above it, a cost that grows with depth and
    // is not what the limit is about.
    while (folder != nullptr) {
        names += folder->at("name").get<std::string>().size() + folder->at("path").get<std::string>().size();
        ++folders;
        folder = folder->at("children").empty() ? nullptr : &folder->at("children")[0];
    }
    // The root and its 2000 levels. If the chain were cut short, the limit below would be checked
    // against the wrong number of folders.
    ASSERT_EQ(folders, kLevels + 1);
    EXPECT_EQ(result.at("root").at("totalBytes"), 7);
    constexpr std::size_t kMostPerFolder = 2048;
    // What remains after names and paths may be at most 2048 bytes a folder, 4098048 bytes for the
    // 2001 folders.
    EXPECT_LT(run.out.size() - names, kMostPerFolder * folders);
}
#endif

// --changes keeps the history where --history says, inside the test's own
// folder: the first run has nothing to compare with, the second lists what
// grew, largest first, in both output forms.
TEST(ScanCliTest, ChangesListsTheFoldersThatGrewSinceTheLastSavedScan)
{
    TempTree tree;
    // The history lies outside the scanned tree; inside it, the database would itself show up as a
    // folder's growth.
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
    // Having nothing to compare with is not a failure. This run still saves its scan, which the
    // second one needs.
    ASSERT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, "No earlier scan of " + tree.RootString() + " to compare with.\n");

    tree.File("logs/app.log", 3000000);
    tree.File("cache/c.bin", 600000);
    tree.File("new/n.bin", 2000000);
    std::filesystem::remove_all(tree.Root() / "gone");
    const ProgramResult second = run({});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.rfind("Since ", 0), 0u) << second.out;
    // Growth, not the new size, is printed: 3000000 - 1000 bytes are 2.86 MiB, shown as 2.9 MB.
    // The new folder's 2000000 bytes give 1.9 MB, and the cache's 600000 - 1000 give 585 KB.
    const std::size_t logs = second.out.find("+2.9 MB  " + (tree.Root() / "logs").string() + "\n");
    const std::size_t added = second.out.find("+1.9 MB  " + (tree.Root() / "new").string() + " (new)\n");
    const std::size_t cache = second.out.find("+585 KB  " + (tree.Root() / "cache").string() + "\n");
    ASSERT_NE(logs, std::string::npos) << second.out;
    ASSERT_NE(added, std::string::npos) << second.out;
    ASSERT_NE(cache, std::string::npos) << second.out;
    EXPECT_LT(logs, added);
    EXPECT_LT(added, cache);
    // A folder that was removed has not grown, so it is not mentioned.
    EXPECT_EQ(second.out.find("gone"), std::string::npos);

    // Compared with the scan just saved: nothing grew.
    const ProgramResult json = run({"--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(Json::parse(json.out), Json::array());
    tree.File("cache/more.bin", 4096);
    // Each run saves its scan, so this one is compared with the JSON run just before it and sees
    // only the added file.
    const Json grown = Json::parse(run({"--json"}).out);
    ASSERT_EQ(grown.size(), 1u);  // the root itself is not listed
    EXPECT_EQ(grown[0].at("path"), (tree.Root() / "cache").string());
    EXPECT_EQ(grown[0].at("growth"), 4096);
    // The folder's whole size now, 600000 + 4096, beside the growth alone in the field before it.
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
    // A plain file where the history's path needs a folder, so that folder cannot be created.
    state.File("taken", 1);
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--changes", "--history",
                                          (state.Root() / "taken" / "history.sqlite3").string(), tree.RootString()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("quillox-scan: History not saved: cannot create the folder ", 0), 0u) << run.err;
    EXPECT_NE(run.out.find("No earlier scan of"), std::string::npos);

    // Here --history is the last argument and has no value: a wrong call, refused with 2, unlike
    // the failed save above.
    const ProgramResult missing = RunProgram({QUILLOX_SCAN_BINARY, "--changes", "--history"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--history needs a FILE"), std::string::npos);
}

} // namespace

namespace {

TEST(ScanCliTest, VolumeThatIsNotNtfsIsAOneLineErrorAndAFailure)
{
    TempTree tree;
    // A file that opens and reads well but holds no volume, so the failure comes from its
    // contents.
    const std::string notNtfs = tree.File("plain.img", 1 << 20).string();
    const std::string missing = (tree.Root() / "nothing.img").string();
    struct Case {
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases{{notNtfs, "Not an NTFS volume."}};
#ifndef _WIN32
    // The reason ends in the system's own wording for a missing file, which is fixed here only for
    // POSIX platforms.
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

#ifndef _WIN32
namespace {

// e2fsprogs' formatter, where it is installed; empty where it is not.
std::string Mke2fs()
{
    // Looked up by full path, since the sbin folders are often missing from an ordinary user's
    // PATH.
    for (const char* path : {"/usr/sbin/mke2fs", "/sbin/mke2fs"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// The files' lengths under each folder of a JSON tree, by its path below
// the root, leaving out the file system's own lost+found.
void LengthsByFolder(const Json& folder, const std::string& below, std::map<std::string, std::uint64_t>& out)
{
    // The root is filed under the empty string and a folder below it as "/docs", so trees scanned
    // from different places get the same keys.
    out[below] = folder.at("totalBytes");
    for (const Json& child : folder.at("children")) {
        const std::string name = child.at("name");
        // Left out only directly below the root, where the formatter makes it. A folder of that
        // name further down would be compared like any other.
        if (below.empty() && name == "lost+found") {
            continue;
        }
        LengthsByFolder(child, below + "/" + name, out);
    }
}

// An ext4 image named with --volume is read from its bytes and agrees with
// a walk of the folder it was made from; one cut short is a one-line error.
TEST(ScanCliTest, ExtImageIsReadRawAndAgreesWithTheWalkOfItsSource)
{
    const std::string mke2fs = Mke2fs();
    if (mke2fs.empty()) {
        GTEST_SKIP() << "mke2fs (e2fsprogs) is not installed";
    }
    TempTree tree;
    const auto data = tree.File("source/docs/report.pdf", 4096);
    tree.File("source/docs/notes.txt", 100);
    tree.File("source/video/clip.mp4", 300000);
    // Within one folder: which name counts depends on the order names are met.
    tree.HardLink("source/docs/again.pdf", data);
    tree.Symlink("source/lib", "docs");
    tree.Dir("source/empty");
    const std::string source = (tree.Root() / "source").string();
    const std::string image = (tree.Root() / "volume.img").string();
    // Formats an 8 MiB plain file, which needs -F as it is not a device, and fills it with a copy
    // of the source through -d, so nothing has to be mounted and no special rights are needed.
    const ProgramResult made = RunProgram({mke2fs, "-q", "-F", "-t", "ext4", "-d", source, image, "8M"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    const ProgramResult raw = RunProgram({QUILLOX_SCAN_BINARY, "--json", "--volume", image});
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const ProgramResult walk = RunProgram({QUILLOX_SCAN_BINARY, "--json", source});
    ASSERT_EQ(walk.exitCode, 0) << walk.err;
    const Json rawResult = Json::parse(raw.out);
    const Json walkResult = Json::parse(walk.out);
    EXPECT_EQ(rawResult.at("scanMethod"), "raw ext4");
    EXPECT_EQ(walkResult.at("scanMethod"), "directory walk");
    // Both ways of reading have to agree on the hard link as well: the report's two names count as
    // one file, and as both lie in docs, that folder's total is 4096 + 100 whichever name is met
    // first.
    EXPECT_EQ(rawResult.at("filesScanned"), walkResult.at("filesScanned"));
    std::map<std::string, std::uint64_t> rawFolders;
    std::map<std::string, std::uint64_t> walkedFolders;
    LengthsByFolder(rawResult.at("root"), "", rawFolders);
    LengthsByFolder(walkResult.at("root"), "", walkedFolders);
    EXPECT_EQ(rawFolders, walkedFolders);

    // Keeps the first 307200 bytes of the 8 MiB. The ext superblock, at byte 1024, survives, so
    // the image can still be recognised while most of the volume it describes is gone.
    std::filesystem::resize_file(image, 300 * 1024);
    const ProgramResult cut = RunProgram({QUILLOX_SCAN_BINARY, "--volume", image});
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_TRUE(cut.out.empty());
    // Only the start is compared, because the reason depends on where the reading runs out. The
    // newline count then holds the message to a single line.
    EXPECT_EQ(cut.err.rfind("quillox-scan: cannot read " + image + ": ", 0), 0u) << cut.err;
    EXPECT_EQ(std::count(cut.err.begin(), cut.err.end(), '\n'), 1) << cut.err;
}

} // namespace
#endif
