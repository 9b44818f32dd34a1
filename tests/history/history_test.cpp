// The scan history: keys and change rules, the database (round trips,
// pruning, every way the file can be unusable) and whole scans saving
// themselves. Every database lives in the test's own temporary folder.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "platform/dir_reader.h"
#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "history/history_store.h"
#include "views/app_state.h"
#include "tests/support/temp_tree.h"
#include "tests/support/wait_for.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/mount_namespace.h"
#endif

namespace fs = std::filesystem;

namespace {

// Binary mode keeps each byte as it is on disk, so two results can be compared to prove a file
// untouched. A file that cannot be opened gives an empty string, the same as an empty file, so
// several tests ask is_regular_file first.
std::string ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& file, const std::string& bytes)
{
    // An output stream creates a missing file but not a missing folder, and the tests clear the
    // whole "state" folder between cases.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs one statement on the file with a connection of the test's own.
std::int64_t QueryNumber(const fs::path& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    // Stays -1 when opening, preparing or stepping fails, so a query that could not run is not
    // mistaken for a count of 0. The connection is read-only, so a check neither creates the file
    // nor changes it.
    std::int64_t value = -1;
    if (sqlite3_open_v2(file.string().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            value = sqlite3_column_int64(statement, 0);
        }
        // Runs even when preparing failed: the statement is then null, which finalizing accepts.
        // The close below is likewise outside the success branch, because a failed open can still
        // hand back a connection that has to be released.
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return value;
}

// Finds what was set aside next to `file` by its name prefix, "history.sqlite3.damaged-". Names
// holding "-wal" are passed over, so a log kept along with a copy is not counted as a second copy.
// The parent folder must exist, and the order of the result is whatever the directory gives.
std::vector<fs::path> DamagedCopies(const fs::path& file)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(file.filename().string() + ".damaged-", 0) == 0 && name.find("-wal") == std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A snapshot written by hand: the root, then `below` (parents first, the
// root being folder 0).
ScanSnapshot MakeSnapshot(const std::string& root, std::int64_t finishedAt, std::vector<SavedFolder> below = {})
{
    ScanSnapshot snapshot;
    snapshot.root = root;
    snapshot.finishedAt = finishedAt;
    snapshot.folders.push_back(SavedFolder{0, "", 0, 0, ""});
    for (SavedFolder& folder : below) {
        // Only folders directly below the root add to its bytes, since a folder's figure already
        // includes what lies deeper. With {0, "x", 5} and {1, "y", 5} the root gets 5, not 10. The
        // sum must be taken before the folder is moved from on the next line. The root's file
        // count stays 0.
        snapshot.folders.front().bytes += folder.parent == 0 ? folder.bytes : 0;
        snapshot.folders.push_back(std::move(folder));
    }
    return snapshot;
}

// Looks at direct children only and returns null when none has the name. The pointer belongs to
// the scan's tree, so it must not be used after those results are replaced.
const FolderNode* Subfolder(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

TEST(HistoryPureTest, RootKeysIgnoreSpellingsThatChangeNothing)
{
    struct Case {
        const char* given;
        const char* key;
    };
#ifdef _WIN32
    const Case cases[] = {
        {"C:\\", "C:\\"},         {"c:\\", "C:\\"},           {"C:/Users/", "C:\\Users"},
        {"C:\\a\\\\b\\.", "C:\\a\\b"}, {"\\\\srv\\share\\", "\\\\srv\\share"}, {"C:\\a\\..\\b", "C:\\a\\..\\b"},
    };
#else
    // Doubled and trailing separators and "." parts go, but ".." stays: behind a symbolic link,
    // removing it by text alone could name a different folder. "./" must come out as "." and not
    // as the empty string, which is a key of its own.
    const Case cases[] = {
        {"/", "/"},          {"//", "/"},           {"/data/", "/data"},       {"/data//x/.", "/data/x"},
        {"rel/./x", "rel/x"}, {".", "."},           {"./", "."},               {"/a/../b", "/a/../b"},
        {"", ""},            {"/it's \"q\"/", "/it's \"q\""},
    };
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(HistoryRootKey(c.given), c.key) << c.given;
    }
}

TEST(HistoryPureTest, ChangesBelowOnePercentCountAsNone)
{
    constexpr std::uint64_t kGiB = 1ull << 30;
    struct Case {
        std::uint64_t before;
        std::uint64_t now;
        ChangeKind kind;
        const char* text;
    };
    // The limit is one percent of the earlier size and counts as a change once reached: from 1000,
    // 1010 is growth and 1009 is not, though the text still says "+9 B". From 0, five bytes are
    // enough. The last row drops by 2^64 - 1 bytes, shown as 2^34 GB, which a signed 64-bit
    // difference could not hold.
    const Case cases[] = {
        {100, 100, ChangeKind::None, "no change"},
        {1000, 1010, ChangeKind::Grew, "+10 B"},
        {1000, 1009, ChangeKind::None, "+9 B"},
        {1000, 990, ChangeKind::Shrank, "-10 B"},
        {1000, 991, ChangeKind::None, "-9 B"},
        {0, 5, ChangeKind::Grew, "+5 B"},
        {5, 0, ChangeKind::Shrank, "-5 B"},
        {10 * kGiB, 10 * kGiB + kGiB + kGiB / 5, ChangeKind::Grew, "+1.20 GB"},
        {kGiB, kGiB - 300 * (1ull << 20), ChangeKind::Shrank, "-300.0 MB"},
        {~0ull, 0, ChangeKind::Shrank, "-17179869184.00 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassifyChange(c.before, c.now), c.kind) << c.before << " -> " << c.now;
        EXPECT_EQ(FormatChange(c.before, c.now), c.text) << c.before << " -> " << c.now;
    }
}

TEST(HistoryPureTest, DatesShowDayMonthNameYearAndTime)
{
    // The moment is built in local time and turned into seconds by mktime, so the expected text
    // does not depend on the time zone of the machine. Months count from 0, so 2 is March, and a
    // tm_isdst of -1 leaves it to the library whether summer time applies.
    std::tm moment{};
    moment.tm_year = 2026 - 1900;
    moment.tm_mon = 2;
    moment.tm_mday = 5;
    moment.tm_hour = 14;
    moment.tm_min = 7;
    moment.tm_isdst = -1;
    EXPECT_EQ(FormatScanDate(static_cast<std::int64_t>(std::mktime(&moment))), "5 Mar 2026 14:07");
    moment.tm_mon = 11;
    moment.tm_mday = 31;
    moment.tm_hour = 0;
    moment.tm_min = 0;
    EXPECT_EQ(FormatScanDate(static_cast<std::int64_t>(std::mktime(&moment))), "31 Dec 2026 00:00");
}

TEST(HistorySnapshotTest, ListsParentsFirstWithTheirOwnFigures)
{
    TempTree tree;
    tree.File("a/deep/x.bin", 100);
    tree.File("a/y.txt", 10);
    tree.File("b/z.txt", 1000);
    tree.File("top.dat", 1);
    AppState app;
    // The trailing separator is there on purpose: the snapshot's root is checked below against the
    // spelling without it.
    app.session.Start(tree.RootString() + kPathSeparator);
    ASSERT_TRUE(WaitFor([&] { return !app.session.IsScanning(); }));
    const ScanSnapshot snapshot = TakeScanSnapshot(*app.session.Results()->root, app.session.Results()->categories, 42);
    EXPECT_EQ(snapshot.root, tree.RootString());  // the key, not the spelling
    EXPECT_EQ(snapshot.finishedAt, 42);
    // The two .txt files, 10 + 1000 bytes; the .bin and .dat files must not be counted here.
    EXPECT_EQ(snapshot.categoryBytes[static_cast<int>(FileCategory::Document)], 1010u);
    EXPECT_EQ(snapshot.categoryFiles[static_cast<int>(FileCategory::Document)], 2u);
    // The root, "a", "a/deep" and "b". Files are not listed as entries, they only show in the
    // figures: 100 + 10 + 1000 + 1 = 1111 bytes in 4 files at the root.
    ASSERT_EQ(snapshot.folders.size(), 4u);
    EXPECT_EQ(snapshot.folders[0].name, "");  // the root is known by the key
    EXPECT_EQ(snapshot.folders[0].bytes, 1111u);
    EXPECT_EQ(snapshot.folders[0].files, 4u);
    bool sawDeep = false;
    for (std::size_t i = 1; i < snapshot.folders.size(); ++i) {
        const SavedFolder& folder = snapshot.folders[i];
        // A parent's index is lower than its child's, so a reader can build every path in one
        // forward pass. The siblings' order is left open, which is why the loop looks folders up
        // by name.
        EXPECT_LT(folder.parent, i);
        if (folder.name == "deep") {
            sawDeep = true;
            EXPECT_EQ(snapshot.folders[folder.parent].name, "a");
            EXPECT_EQ(folder.bytes, 100u);
            EXPECT_EQ(folder.dominantExtension, ".bin");
        }
        if (folder.name == "a") {
            EXPECT_EQ(folder.bytes, 110u);
            EXPECT_EQ(folder.files, 2u);
        }
    }
    // The checks in the loop run only for names that turn up, so without this a snapshot lacking
    // "deep" would pass them.
    EXPECT_TRUE(sawDeep);
}

// Gives each test a history path two folders below its temporary folder. Nothing creates those
// folders beforehand, so the first Record also shows that saving makes them. Tests that prepare a
// file by hand have to create them first, as WriteBytes and ExecuteOn do.
class HistoryStoreTest : public testing::Test {
public:
    fs::path File() const { return dir.Root() / "state" / "quillox" / "history.sqlite3"; }
    std::string FileString() const { return File().string(); }
    HistoryOutcome Record(const ScanSnapshot& snapshot, std::unique_ptr<PreviousScan>* previous = nullptr)
    {
        // RecordScan hands the earlier scan of the same root to this callback, which passes
        // ownership on to the caller's pointer. A caller that gives no pointer lets the loaded
        // scan go. Errors come back in the outcome's `problem`, empty when the scan was saved.
        return RecordScan(FileString(), snapshot, [&](std::unique_ptr<PreviousScan> loaded) {
            if (previous != nullptr) {
                *previous = std::move(loaded);
            }
        });
    }

    TempTree dir;
};

TEST_F(HistoryStoreTest, NamesThatAreNotUtf8OrHoldQuotesComeBackExactly)
{
    // Bytes that are no valid UTF-8, quotes of both kinds, a control character and a piece of SQL.
    // Names have to be stored as plain bytes and bound as values: pasted into a statement, some of
    // these would end the string early.
    const std::vector<std::string> names = {
        "plain", "it's", "say \"hi\"", "caf\xE9", "\xFF\xFE", "back\\slash", "x'); DROP TABLE scans; --", "a\x01z",
    };
    std::vector<SavedFolder> folders;
    std::uint64_t bytes = 1;
    for (const std::string& name : names) {
        // The index the outer folder will have in the snapshot, where the root takes 0: the first
        // outer folder is 1 and its inner one 2, the second outer folder is 3. The inner folder
        // names it as its parent.
        const auto index = static_cast<std::uint32_t>(folders.size() + 1);
        // Sizes are chosen so that no two folders share one: 3 and 2 for the first name, 9 and 6
        // for the second, 27 and 18 for the third. A figure attached to the wrong folder is
        // therefore noticed.
        folders.push_back({0, name, bytes * 3, 2, ""});
        folders.push_back({index, "inner \"" + name + "'", bytes * 2, 1, ".t'x\"t"});
        bytes *= 3;
    }
    const std::string root = "/data/\xC3(odd'\"root";
    ScanSnapshot snapshot = MakeSnapshot(root, 1000, folders);
    ASSERT_TRUE(Record(snapshot).problem.empty());
    // The same folders are saved again under a later time, so the second call has the first scan
    // to hand back. The time is what tells the two apart.
    snapshot.finishedAt = 2000;
    std::unique_ptr<PreviousScan> previous;
    ASSERT_TRUE(Record(snapshot, &previous).problem.empty());

    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->root, root);
    EXPECT_EQ(previous->finishedAt, 1000);
    bytes = 1;
    for (const std::string& name : names) {
        // A folder's key is its path below the root with a zero byte after each name, since that
        // byte cannot occur in a file name while separators and quotes differ by system or may. It
        // is added as a character: a string literal holding just "\0" would append nothing.
        const PreviousFolder* folder = previous->Find(name + '\0');
        ASSERT_NE(folder, nullptr) << name;
        EXPECT_EQ(folder->bytes, bytes * 3);
        const PreviousFolder* inner = previous->Find(name + '\0' + "inner \"" + name + "'" + '\0');
        ASSERT_NE(inner, nullptr) << name;
        EXPECT_EQ(inner->bytes, bytes * 2);
        EXPECT_EQ(inner->dominantExtension, ".t'x\"t");
        bytes *= 3;
    }
    // The newest is the one just saved; a root differing in one byte is
    // another root.
    EXPECT_EQ(LoadLatestScan(FileString(), root)->finishedAt, 2000);
    EXPECT_EQ(LoadLatestScan(FileString(), "/data/\xC3(odd'\"roo"), nullptr);
    EXPECT_EQ(LoadLatestScan(FileString(), "/data/\xC4(odd'\"root"), nullptr);
}

TEST_F(HistoryStoreTest, KeepsTheLastTenScansOfEachRoot)
{
    // The number serves as both the finishing time and the size of "x", so either one shows which
    // scan is being looked at. After twelve saves, scans 3 to 12 are left: ten rows, the lowest
    // time being 3.
    for (int i = 1; i <= 12; ++i) {
        ASSERT_TRUE(Record(MakeSnapshot("/a", i, {{0, "x", static_cast<std::uint64_t>(i), 1, ""}})).problem.empty());
    }
    // A second root with only two scans shows that the limit is applied to each root by itself and
    // that saving one does not prune the other.
    for (int i = 1; i <= 2; ++i) {
        ASSERT_TRUE(Record(MakeSnapshot("/b", 100 + i, {{0, "y", 7, 1, ""}})).problem.empty());
    }
    // The cast is needed because SQLite does not treat a text and a blob as equal, even with the
    // same bytes: comparing with plain '/a' would find no rows.
    EXPECT_EQ(QueryNumber(File(), "SELECT count(*) FROM scans WHERE root = CAST('/a' AS BLOB)"), 10);
    EXPECT_EQ(QueryNumber(File(), "SELECT min(finished) FROM scans WHERE root = CAST('/a' AS BLOB)"), 3);
    EXPECT_EQ(QueryNumber(File(), "SELECT count(*) FROM scans WHERE root = CAST('/b' AS BLOB)"), 2);
    // Nothing of a deleted scan stays behind.
    EXPECT_EQ(QueryNumber(File(), "SELECT count(*) FROM folders WHERE scan NOT IN (SELECT id FROM scans)"), 0);
    EXPECT_EQ(QueryNumber(File(), "SELECT count(*) FROM categories WHERE scan NOT IN (SELECT id FROM scans)"), 0);
    const auto latest = LoadLatestScan(FileString(), "/a");
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->finishedAt, 12);
    EXPECT_EQ(latest->Find(std::string("x") + '\0')->bytes, 12u);
}

TEST_F(HistoryStoreTest, FileIsKeptInWriteAheadLogMode)
{
    ASSERT_TRUE(Record(MakeSnapshot("/a", 1)).problem.empty());
    // Asked through a new connection, because write-ahead logging is recorded in the file itself
    // and outlives the connection that chose it. The text returned belongs to the statement, so it
    // is compared before the statement is finalized.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(FileString().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close_v2(db);
}

// Runs SQL on the file with a connection of the test's own, creating it
// when missing.
void ExecuteOn(const fs::path& file, const std::string& sql)
{
    // A failed assertion in here returns from this function only, and the calling test goes on.
    // Closing the last connection writes the log back into the main file, so a ReadBytes that
    // follows sees the changes made by the SQL.
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.string().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// UnusableFileNeverCostsTheScan writes this number out again inside its SQL for the newer version,
// so the two have to be changed together.
constexpr std::int64_t kQuilloxApplicationId = 0x514C4F58;  // "QLOX"

TEST_F(HistoryStoreTest, NewFileCarriesTheApplicationId)
{
    ASSERT_TRUE(Record(MakeSnapshot("/a", 1)).problem.empty());
    EXPECT_EQ(QueryNumber(File(), "PRAGMA application_id"), kQuilloxApplicationId);
}

// A file the user names is written only when it is a history of ours, a
// history of an earlier Quillox (which then gets the id); anything else,
// an empty file too, is refused and left byte for byte as it was, with
// nothing made beside it.
TEST_F(HistoryStoreTest, FileNamedByTheUserIsWrittenOnlyWhenItIsAHistory)
{
    // Starts several cases from a genuine history holding one scan finished at 1, which the case
    // then alters. It goes through Record and so through the default origin, as a file named by
    // the user is not created when it is missing or empty.
    const auto history = [this] {
        ASSERT_TRUE(Record(MakeSnapshot("/a", 1, {{0, "x", 5, 1, ""}})).problem.empty());
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string refusal;  // empty: the file is used
        // A history of ours is only found damaged when it is read, which
        // may leave the library's empty log files beside it.
        bool readToJudge = false;
    };
    const std::string name = FileString();
    const std::string foreign = name + " is another program's database, not a Quillox scan history; it is left as it is";
    // An empty refusal means the file is taken into use. The table separates files that are no
    // database at all, valid databases with foreign tables or a foreign id, and histories. The
    // database whose only table was dropped differs from the zero-byte file: it has a proper
    // header, so it is refused as another program's.
    const Case cases[] = {
        {"text", [&] { WriteBytes(File(), "/dev/sda1 / ext4 defaults 0 1\n"); },
         name + " is not a Quillox scan history; it is left as it is"},
        {"another program's database", [&] { ExecuteOn(File(), "CREATE TABLE notes (x); INSERT INTO notes VALUES (1)"); },
         foreign},
        {"another program's id on our very tables", [&] {
             history();
             ExecuteOn(File(), "PRAGMA application_id = 7");
         }, foreign},
        {"our tables and one more", [&] {
             history();
             ExecuteOn(File(), "PRAGMA application_id = 0; CREATE TABLE extra (x)");
         }, foreign},
        {"a database without tables", [&] { ExecuteOn(File(), "CREATE TABLE t (x); DROP TABLE t"); }, foreign},
        {"a damaged history", [&] {
             history();
             // The first page, with the id, stays; every other is noise.
             const std::string bytes = ReadBytes(File());
             std::string damaged = bytes.substr(0, 4096);
             for (std::size_t i = damaged.size(); i < bytes.size(); ++i) {
                 damaged += static_cast<char>(i * 7919 % 251);
             }
             WriteBytes(File(), damaged);
         }, "the history file is damaged; it is left as it is", true},
        {"a folder", [&] { fs::create_directories(File()); }, name + " is not a file; it is left as it is"},
        {"zero bytes", [&] { WriteBytes(File(), ""); }, name + " is not a Quillox scan history; it is left as it is"},
        {"an earlier history without the id", [&] {
             history();
             ExecuteOn(File(), "PRAGMA application_id = 0");
         }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the whole folder goes, including log files a former case
        // may have left beside the database.
        fs::remove_all(dir.Root() / "state");
        c.prepare();
        const std::string before = fs::is_regular_file(File()) ? ReadBytes(File()) : std::string();
        // Lists the names in the history's folder, sorted because a directory gives them in no
        // fixed order. Comparing the lists before and after catches log files, copies and anything
        // else a refused file must not gain.
        const auto beside = [&] {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(File().parent_path())) {
                names.push_back(entry.path().filename().string());
            }
            std::sort(names.begin(), names.end());
            return names;
        };
        const std::vector<std::string> besideBefore = beside();
        // The check made beforehand does not read the scans, so it finds nothing wrong with the
        // damaged history; RecordScan below is what refuses that one.
        EXPECT_EQ(NamedHistoryFileProblem(name), c.readToJudge ? "" : c.refusal);
        std::unique_ptr<PreviousScan> previous;
        // The origin decides what happens to a damaged file: named by the user it is left in
        // place, while in the default place it is set aside and replaced, as
        // UnusableFileNeverCostsTheScan shows.
        const HistoryOutcome outcome = RecordScan(
            name, MakeSnapshot("/a", 2), [&](std::unique_ptr<PreviousScan> loaded) { previous = std::move(loaded); },
            HistoryFileOrigin::NamedByUser);
        EXPECT_EQ(outcome.problem, c.refusal);
        if (!c.refusal.empty()) {
            EXPECT_EQ(fs::is_regular_file(File()) ? ReadBytes(File()) : std::string(), before);
            if (!c.readToJudge) {
                EXPECT_EQ(beside(), besideBefore);
            }
            continue;
        }
        EXPECT_EQ(QueryNumber(File(), "PRAGMA application_id"), kQuilloxApplicationId);
        EXPECT_EQ(LoadLatestScan(name, "/a")->finishedAt, 2);
        // The earlier history's scan is read and compared as any other.
        EXPECT_EQ(previous != nullptr, before.size() > 0);
    }
}

#ifdef __GLIBC__
// A damaged folder count asks for no more room than the rows really there.
TEST_F(HistoryStoreTest, DamagedFolderCountReservesOnlyWhatTheFileHolds)
{
    ASSERT_TRUE(Record(MakeSnapshot("/a", 1, {{0, "x", 5, 1, ""}, {1, "y", 5, 1, ""}})).problem.empty());
    // The stored count now claims four billion folders while only three rows exist: the root, "x"
    // and "y". Loading must go by the rows.
    ExecuteOn(File(), "UPDATE scans SET folders = 4000000000");
    const auto inUse = [] {
        // Both figures are needed: glibc serves large requests from separate mappings, which are
        // counted in hblkhd and not in uordblks, and an oversized reservation would be one of
        // those.
        const struct mallinfo2 figures = ::mallinfo2();
        return figures.uordblks + figures.hblkhd;
    };
    const std::size_t before = inUse();
    const auto previous = LoadLatestScan(FileString(), "/a");
    // Measured while the loaded scan is still held, so that its memory counts.
    const std::size_t after = inUse();
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->FolderCount(), 3u);
    // Taking the smaller figure away keeps the unsigned subtraction from wrapping when less memory
    // is in use afterwards; the difference is then 0. The bound of 16 MiB leaves room for the
    // library's own caches.
    EXPECT_LT(after - std::min(after, before), std::size_t{16} << 20);
}
#endif

// A real scan of a small tree with the history kept in the test's folder.
class HistoryScanTest : public HistoryStoreTest {
public:
    // The three files make 1000 + 2000 + 10000 = 13000 bytes, the total that most of the later
    // tests expect. The history is kept in `dir` and the scan runs over `tree`, so the database is
    // not part of what it measures.
    HistoryScanTest()
    {
        tree.File("a/grow.bin", 1000);
        tree.File("gone/x.txt", 2000);
        tree.File("same/z.dat", 10000);
        app.session.KeepHistoryIn(FileString());
    }

    // Both waits are needed, in this order: once the scan is over, the keeper may still be loading
    // the earlier scan and saving the new one, and the history's line and comparison are complete
    // only when it is idle. A failed assertion ends this helper, not the test calling it.
    void Scan(ScanProbe probe = {})
    {
        app.session.Start(tree.RootString(), std::move(probe));
        ASSERT_TRUE(WaitFor([&] { return !app.session.IsScanning(); }));
        app.historyKeeper->WaitUntilIdle();
        ASSERT_TRUE(app.session.Results()->root);
    }
    std::string Status()
    {
        return app.session.StatusText();
    }

    TempTree tree;
    // Declared after `tree`, and so destroyed before it and before the base's `dir`: the keeper
    // finishes its pending saves while both folders still exist.
    AppState app;
};

TEST_F(HistoryScanTest, SecondScanIsComparedWithTheFirst)
{
    Scan();
    EXPECT_EQ(ShownPreviousScan(app.session), nullptr);  // nothing to compare the first with
    EXPECT_EQ(HistoryStatusLine(app.session), "");

    // "a" grows from 1000 to 5000, "gone" disappears with its 2000, "new" brings 3000 and "same"
    // keeps 10000. The total therefore goes from 13000 to 18000.
    tree.File("a/grow.bin", 5000);
    fs::remove_all(tree.Root() / "gone");
    tree.File("new/y.txt", 3000);
    Scan();

    const auto previous = ShownPreviousScan(app.session);
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->RootBytes(), 13000u);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 18000u);
    struct Case {
        const char* name;
        bool known;
        ChangeKind kind;
    };
    // For "new" the kind is not looked at, since a folder without an earlier entry has nothing to
    // be classified against.
    const Case cases[] = {
        {"a", true, ChangeKind::Grew}, {"same", true, ChangeKind::None}, {"new", false, ChangeKind::None}};
    for (const Case& c : cases) {
        const FolderNode* folder = Subfolder(*app.session.Results()->root, c.name);
        ASSERT_NE(folder, nullptr) << c.name;
        const PreviousFolder* before = previous->Find(*folder);
        ASSERT_EQ(before != nullptr, c.known) << c.name;
        if (before != nullptr) {
            EXPECT_EQ(ClassifyChange(before->bytes, folder->totalBytes), c.kind) << c.name;
        }
    }
    // A folder that no longer exists is still found in the earlier scan. The 2000 bytes of
    // documents below are likewise the earlier x.txt, not the 3000 of the new y.txt.
    EXPECT_NE(previous->Find(std::string("gone") + '\0'), nullptr);
    EXPECT_EQ(previous->categoryBytes[static_cast<int>(FileCategory::Document)], 2000u);

    // A new folder counts with its whole size as growth. "same" did not grow and "gone" is not in
    // the present tree, so neither is listed, and nor is the root itself.
    const std::vector<GrownFolder> grown = GrewMost(*app.session.Results()->root, *previous);
    ASSERT_EQ(grown.size(), 2u);
    EXPECT_EQ(grown[0].relativePath, "a");
    EXPECT_EQ(grown[0].growth, 4000u);
    EXPECT_FALSE(grown[0].isNew);
    EXPECT_EQ(grown[1].relativePath, "new");
    EXPECT_EQ(grown[1].growth, 3000u);
    EXPECT_TRUE(grown[1].isNew);
}

