/*
 * Keeps scan snapshots in a SQLite file and reads the latest one of a root back as a PreviousScan.
 * RecordScan opens the file, creating it and its tables if needed, loads the earlier scan before
 * adding the new one, and saves in a single transaction that also deletes the oldest scans. SQLite
 * failures travel as HistoryError from Fail up to RecordScan or LoadLatestScan, which turn them
 * into text for the caller. A damaged file is renamed and the save is tried once more with a new
 * one.
 */
#include "scan/history_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "platform/fs_path.h"

namespace {

// PRAGMA user_version of the layout below. A file with a higher number
// comes from a newer program and is not touched.
constexpr int kSchemaVersion = 1;
// How long a save waits for another program that holds the file.
constexpr int kBusyTimeoutMs = 500;

// Roots, names and extensions are blobs, so they are compared byte for byte with no text encoding
// assumed. The index on (root, id) serves the search for a root's latest scans, and the key (scan,
// id) keeps one scan's folders together in the order LoadLatest reads them.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS scans (
  id INTEGER PRIMARY KEY,
  root BLOB NOT NULL,
  finished INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  files INTEGER NOT NULL,
  folders INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS scans_by_root ON scans (root, id);
CREATE TABLE IF NOT EXISTS categories (
  scan INTEGER NOT NULL,
  category INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  files INTEGER NOT NULL,
  PRIMARY KEY (scan, category)
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS folders (
  scan INTEGER NOT NULL,
  id INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  name BLOB NOT NULL,
  bytes INTEGER NOT NULL,
  files INTEGER NOT NULL,
  dominant BLOB NOT NULL,
  PRIMARY KEY (scan, id)
) WITHOUT ROWID;
)";

struct HistoryError {
    int code = SQLITE_ERROR;  // primary result code
    std::string message;
};

// Decides whether RecordScan moves the file aside. It expects a primary result code, which is what
// Fail stores.
bool IsDamage(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The reason a user can act on, for the status line.
std::string Explain(int code, const std::string& detail)
{
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the history file is in use by another program";
    case SQLITE_READONLY: return "the history file cannot be written (read-only)";
    case SQLITE_FULL: return "the disk is full";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "the history file is damaged";
    default: break;
    }
    return detail.empty() ? sqlite3_errstr(code) : detail;
}

[[noreturn]] void Fail(sqlite3* db, int rc)
{
    // The low byte of an extended result code is its primary code: SQLITE_BUSY_SNAPSHOT, 517,
    // becomes 5, SQLITE_BUSY. Without this, Explain and IsDamage would miss the extended variants.
    const int code = rc & 0xFF;
    std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (db != nullptr && code == SQLITE_CANTOPEN) {
        if (const int error = sqlite3_system_errno(db); error != 0) {
            detail = "cannot open the history file: " + std::generic_category().message(error);
        }
    }
    throw HistoryError{code, Explain(code, detail)};
}

// Owns one prepared statement and throws HistoryError when preparing, binding or stepping fails.
// Parameters are numbered from 1 and columns from 0, as in SQLite. Column values may be read only
// after Step has returned true.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db)
    {
        if (const int rc = sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); rc != SQLITE_OK) {
            Fail(db, rc);
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void Bind(int index, std::int64_t value) { Check(sqlite3_bind_int64(statement_, index, value)); }
    // SQLite integers are signed. A value above the signed range is stored as a negative number
    // with the same bits, and Unsigned turns it back.
    void Bind(int index, std::uint64_t value) { Bind(index, static_cast<std::int64_t>(value)); }
    // Bytes exactly as given, whatever encoding they are in; an empty text
    // is an empty blob, not a null.
    void BindBytes(int index, std::string_view bytes)
    {
        // SQLite binds NULL for a null data pointer, which an empty string_view may have, and the
        // NOT NULL columns would refuse that.
        static const char kEmpty = 0;
        // SQLITE_STATIC means that SQLite makes no copy: the bytes must stay in place until the
        // statement has been stepped or bound anew.
        Check(sqlite3_bind_blob64(statement_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                                  SQLITE_STATIC));
    }
    // True while there is a row to read.
    bool Step()
    {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            Fail(db_, rc);
        }
        return false;
    }
    // Makes the statement ready to run again but keeps its bound values. The result is ignored
    // because it only repeats a failure that Step has already thrown.
    void Reset() { sqlite3_reset(statement_); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::uint64_t Unsigned(int column) const { return static_cast<std::uint64_t>(Int(column)); }
    std::string Bytes(int column) const
    {
        // The pointer holds only until the next step or reset, so the bytes are copied out. SQLite
        // returns a null pointer for an empty blob, which gives an empty string here.
        const void* data = sqlite3_column_blob(statement_, column);
        const int size = sqlite3_column_bytes(statement_, column);
        return data != nullptr && size > 0 ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                                           : std::string();
    }

private:
    void Check(int rc)
    {
        if (rc != SQLITE_OK) {
            Fail(db_, rc);
        }
    }

    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

void Execute(sqlite3* db, const char* sql)
{
    if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) {
        Fail(db, rc);
    }
}

class Database {
public:
    Database() = default;
    ~Database() { Close(); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void Open(const std::string& file, int flags)
    {
        Close();
        const int rc = sqlite3_open_v2(file.c_str(), &db_, flags, nullptr);
        // SQLite usually supplies a handle even when opening fails, and the message is read from
        // it. The Database object is already complete, so its destructor closes that handle after
        // the throw.
        if (rc != SQLITE_OK) {
            Fail(db_, rc);  // the handle is closed by Close, as on every path
        }
        sqlite3_extended_result_codes(db_, 1);
        sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    }
    void Close()
    {
        if (db_ != nullptr) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
        }
    }
    sqlite3* get() const { return db_; }

