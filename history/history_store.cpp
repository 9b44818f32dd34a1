#include "history/history_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

bool IsDamage(int code)
{
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

// The reason a user can act on, for the status line. `systemError` is the
// errno behind the library's error, 0 when there is none: it names the real
// cause where the library's own text would not ("disk I/O error" for a full
// disk, "unable to open database file" for a read-only folder).
std::string Explain(int code, const std::string& detail, int systemError = 0)
{
    const bool writing = code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_CANTOPEN ||
                         code == SQLITE_READONLY;
    if (code == SQLITE_FULL || (writing && systemError == ENOSPC)) {
        return "the disk is full";
    }
    switch (code) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the history file is in use by another program";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "the history file is damaged";
    case SQLITE_READONLY:
        return systemError != 0 ? "cannot write the history file: " + std::generic_category().message(systemError)
                                : "the history file cannot be written (read-only)";
    case SQLITE_CANTOPEN:
        if (systemError != 0) {
            return "cannot open the history file: " + std::generic_category().message(systemError);
        }
        break;
    case SQLITE_IOERR:
        if (systemError != 0) {
            return "cannot use the history file: " + std::generic_category().message(systemError);
        }
        break;
    default: break;
    }
    return detail.empty() ? sqlite3_errstr(code) : detail;
}

[[noreturn]] void Fail(sqlite3* db, int rc)
{
    const int code = rc & 0xFF;
    const std::string detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    throw HistoryError{code, Explain(code, detail, systemError)};
}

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
    void Bind(int index, std::uint64_t value) { Bind(index, static_cast<std::int64_t>(value)); }
    // Bytes exactly as given, whatever encoding they are in; an empty text
    // is an empty blob, not a null.
    void BindBytes(int index, std::string_view bytes)
    {
        static const char kEmpty = 0;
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
    void Reset() { sqlite3_reset(statement_); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }
    std::uint64_t Unsigned(int column) const { return static_cast<std::uint64_t>(Int(column)); }
    std::string Bytes(int column) const
    {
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

    int UserVersion() { return static_cast<int>(Number("PRAGMA user_version")); }
    std::int64_t ApplicationId() { return Number("PRAGMA application_id"); }
    std::int64_t Number(const char* sql)
    {
        Statement statement(db_, sql);
        return statement.Step() ? statement.Int(0) : 0;
    }

private:
    sqlite3* db_ = nullptr;
};

// Rolls back a transaction that did not reach its commit.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) { Execute(db_, "BEGIN IMMEDIATE"); }
    ~Transaction()
    {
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
        if (category >= 0 && category < kCategoryCount) {
            previous->categoryBytes[static_cast<std::size_t>(category)] = categories.Unsigned(1);
            previous->categoryFiles[static_cast<std::size_t>(category)] = categories.Unsigned(2);
        }
    }

    Statement folders(db,
                      "SELECT id, parent, name, bytes, files, dominant FROM folders WHERE scan = ?1 ORDER BY id");
    folders.Bind(1, scan);
    // Only a hint, and bounded by the rows really there: a damaged figure
    // must not ask for more memory than the file describes.
    Statement present(db, "SELECT count(*) FROM folders WHERE scan = ?1");
    present.Bind(1, scan);
    const std::uint64_t rows = present.Step() ? present.Unsigned(0) : 0;
    previous->Reserve(static_cast<std::size_t>(std::min(latest.Unsigned(2), rows)));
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
    Transaction transaction(db);
    const SavedFolder* root = snapshot.folders.empty() ? nullptr : &snapshot.folders.front();
    Statement scan(db, "INSERT INTO scans (root, finished, bytes, files, folders) VALUES (?1, ?2, ?3, ?4, ?5)");
    scan.BindBytes(1, snapshot.root);
    scan.Bind(2, snapshot.finishedAt);
    scan.Bind(3, root != nullptr ? root->bytes : std::uint64_t{0});
    scan.Bind(4, root != nullptr ? root->files : std::uint64_t{0});
    scan.Bind(5, static_cast<std::uint64_t>(snapshot.folders.size()));
    scan.Step();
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

    Statement older(db, "SELECT id FROM scans WHERE root = ?1 ORDER BY id DESC LIMIT -1 OFFSET ?2");
    older.BindBytes(1, snapshot.root);
    older.Bind(2, std::int64_t{kHistoryScansKept});
    std::vector<std::int64_t> dropped;
    while (older.Step()) {
        dropped.push_back(older.Int(0));
    }
    for (const std::int64_t old : dropped) {
        DeleteScan(db, old);
    }
    transaction.Commit();
}