TEST_F(HistoryScanTest, GrewMostLooksAtEveryLevelBelowTheFolderAndKeepsTwenty)
{
    for (int i = 0; i < 25; ++i) {
        tree.File("many/f" + std::to_string(i) + "/deeper/file.bin", 100);
    }
    Scan();
    // Folder number i grows by 10 * i bytes, so f0 stays as it was. The other 24 grow together
    // with their "deeper" folders, which gives 48 candidates for the 20 places. Paths are relative
    // to the folder asked about, hence "f24" and not "many/f24".
    for (int i = 0; i < 25; ++i) {
        tree.File("many/f" + std::to_string(i) + "/deeper/file.bin", 100 + 10 * static_cast<std::uint64_t>(i));
    }
    Scan();
    const auto previous = ShownPreviousScan(app.session);
    ASSERT_TRUE(previous);
    const FolderNode* many = Subfolder(*app.session.Results()->root, "many");
    const std::vector<GrownFolder> grown = GrewMost(*many, *previous);
    ASSERT_EQ(grown.size(), kMaxGrewMost);
    // f24 and its "deeper" grew by the same 240 bytes: the outer one first.
    EXPECT_EQ(grown[0].relativePath, "f24");
    EXPECT_EQ(grown[1].relativePath, std::string("f24") + kPathSeparator + "deeper");
    EXPECT_EQ(grown[0].growth, 240u);
    for (std::size_t i = 1; i < grown.size(); ++i) {
        EXPECT_GE(grown[i - 1].growth, grown[i].growth);
    }
}