    int UserVersion()
    {
        Statement version(db_, "PRAGMA user_version");
        // A newly created, empty file reports 0, which is below kSchemaVersion and so leads to the
        // tables being made.
        return version.Step() ? static_cast<int>(version.Int(0)) : 0;
    }

private:
    sqlite3* db_ = nullptr;
};

// Rolls back a transaction that did not reach its commit.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so a file in use is noticed here, after the busy
    // timeout, and not halfway through the inserts.
    explicit Transaction(sqlite3* db) : db_(db) { Execute(db_, "BEGIN IMMEDIATE"); }
    ~Transaction()
    {
        // SQLite ends the transaction itself after some errors, such as a full disk; autocommit is
        // then on again and there is nothing to roll back. sqlite3_exec is called directly because
        // Execute could throw from a destructor.
        if (!committed_ && sqlite3_get_autocommit(db_) == 0) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void Commit()
    {
        Execute(db_, "COMMIT");
        committed_ = true;
    }

private:
    sqlite3* db_;
    bool committed_ = false;
};

constexpr const char* kNewerVersion = "the history file comes from a newer version of Quillox and is left as it is";

std::unique_ptr<PreviousScan> LoadLatest(sqlite3* db, const std::string& root)
{
    Statement latest(db, "SELECT id, finished, folders FROM scans WHERE root = ?1 ORDER BY id DESC LIMIT 1");
    latest.BindBytes(1, root);
    if (!latest.Step()) {
        return nullptr;
    }
    const std::int64_t scan = latest.Int(0);
    auto previous = std::make_unique<PreviousScan>();
    previous->root = root;
    previous->finishedAt = latest.Int(1);

    Statement categories(db, "SELECT category, bytes, files FROM categories WHERE scan = ?1");
    categories.Bind(1, scan);
    while (categories.Step()) {
        const std::int64_t category = categories.Int(0);
        // The number comes from the file, so it is checked before it is used as an array index.
        if (category >= 0 && category < kCategoryCount) {
            previous->categoryBytes[static_cast<std::size_t>(category)] = categories.Unsigned(1);
            previous->categoryFiles[static_cast<std::size_t>(category)] = categories.Unsigned(2);
        }
    }

    Statement folders(db,
                      "SELECT id, parent, name, bytes, files, dominant FROM folders WHERE scan = ?1 ORDER BY id");
    folders.Bind(1, scan);
    // Only a hint: a damaged figure must not ask for more memory than the
    // file could ever describe.
    constexpr std::uint64_t kMostFoldersExpected = 50'000'000;
    previous->Reserve(static_cast<std::size_t>(std::min(latest.Unsigned(2), kMostFoldersExpected)));
    std::int64_t expected = 0;
    while (folders.Step()) {
        const std::int64_t id = folders.Int(0);
        const std::int64_t parent = folders.Int(1);
        // Parents come first, and every folder is there: anything else is
        // not what this program wrote.
        if (id != expected || parent < 0 || (id > 0 && parent >= id)) {
            throw HistoryError{SQLITE_CORRUPT, Explain(SQLITE_CORRUPT, {})};
        }
        ++expected;
        previous->AddFolder(static_cast<std::uint32_t>(parent), folders.Bytes(2),
                            PreviousFolder{folders.Unsigned(3), folders.Unsigned(4), folders.Bytes(5)});
    }
    return previous;
}

// The tables have no foreign keys, so the rows of a scan must be deleted from all three. Save
// calls this inside its transaction, so a scan never disappears by halves.
void DeleteScan(sqlite3* db, std::int64_t scan)
{
    Statement folders(db, "DELETE FROM folders WHERE scan = ?1");
    folders.Bind(1, scan);
    folders.Step();
    Statement categories(db, "DELETE FROM categories WHERE scan = ?1");
    categories.Bind(1, scan);
    categories.Step();
    Statement scans(db, "DELETE FROM scans WHERE id = ?1");
    scans.Bind(1, scan);
    scans.Step();
}

void Save(sqlite3* db, const ScanSnapshot& snapshot)
{
    // Declared before the statements, so if something throws they are finalized first and the
    // rollback comes last.
    Transaction transaction(db);
    const SavedFolder* root = snapshot.folders.empty() ? nullptr : &snapshot.folders.front();
    Statement scan(db, "INSERT INTO scans (root, finished, bytes, files, folders) VALUES (?1, ?2, ?3, ?4, ?5)");
    scan.BindBytes(1, snapshot.root);
    scan.Bind(2, snapshot.finishedAt);
    scan.Bind(3, root != nullptr ? root->bytes : std::uint64_t{0});
    scan.Bind(4, root != nullptr ? root->files : std::uint64_t{0});
    scan.Bind(5, static_cast<std::uint64_t>(snapshot.folders.size()));
    scan.Step();
    // Read straight after the insert into scans; this id ties the category and folder rows below
    // to the scan.
    const std::int64_t id = sqlite3_last_insert_rowid(db);

    Statement category(db, "INSERT INTO categories (scan, category, bytes, files) VALUES (?1, ?2, ?3, ?4)");
    for (int key = 0; key < kCategoryCount; ++key) {
        category.Reset();
        category.Bind(1, id);
        category.Bind(2, std::int64_t{key});
        category.Bind(3, snapshot.categoryBytes[static_cast<std::size_t>(key)]);
        category.Bind(4, snapshot.categoryFiles[static_cast<std::size_t>(key)]);
        category.Step();
    }

    Statement folder(db, "INSERT INTO folders (scan, id, parent, name, bytes, files, dominant) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    // The scan id is the same for all folders and survives Reset, so it is bound only once.
    folder.Bind(1, id);
    for (std::size_t i = 0; i < snapshot.folders.size(); ++i) {
        const SavedFolder& saved = snapshot.folders[i];
        folder.Reset();
        folder.Bind(2, static_cast<std::int64_t>(i));
        folder.Bind(3, std::int64_t{saved.parent});
        folder.BindBytes(4, saved.name);
        folder.Bind(5, saved.bytes);
        folder.Bind(6, saved.files);
        folder.BindBytes(7, saved.dominantExtension);
        folder.Step();
    }

    // Skips the newest kHistoryScansKept scans of this root, counting the one just added, and
    // returns the rest: with 10 kept and 12 stored, the two oldest. SQLite accepts OFFSET only
    // after a LIMIT, and -1 means no limit.
    Statement older(db, "SELECT id FROM scans WHERE root = ?1 ORDER BY id DESC LIMIT -1 OFFSET ?2");
    older.BindBytes(1, snapshot.root);
    older.Bind(2, std::int64_t{kHistoryScansKept});
    // The ids are collected first, so that no rows are deleted from scans while the query still
    // reads it.
    std::vector<std::int64_t> dropped;
    while (older.Step()) {
        dropped.push_back(older.Int(0));
    }
    for (const std::int64_t old : dropped) {
        DeleteScan(db, old);
    }
    transaction.Commit();
}

// Opens the file for saving and brings a new one to the current layout.
// Returns false, with the reason, for a file of a newer version.
bool OpenForSaving(Database& database, const std::string& file, std::string& problem)
{
    std::error_code error;
    const std::filesystem::path folder = ToFsPath(file).parent_path();
    if (!folder.empty()) {
        std::filesystem::create_directories(folder, error);
        if (error) {
            problem = "cannot create the folder " + FromFsPath(folder) + ": " + error.message();
            return false;
        }
    }
    // Made here rather than by the library, which on failure reports the
    // later attempt to open it for reading instead of why it could not be
    // made.
    if (!std::filesystem::exists(ToFsPath(file), error)) {
        // Append mode creates the file but does not empty one that another program has made since
        // the check above.
        std::FILE* created = std::fopen(file.c_str(), "ab");
        if (created == nullptr) {
            problem = "cannot create the history file: " + std::generic_category().message(errno);
            return false;
        }
        std::fclose(created);
    }
    database.Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = database.get();
    const int version = database.UserVersion();
    // Must come before the journal mode and the tables, which would change the file.
    if (version > kSchemaVersion) {
        problem = kNewerVersion;
        return false;
    }
    {
        Statement journal(db, "PRAGMA journal_mode = WAL");
        journal.Step();
    }
    Execute(db, "PRAGMA synchronous = NORMAL");
    if (version < kSchemaVersion) {
        // The tables and the version number are committed together, so the number is never there
        // without the tables. If two programs find version 0 at once, the second waits for the
        // lock, and IF NOT EXISTS then makes its turn harmless.
        Transaction transaction(db);
        Execute(db, kSchema);
        Execute(db, "PRAGMA user_version = 1");
        transaction.Commit();
    }
    return true;
}

// "history.sqlite3" becomes "history.sqlite3.damaged-20261215-101300", with
// "-2", "-3" added if that name is taken: no earlier copy is replaced.
std::filesystem::path FreeDamagedName(const std::filesystem::path& file)
{
    const std::tm now = LocalTimeOf(SecondsSinceEpochNow());
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900, now.tm_mon + 1,
                  now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
    std::filesystem::path name = file;
    name += stamp;
    std::error_code error;
    // The log name counts too, because SetAside renames the log as well and could otherwise
    // replace one kept earlier.
    const auto taken = [&error](const std::filesystem::path& candidate) {
        std::filesystem::path log = candidate;
        log += "-wal";
        return std::filesystem::exists(candidate, error) || std::filesystem::exists(log, error);
    };
    for (int n = 2; taken(name); ++n) {
        name = file;
        name += stamp;
        name += "-";
        name += std::to_string(n);
    }
    return name;
}

// Moves a damaged file and its write-ahead log aside. Returns the new name
// of the file, or an empty path with the reason.
std::filesystem::path SetAside(const std::string& file, std::string& problem)
{
    const std::filesystem::path path = ToFsPath(file);
    const std::filesystem::path target = FreeDamagedName(path);
    std::error_code error;
    std::filesystem::rename(path, target, error);
    if (error) {
        problem = "the history file is damaged and could not be moved aside: " + error.message();
        return {};
    }
    std::filesystem::path log = path;
    // The log can hold saves not yet copied into the main file. It gets the same new name plus
    // "-wal", since SQLite looks for it under that name.
    log += "-wal";
    if (std::filesystem::exists(log, error)) {
        std::filesystem::path logTarget = target;
        logTarget += "-wal";
        std::filesystem::rename(log, logTarget, error);
    }
    // The shared-memory index only speeds up reading the log; it is rebuilt.
    std::filesystem::path index = path;
    index += "-shm";
    std::filesystem::remove(index, error);
    return target;
}

} // namespace

HistoryOutcome RecordScan(const std::string& file, const ScanSnapshot& snapshot,
                          const std::function<void(std::unique_ptr<PreviousScan>)>& onPrevious)
{
    HistoryOutcome outcome;
    // Stays true over both rounds: if damage shows only while saving, the caller already has the
    // earlier scan, and the new file has none to offer.
    bool offered = false;
    // The second round runs only after a damaged file has been moved aside. A failure in that
    // round is reported, whatever its kind, so a file is set aside at most once per call.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            // Lives inside the try block, so the file is closed before SetAside renames it.
            Database database;
            if (!OpenForSaving(database, file, outcome.problem)) {
                return outcome;
            }
            if (!offered) {
                std::unique_ptr<PreviousScan> previous = LoadLatest(database.get(), snapshot.root);
                offered = true;
                if (previous && onPrevious) {
                    onPrevious(std::move(previous));
                }
            }
            Save(database.get(), snapshot);
            return outcome;
        } catch (const HistoryError& error) {
            if (!IsDamage(error.code) || attempt > 0) {
                outcome.problem = error.message;
                return outcome;
            }
        } catch (const std::bad_alloc&) {
            outcome.problem = "not enough memory";
            return outcome;
        }
        // The database handle is closed here; the damaged file goes aside
        // and the next round starts a new one.
        const std::filesystem::path kept = SetAside(file, outcome.problem);
        if (kept.empty()) {
            return outcome;
        }
        outcome.notice = "The history file was damaged; it is kept as " + FromFsPath(kept.filename()) +
                         " and a new one was started.";
    }
    return outcome;
}

// Read-only counterpart of RecordScan: it neither creates the file nor moves a damaged one. Null
// with `problem` untouched means that there is no file, no tables yet or no scan of this root; a
// newer layout or a HistoryError also gives null, but sets `problem` if the caller passed one.
std::unique_ptr<PreviousScan> LoadLatestScan(const std::string& file, const std::string& root, std::string* problem)
{
    std::error_code error;
    if (!std::filesystem::exists(ToFsPath(file), error)) {
        return nullptr;
    }
    try {
        Database database;
        database.Open(file, SQLITE_OPEN_READONLY);
        const int version = database.UserVersion();
        if (version > kSchemaVersion) {
            if (problem != nullptr) {
                *problem = kNewerVersion;
            }
            return nullptr;
        }
        if (version < kSchemaVersion) {
            return nullptr;  // nothing saved in it yet
        }
        return LoadLatest(database.get(), root);
    } catch (const HistoryError& failure) {
        if (problem != nullptr) {
            *problem = failure.message;
        }
    }
    return nullptr;
}