constexpr const char* kNewerVersion = "the history file comes from a newer version of Quillox and is left as it is";

// What is found where the history is to be kept, judged before anything is
// written to it, so that no file but a history of ours is ever changed.
enum class FileKind : std::uint8_t {
    Missing,       // nothing there yet
    Empty,         // nothing to lose: zero bytes, which SQLite takes for a new database
    Ours,          // carries the application id
    EarlierOurs,   // no application id but exactly the tables: written before the id was set
    NotADatabase,  // bytes that are not a database at all
    Damaged,       // a database that cannot be read
    Foreign,       // another program's database
    Unusable,      // not a file, or it cannot be looked at; `reason` says why
};

struct FileJudgement {
    FileKind kind = FileKind::Missing;
    std::string reason;
};

// The objects a history holds, each with its columns in order.
struct SchemaObject {
    std::string_view type;
    std::string_view name;
    std::string_view columns;  // comma-separated
};
constexpr SchemaObject kSchemaObjects[] = {
    {"table", "categories", "scan,category,bytes,files"},
    {"table", "folders", "scan,id,parent,name,bytes,files,dominant"},
    {"table", "scans", "id,root,finished,bytes,files,folders"},
    {"index", "scans_by_root", "root,id"},
};

enum class SchemaMatch : std::uint8_t { Ours, Nothing, Other };

// Reads only. Whether the database holds exactly a history's tables,
// nothing at all, or something else.
SchemaMatch MatchSchema(sqlite3* db)
{
    Statement objects(db, "SELECT type, name FROM sqlite_schema WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
                          "ORDER BY name");
    std::size_t seen = 0;
    while (objects.Step()) {
        if (seen == std::size(kSchemaObjects)) {
            return SchemaMatch::Other;
        }
        const SchemaObject& expected = kSchemaObjects[seen++];
        if (objects.Bytes(0) != expected.type || objects.Bytes(1) != expected.name) {
            return SchemaMatch::Other;
        }
        Statement columns(db, expected.type == "table" ? "SELECT name FROM pragma_table_info(?1) ORDER BY cid"
                                                       : "SELECT name FROM pragma_index_info(?1) ORDER BY seqno");
        columns.BindBytes(1, expected.name);
        std::string names;
        while (columns.Step()) {
            names += names.empty() ? "" : ",";
            names += columns.Bytes(0);
        }
        if (names != expected.columns) {
            return SchemaMatch::Other;
        }
    }
    if (seen == 0) {
        return SchemaMatch::Nothing;
    }
    return seen == std::size(kSchemaObjects) ? SchemaMatch::Ours : SchemaMatch::Other;
}

// `file` as an SQLite URI, every byte but the plainest written %XX, so no
// name can carry a query of its own.
std::string FileUri(const std::string& file, std::string_view query)
{
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    const bool windowsDrive = file.size() >= 2 && file[1] == ':';
    if (!file.empty() && (file[0] == '/' || windowsDrive)) {
        uri += windowsDrive ? "///" : "//";
    }
    for (const char c : file) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '/' || c == '-' || c == '.' || c == '_' || c == '~' || c == ':') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0F];
        }
    }
    uri += '?';
    uri += query;
    return uri;
}