TEST_F(HistoryScanTest, StoppedScanIsNotSaved)
{
    ScanProbe probe;
    // Asks for the stop from inside the scan, before an entry is handled, so the scan is surely
    // still running at that point.
    probe.beforeEntry = [this](std::string_view) { app.session.RequestStop(); };
    Scan(probe);
    EXPECT_EQ(Status(), "Scan stopped.");
    // No earlier scan was saved in this test, so the file's absence shows that the stopped one was
    // not written.
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(HistoryScanTest, NewScanDropsTheComparisonOfTheOldOne)
{
    Scan();
    Scan();
    // The first scan has nothing to be compared with, so it takes two to get a comparison.
    // Checking that it is there first makes sure the null below comes from Reset.
    ASSERT_TRUE(ShownPreviousScan(app.session));
    app.session.Reset();
    EXPECT_EQ(ShownPreviousScan(app.session), nullptr);
}

// Every way the file can be unusable: the scan is published as always and
// the status line says what became of the history.
TEST_F(HistoryScanTest, UnusableFileNeverCostsTheScan)
{
    struct Case {
        const char* what;
        std::function<void(HistoryScanTest&)> prepare;
        std::string status;
        bool setAside;   // the file was damaged: kept under another name
        bool unchanged;  // the file must be exactly as it was
    };
    const std::string notSaved = "History not saved: ";
    const auto randomBytes = [](HistoryScanTest& test) {
        // A fixed seed gives the same bytes on every run.
        std::mt19937 random(7);
        std::string bytes(8192, '\0');
        for (char& c : bytes) {
            c = static_cast<char>(random());
        }
        WriteBytes(test.File(), bytes);
    };
    const auto truncated = [](HistoryScanTest& test) {
        // A real history of some size, cut in half.
        std::vector<SavedFolder> folders;
        // Three scans of 2000 folders spread over many pages, so cutting the file in half takes
        // away pages that its header and tables still refer to.
        for (int i = 0; i < 2000; ++i) {
            folders.push_back({0, "folder number " + std::to_string(i), static_cast<std::uint64_t>(i) + 1, 1, ".x"});
        }
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(test.Record(MakeSnapshot(test.tree.RootString(), i, folders)).problem.empty());
        }
        fs::resize_file(test.File(), fs::file_size(test.File()) / 2);
    };
    const auto newer = [](HistoryScanTest& test) {
        fs::create_directories(test.File().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(test.FileString().c_str(), &db), SQLITE_OK);
        // The file carries the history's own id, so it is the version number that gets it refused
        // and not the check for another program's database.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE future (x); PRAGMA user_version = 99; PRAGMA application_id = 0x514C4F58",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    const auto otherProgram = [](HistoryScanTest& test) {
        fs::create_directories(test.File().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(test.FileString().c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE contacts (name TEXT); INSERT INTO contacts VALUES ('Ada')", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    };
    // Puts a regular file where the history's folder belongs. There is no database then, neither
    // to set aside nor to compare, so both flags of this case are false.
    const auto folderIsAFile = [](HistoryScanTest& test) { WriteBytes(test.File().parent_path(), "not a folder"); };
    const Case cases[] = {
        {"random bytes", randomBytes,
         "The history file was damaged; it is kept as history.sqlite3.damaged-", true, false},
        {"truncated", truncated, "The history file was damaged; it is kept as history.sqlite3.damaged-", true,
         false},
        {"newer version", newer,
         notSaved + "the history file comes from a newer version of Quillox and is left as it is", false, true},
        {"folder is a file", folderIsAFile, notSaved + "cannot create the folder ", false, false},
        // Even in the usual place another program's database is not ours to
        // set aside or to write.
        {"another program's database", otherProgram,
         notSaved + FileString() + " is another program's database, not a Quillox scan history; it is left as it is",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.Root() / "state");
        c.prepare(*this);
        const std::string before = fs::is_regular_file(File()) ? ReadBytes(File()) : std::string();
        Scan();
        EXPECT_EQ(app.session.Results()->root->totalBytes, 13000u);
        EXPECT_EQ(Status(), "Scan complete!");
        // Only the start is compared, because some lines go on with a part that varies, such as
        // the rest of the copy's name or the system's reason.
        EXPECT_EQ(HistoryStatusLine(app.session).rfind(c.status, 0), 0u) << HistoryStatusLine(app.session);
        if (c.setAside) {
            const auto copies = DamagedCopies(File());
            ASSERT_EQ(copies.size(), 1u);
            // Setting a file aside must keep its bytes as they were, so that whatever can still be
            // recovered from it remains.
            EXPECT_EQ(ReadBytes(copies[0]), before);
            EXPECT_NE(HistoryStatusLine(app.session).find(copies[0].filename().string()), std::string::npos);
            // The new file holds this scan.
            EXPECT_TRUE(LoadLatestScan(FileString(), HistoryRootKey(tree.RootString())));
        }
        if (c.unchanged) {
            EXPECT_EQ(ReadBytes(File()), before);
        }
    }
}

TEST_F(HistoryScanTest, DamagedFileIsNeverOverwrittenByAnEarlierCopy)
{
    // The contents differ so that the copies can be told apart. After the first scan a fresh
    // history stands in the usual place and is overwritten with the second kind of damage; finding
    // two copies with different bytes shows that the later one did not replace the earlier.
    WriteBytes(File(), std::string(4096, 'x'));
    Scan();
    WriteBytes(File(), std::string(4096, 'y'));
    Scan();
    const auto copies = DamagedCopies(File());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_NE(ReadBytes(copies[0]), ReadBytes(copies[1]));
}

TEST_F(HistoryScanTest, FileLockedByAnotherProgram)
{
    Scan();  // a history to hold
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(FileString().c_str(), &other), SQLITE_OK);
    // With write-ahead logging an exclusive transaction keeps other writers out but lets readers
    // go on. That is why the save fails below while the earlier scan can still be loaded.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Scan();
    EXPECT_EQ(app.session.Results()->root->totalBytes, 13000u);
    EXPECT_EQ(HistoryStatusLine(app.session), "History not saved: the history file is in use by another program");
    // Reading was not refused: the comparison is there all the same.
    EXPECT_TRUE(ShownPreviousScan(app.session));
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Counted after the lock is released: only the scan from before it is there, so the refused
    // one was not saved in part or later.
    EXPECT_EQ(QueryNumber(File(), "SELECT count(*) FROM scans"), 1);
}

#ifndef _WIN32
// The child's exit code for mounts that could not be made. It has to differ from 0 and 1, which
// the child uses for a report sent or not sent.
constexpr int kCannotMount = 77;

// ThreadSanitizer cannot follow a child that starts threads once its parent
// has: under it, the scans in a child of their own are not run.
#if defined(__SANITIZE_THREAD__)
constexpr bool kScansInAChildAreFollowed = false;
#else
constexpr bool kScansInAChildAreFollowed = true;
#endif

// Runs `work` in a child process, inside a mount namespace of its own in
// which `mount` has made what it needs, and returns what `work` reported;
// nothing when the mounts could not be made here.
std::optional<std::string> InPrivateMounts(const std::function<bool()>& mount,
                                           const std::function<std::string()>& work)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe";
        // An empty report and not nullopt, because the callers take nullopt as a reason to skip
        // the test.
        return std::string();
    }
    // The child works on a copy of the test's memory, so nothing it changes there, failed
    // expectations included, reaches the parent; only the text in the pipe and the exit code do.
    // It leaves through _exit, which runs no destructors, since the fixture and its folders still
    // belong to the parent.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        // The namespace has to come first: mounts made after it are seen by the child alone and go
        // away with it.
        if (!EnterPrivateMountNamespace() || !mount()) {
            ::_exit(kCannotMount);
        }
        const std::string report = work();
        const bool sent = ::write(pipeFds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    // The read returns 0 only when every write end is closed, so the parent has closed its own
    // above and the child's goes when it exits. Reading comes before waiting, as a child with more
    // to say than the pipe holds would otherwise block for good.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        return std::nullopt;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return report;
}

// One scan of the tree in a state of its own, saved to `file`: its total,
// the history's line and the total of the earlier scan it was compared
// with ("none" without one), a line each. Threads are joined before it
// returns, so it may run in a child that then ends.
std::string ScanAndReport(AppState& state, const std::string& root)
{
    state.session.Start(root);
    while (state.session.IsScanning()) {
        std::this_thread::yield();
    }
    state.historyKeeper->WaitUntilIdle();
    const auto previous = ShownPreviousScan(state.session);
    // A first scan of the fixture's tree gives "13000\n\nnone"; the empty line in the middle means
    // the history had nothing to complain about.
    return std::to_string(state.session.Results()->root ? state.session.Results()->root->totalBytes : 0) + "\n" + HistoryStatusLine(state.session) +
           "\n" + (previous ? std::to_string(previous->RootBytes()) : "none");
}

bool MountReadOnly(const std::string& folder)
{
    // It takes two calls because Linux ignores the read-only flag when a bind mount is made and
    // honours it on a remount. The folder is mounted onto itself, so its path and contents stay
    // the same.
    return ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

// A folder nobody may write to, the administrator included: a read-only
// mount. Saving fails with the system's reason, and an earlier scan is
// still read and compared.
TEST_F(HistoryScanTest, ReadOnlyFolder)
{
    if (!kScansInAChildAreFollowed) {
        GTEST_SKIP() << "ThreadSanitizer cannot follow a scan in a child process";
    }
    const std::string folder = File().parent_path().string();
    struct Case {
        const char* what;
        bool earlierScan;
        std::string report;
    };
    const Case cases[] = {
        {"no history yet", false, "13000\nHistory not saved: cannot create the history file: Read-only file system\nnone"},
        {"an earlier scan saved", true,
         "13000\nHistory not saved: cannot write the history file: Read-only file system\n13000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir.Root() / "state");
        // The folder must exist even when there is no history yet, as it is what gets mounted. The
        // earlier scan, where the case has one, is saved before the fork while the folder can
        // still be written to.
        fs::create_directories(folder);
        if (c.earlierScan) {
            Scan();
            ASSERT_EQ(HistoryStatusLine(app.session), "");
        }
        const std::string before = fs::exists(File()) ? ReadBytes(File()) : std::string();
        const auto report = InPrivateMounts([&] { return MountReadOnly(folder); },
                                            [&] {
                                                // A state made in the child itself: fork carries
                                                // over only the thread that called it, so the
                                                // threads belonging to the fixture's `app` would be
                                                // missing here.
                                                AppState inner;
                                                inner.session.KeepHistoryIn(FileString());
                                                return ScanAndReport(inner, tree.RootString());
                                            });
        if (!report) {
            GTEST_SKIP() << "no read-only mount may be made here";
        }
        EXPECT_EQ(*report, c.report);
        // The parent looks at the same folder from outside the mount, so these lines check the
        // real files: none was created, and an existing one was not altered.
        EXPECT_EQ(fs::exists(File()), c.earlierScan);
        EXPECT_EQ(fs::exists(File()) ? ReadBytes(File()) : std::string(), before);
    }
}

// A full disk is said to be one, and the earlier scan is still compared: a
// small file system of its own, filled after a first scan was saved.
TEST_F(HistoryScanTest, FullDisk)
{
    if (!kScansInAChildAreFollowed) {
        GTEST_SKIP() << "ThreadSanitizer cannot follow a scan in a child process";
    }
    const std::string folder = File().parent_path().string();
    fs::create_directories(folder);
    const auto report = InPrivateMounts(
        [&] { return ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=512k") == 0; },
        [&] {
            // One state for both scans, so the second finds the history the first saved in the
            // small file system. All of it exists only in the child's mount, which is why
            // everything to be checked has to travel in the report.
            AppState inner;
            inner.session.KeepHistoryIn(FileString());
            std::string first = ScanAndReport(inner, tree.RootString());
            std::FILE* filler = std::fopen((folder + "/filler").c_str(), "wb");
            const std::string block(4096, 'x');
            // Flushing after each block makes a full disk show up right here and not stay hidden
            // in the stream's buffer. The loop ends at the first write or flush that fails, when
            // no room for another block is left.
            while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
                   std::fflush(filler) == 0) {
            }
            if (filler != nullptr) {
                std::fclose(filler);
            }
            return first + "\n" + ScanAndReport(inner, tree.RootString());
        });
    if (!report) {
        GTEST_SKIP() << "no file system of its own may be mounted here";
    }
    // Three lines for each scan. The first is saved without complaint and has nothing to compare
    // with; the second measures the same 13000 bytes, cannot be saved, and is still compared with
    // the first one's 13000.
    EXPECT_EQ(*report, "13000\n\nnone\n13000\nHistory not saved: the disk is full\n13000");
}
#endif

} // namespace