// Opens `file` for reading only, as it is on disk and without a trace:
// nothing is created beside it and no lock is taken. What only a
// write-ahead log holds is not seen.
void OpenUntouched(Database& database, const std::string& file)
{
    database.Open(FileUri(file, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
}

// Opens our own history for reading. The library reads a write-ahead-log
// file through an index it keeps beside it; where that cannot be made (a
// read-only folder, a full disk) the file is read as it is on disk, which
// then nobody can be writing through a log either.
void OpenForReading(Database& database, const std::string& file)
{
    try {
        database.Open(file, SQLITE_OPEN_READONLY);
        database.UserVersion();  // the first read opens the log
    } catch (const HistoryError& error) {
        if (error.code != SQLITE_CANTOPEN && error.code != SQLITE_IOERR && error.code != SQLITE_READONLY &&
            error.code != SQLITE_FULL) {
            throw;
        }
        OpenUntouched(database, file);
    }
}

constexpr char kSqliteMagic[] = "SQLite format 3";  // with its zero byte: 16 bytes
constexpr std::size_t kHeaderBytes = 100;
constexpr std::size_t kApplicationIdOffset = 68;
// "QLOX": a Quillox history, whatever file name it has.
constexpr std::int64_t kApplicationId = 0x514C4F58;
static_assert(sizeof kSqliteMagic == 16);

std::uint32_t BigEndian32(const unsigned char* bytes)
{
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}

std::string Shown(const std::string& file)
{
    return file.empty() ? "''" : file;
}

// Looks at `file` without changing it or anything beside it. The header is
// read by hand, so a database that names another program in its
// application id is never opened by the library at all; one without an id
// is opened untouched and its tables compared. `usualPlace` takes a
// database without any table there as new: the folder is Quillox's own.
FileJudgement JudgeFile(const std::string& file, bool usualPlace)
{
    namespace fs = std::filesystem;
    const fs::path path = ToFsPath(file);
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) {
        return {FileKind::Missing, {}};
    }
    if (error) {
        return {FileKind::Unusable, "cannot look at " + Shown(file) + ": " + error.message()};
    }
    if (status.type() != fs::file_type::regular) {
        return {FileKind::Unusable, Shown(file) + " is not a file; it is left as it is"};
    }
    const std::uintmax_t size = fs::file_size(path, error);
    if (!error && size == 0) {
        // Nothing to lose at the usual place; a file the user named may be
        // anything that happens to be empty (a marker file), and stays so.
        return {usualPlace ? FileKind::Empty : FileKind::NotADatabase, {}};
    }
    std::ifstream in(path, std::ios::binary);
    unsigned char header[kHeaderBytes] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in) {
        if (in.gcount() == 0 && !in.eof()) {
            return {FileKind::Unusable, "cannot read " + Shown(file)};
        }
        return {FileKind::NotADatabase, {}};
    }
    if (std::memcmp(header, kSqliteMagic, sizeof kSqliteMagic) != 0) {
        return {FileKind::NotADatabase, {}};
    }
    const std::uint32_t id = BigEndian32(header + kApplicationIdOffset);
    if (id == kApplicationId) {
        return {FileKind::Ours, {}};
    }
    if (id != 0) {
        return {FileKind::Foreign, {}};
    }
    try {
        // A log with something in it may hold what the file itself does not
        // yet (the id and the tables of a history another run of Quillox is
        // still writing): then the file is read as the library reads it,
        // log included.
        Database database;
        fs::path log = path;
        log += "-wal";
        if (fs::file_size(log, error) > 0 && !error) {
            database.Open(file, SQLITE_OPEN_READONLY);
        } else {
            OpenUntouched(database, file);
        }
        if (database.ApplicationId() == kApplicationId) {
            return {FileKind::Ours, {}};
        }
        switch (MatchSchema(database.get())) {
        case SchemaMatch::Ours: return {FileKind::EarlierOurs, {}};
        case SchemaMatch::Nothing:
            if (usualPlace && database.UserVersion() == 0) {
                return {FileKind::Empty, {}};
            }
            return {FileKind::Foreign, {}};
        case SchemaMatch::Other: return {FileKind::Foreign, {}};
        }
    } catch (const HistoryError& failure) {
        if (IsDamage(failure.code)) {
            return {FileKind::Damaged, {}};
        }
        return {FileKind::Unusable, failure.message};
    }
    return {FileKind::Foreign, {}};
}

// Why a file named by the user is refused; empty for a file that may be
// used. Damage is only refused here: a damaged file in the usual place is
// set aside instead.
std::string RefusalOf(const FileJudgement& judged, const std::string& file)
{
    switch (judged.kind) {
    case FileKind::Unusable: return judged.reason;
    case FileKind::NotADatabase:
        return Shown(file) + " is not a Quillox scan history; it is left as it is";
    case FileKind::Foreign:
        return Shown(file) + " is another program's database, not a Quillox scan history; it is left as it is";
    case FileKind::Damaged: return "the history file is damaged; it is left as it is";
    default: return {};
    }
}

// Why the file opened for saving cannot be written, in the system's words.
std::string WhyNotWritable(const std::string& file)
{
    errno = 0;
    if (std::FILE* probe = OpenCFile(file, "r+b")) {
        std::fclose(probe);
        return "the history file cannot be written (read-only)";
    }
    return "cannot write the history file: " + std::generic_category().message(errno);
}

// Opens the file for saving and brings a new one to the current layout.
// Returns false, with the reason, where it must not or cannot be written.
// What the file is was judged before; it is judged again on this very
// connection, reading only, before its first write.
bool OpenForSaving(Database& database, const std::string& file, bool usualPlace, std::string& problem)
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
    // made. Appending writes nothing to a file that appeared meanwhile.
    if (!std::filesystem::exists(ToFsPath(file), error)) {
        std::FILE* created = OpenCFile(file, "ab");
        if (created == nullptr) {
            problem = "cannot create the history file: " + std::generic_category().message(errno);
            return false;
        }
        std::fclose(created);
    }
    database.Open(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* db = database.get();
    // The library falls back to reading only, silently, and then fails
    // later with a reason that is not the real one.
    if (sqlite3_db_readonly(db, "main") == 1) {
        problem = WhyNotWritable(file);
        return false;
    }
    const std::int64_t id = database.ApplicationId();
    if (id != kApplicationId) {
        const SchemaMatch schema = id == 0 ? MatchSchema(db) : SchemaMatch::Other;
        const bool isNew = schema == SchemaMatch::Nothing && database.UserVersion() == 0 &&
                           (usualPlace || std::filesystem::file_size(ToFsPath(file), error) == 0);
        if (schema != SchemaMatch::Ours && !isNew) {
            problem = RefusalOf({FileKind::Foreign, {}}, file);
            return false;
        }
    }
    const int version = database.UserVersion();
    if (version > kSchemaVersion) {
        problem = kNewerVersion;
        return false;
    }
    {
        Statement journal(db, "PRAGMA journal_mode = WAL");
        journal.Step();
    }
    Execute(db, "PRAGMA synchronous = NORMAL");
    if (version < kSchemaVersion || id != kApplicationId) {
        Transaction transaction(db);
        if (version < kSchemaVersion) {
            Execute(db, kSchema);
            Execute(db, "PRAGMA user_version = 1");
        }
        Execute(db, ("PRAGMA application_id = " + std::to_string(kApplicationId)).c_str());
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
                          const std::function<void(std::unique_ptr<PreviousScan>)>& onPrevious, HistoryFileOrigin origin)
{
    const bool usualPlace = origin == HistoryFileOrigin::UsualPlace;
    HistoryOutcome outcome;
    bool offered = false;
    // A damaged file in the usual place is set aside once and a new one
    // started; a second failure is reported.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string damage;
        try {
            const FileJudgement judged = JudgeFile(file, usualPlace);
            const bool damaged = judged.kind == FileKind::NotADatabase || judged.kind == FileKind::Damaged;
            if (damaged && usualPlace) {
                damage = "the history file is damaged";
            } else if (std::string refusal = RefusalOf(judged, file); !refusal.empty()) {
                outcome.problem = std::move(refusal);
                return outcome;
            }
            // Read on a connection of its own, which needs no right to
            // write: the comparison is made even where saving then fails.
            if (damage.empty() && !offered && (judged.kind == FileKind::Ours || judged.kind == FileKind::EarlierOurs)) {
                std::unique_ptr<PreviousScan> previous;
                {
                    Database reading;
                    OpenForReading(reading, file);
                    if (reading.UserVersion() == kSchemaVersion) {
                        previous = LoadLatest(reading.get(), snapshot.root);
                    }
                }
                offered = true;
                if (previous && onPrevious) {
                    onPrevious(std::move(previous));
                }
            }
            if (damage.empty()) {
                Database database;
                if (!OpenForSaving(database, file, usualPlace, outcome.problem)) {
                    return outcome;
                }
                Save(database.get(), snapshot);
                return outcome;
            }
        } catch (const HistoryError& error) {
            if (!IsDamage(error.code)) {
                outcome.problem = error.message;
                return outcome;
            }
            damage = usualPlace ? error.message : "the history file is damaged; it is left as it is";
        } catch (const std::bad_alloc&) {
            outcome.problem = "not enough memory";
            return outcome;
        }
        if (!usualPlace || attempt > 0) {
            outcome.problem = damage;
            return outcome;
        }
        // Every handle on the file is closed here; the damaged file goes
        // aside and the next round starts a new one.
        const std::filesystem::path kept = SetAside(file, outcome.problem);
        if (kept.empty()) {
            return outcome;
        }
        outcome.notice = "The history file was damaged; it is kept as " + FromFsPath(kept.filename()) +
                         " and a new one was started.";
    }
    return outcome;
}

std::string NamedHistoryFileProblem(const std::string& file)
{
    return RefusalOf(JudgeFile(file, false), file);
}

std::unique_ptr<PreviousScan> LoadLatestScan(const std::string& file, const std::string& root, std::string* problem)
{
    const FileJudgement judged = JudgeFile(file, false);
    if (judged.kind != FileKind::Ours && judged.kind != FileKind::EarlierOurs) {
        if (problem != nullptr) {
            *problem = RefusalOf(judged, file);
        }
        return nullptr;
    }
    try {
        Database database;
        OpenForReading(database, file);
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
