#include "platform/trash.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/account_home_posix.h"
#include "platform/folder_fd_posix.h"

// The freedesktop trash, written here rather than by a library because the
// item must be moved from the folder descriptor it was judged through: a
// library that takes a path would resolve the text a second time, and a
// folder on the way swapped for a link in between would make it move
// something else. The layout: the home trash under the user's data folder
// for items on its own mount, else a trash folder at the top of the item's
// mount; in each, the item under files/ and a record under info/ that lets a
// file manager put it back.

namespace {

// Deeper than any real folder chain; only a loop of bind mounts could go on.
constexpr int kMaxClimb = 4096;
// Names tried in one trash folder before giving up: name, name.2, name.3, ...
constexpr int kMaxNameTries = 10000;

TrashProbe& Probe()
{
    static TrashProbe probe;
    return probe;
}

void RunProbe(const char* step)
{
    if (Probe()) {
        Probe()(step);
    }
}

TrashItemIdentity ToTrashIdentity(const FileIdentity& identity)
{
    return {identity.device, identity.inode};
}

std::string Reason(int error)
{
    std::string text = std::strerror(error);
    return text + ".";
}

// Which mount a file was reached through: two mounts of one file system
// share a device, and a rename between them still fails.
struct MountIdentity {
    std::uint64_t device = 0;
    std::uint64_t mountId = 0;

    friend bool operator==(const MountIdentity&, const MountIdentity&) = default;
};

bool MountOf(int folderFd, const char* name, MountIdentity& mount, int flags = AT_SYMLINK_NOFOLLOW)
{
    struct statx status {};
    if (::statx(folderFd, name, flags | AT_NO_AUTOMOUNT, STATX_INO | STATX_MNT_ID, &status) != 0) {
        return false;
    }
    mount.device = ::makedev(status.stx_dev_major, status.stx_dev_minor);
    mount.mountId = (status.stx_mask & STATX_MNT_ID) != 0 ? status.stx_mnt_id : 0;
    return true;
}

bool IdentityAt(int folderFd, const char* name, FileIdentity& identity, struct stat* status = nullptr)
{
    struct stat entry {};
    if (::fstatat(folderFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    identity = IdentityOf(entry);
    if (status != nullptr) {
        *status = entry;
    }
    return true;
}

// The names from `root` down to `path`; none when `path` does not lie
// strictly below `root` (the text is taken as the scan wrote it).
std::optional<std::vector<std::string>> NamesBelow(const std::string& root, const std::string& path)
{
    if (root.empty()) {
        return std::nullopt;
    }
    const std::string prefix = root.back() == '/' ? root : root + "/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    while (!rest.empty() && rest.back() == '/') {
        rest.remove_suffix(1);
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (name.empty() || name == "." || name == "..") {
            return std::nullopt;
        }
        names.emplace_back(name);
        rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    }
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

// Opens `root` and goes down to the folder holding the last of `names`, one
// name at a time and never through a link. With `expected`, every folder must
// be the one recorded there; otherwise each one's identity is added to
// `seen`.
FileDescriptor ReachItemFolder(const std::string& root, const std::vector<std::string>& names,
                               const std::vector<TrashItemIdentity>* expected,
                               std::vector<TrashItemIdentity>* seen, FolderOpenResult& result)
{
    FileIdentity identity;
    FileDescriptor fd = OpenFolderPath(root, result, &identity);
    for (std::size_t level = 0; fd.IsOpen(); ++level) {
        if (expected != nullptr && (level >= expected->size() || (*expected)[level] != ToTrashIdentity(identity))) {
            result = FolderOpenResult::Replaced;
            return FileDescriptor();
        }
        if (seen != nullptr) {
            seen->push_back(ToTrashIdentity(identity));
        }
        if (level + 1 == names.size()) {
            return fd;
        }
        fd = OpenFolderAt(fd.Get(), names[level].c_str(), nullptr, result, &identity);
    }
    return fd;
}

// Whether `target` is the folder `fd` or any folder above it.
bool IsOrHolds(const FileIdentity& target, int fd)
{
    FileDescriptor held;
    int at = fd;
    FileIdentity current;
    if (!IdentityAt(at, ".", current)) {
        return false;
    }
    for (int climb = 0; climb < kMaxClimb; ++climb) {
        if (current == target) {
            return true;
        }
        FileDescriptor parent(::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
        FileIdentity above;
        if (!parent.IsOpen() || !IdentityAt(parent.Get(), ".", above) || above == current) {
            return false;
        }
        current = above;
        held = std::move(parent);
        at = held.Get();
    }
    return false;
}

std::string DataHome()
{
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr && home[0] == '/' ? std::string(home) : AccountHomeFolder().value_or("");
    return base.empty() ? std::string() : base + "/.local/share";
}

std::string ParentText(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Where one item's trash folder is, or would be made: `name` inside the open
// folder `above`, after the folders `missing` are made there in turn.
struct TrashSite {
    FileDescriptor above;
    std::vector<std::string> missing;
    std::string name;
    std::string shown;  // the trash folder's full path
    // A file system's own trash records paths from its top; the home trash
    // records full paths.
    std::string top;
    bool homeTrash = false;
    std::string refusal;
};

// The home trash, when the item lies on the mount that holds it (or would).
std::optional<TrashSite> HomeTrashSite(const MountIdentity& itemMount)
{
    const std::string data = DataHome();
    if (data.empty()) {
        return std::nullopt;
    }
    TrashSite site;
    site.homeTrash = true;
    site.name = "Trash";
    site.shown = data + "/Trash";
    // The data folder is the user's own setting: links on the way to it are
    // followed. Where it does not exist yet, the nearest folder above it
    // that does tells the mount, and the rest is made at the move.
    std::string folder = data;
    for (int climb = 0; climb < kMaxClimb; ++climb) {
        FolderOpenResult result{};
        site.above = OpenFolderPath(folder, result);
        if (site.above.IsOpen() || folder == "/" || result != FolderOpenResult::Missing) {
            break;
        }
        site.missing.insert(site.missing.begin(), folder.substr(folder.find_last_of('/') + 1));
        folder = ParentText(folder);
    }
    // The trash folder's own mount where it exists (it may be a mount of
    // its own), else the mount it would be made on.
    MountIdentity trashMount;
    const bool known = site.above.IsOpen() &&
                       ((site.missing.empty() && MountOf(site.above.Get(), "Trash", trashMount)) ||
                        MountOf(site.above.Get(), "", trashMount, AT_EMPTY_PATH));
    if (!known || !(trashMount == itemMount)) {
        return std::nullopt;
    }
    return site;
}

// The top of the item's mount, reached by climbing from its folder: the last
// folder that still lies on the same mount. `levels` counts the climbs.
FileDescriptor TopOfMount(int itemFolderFd, const MountIdentity& itemMount, int& levels)
{
    FileDescriptor current(::openat(itemFolderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    levels = 0;
    for (int climb = 0; current.IsOpen() && climb < kMaxClimb; ++climb) {
        FileDescriptor parent(::openat(current.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
        FileIdentity here;
        FileIdentity above;
        MountIdentity aboveMount;
        if (!parent.IsOpen() || !IdentityAt(current.Get(), ".", here) || !IdentityAt(parent.Get(), ".", above) ||
            here == above || !MountOf(parent.Get(), "", aboveMount, AT_EMPTY_PATH) || !(aboveMount == itemMount)) {
            return current;
        }
        current = std::move(parent);
        ++levels;
    }
    return FileDescriptor();
}

// `path` without its last `count` names.
std::string WithoutLastNames(std::string path, int count)
{
    for (int i = 0; i < count; ++i) {
        path = ParentText(path);
    }
    return path;
}

// The trash folder at the top of a file system: the shared `.Trash` with
// one folder per user when the administrator made it (a real folder with
// the sticky bit), otherwise the user's own `.Trash-UID`.
TrashSite VolumeTrashSite(FileDescriptor top, const std::string& topPath)
{
    TrashSite site;
    site.top = topPath;
    const std::string uid = std::to_string(::geteuid());
    const std::string prefix = topPath == "/" ? "" : topPath;
    struct stat shared {};
    if (::fstatat(top.Get(), ".Trash", &shared, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(shared.st_mode) &&
        (shared.st_mode & S_ISVTX) != 0) {
        FolderOpenResult result{};
        site.above = OpenFolderAt(top.Get(), ".Trash", nullptr, result);
        site.name = uid;
        site.shown = prefix + "/.Trash/" + uid;
        if (!site.above.IsOpen()) {
            site.refusal = prefix + "/.Trash cannot be opened: " + Reason(FolderOpenErrno(result));
        }
        return site;
    }
    site.above = std::move(top);
    site.name = ".Trash-" + uid;
    site.shown = prefix + "/" + site.name;
    return site;
}

// Why `name` inside `folderFd` cannot serve as (part of) a trash folder, or
// empty when it can, or can be made there.
std::string CheckTrashFolder(int folderFd, const std::string& name, const std::string& shown)
{
    struct stat status {};
    if (::fstatat(folderFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) {
            return shown + " cannot be read: " + Reason(errno);
        }
        if (::faccessat(folderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
            return shown + " cannot be made: " + Reason(errno);
        }
        return {};
    }
    if (S_ISLNK(status.st_mode)) {
        return shown + " is a link; a trash folder that is a link is not used.";
    }
    if (!S_ISDIR(status.st_mode)) {
        return shown + " is not a folder.";
    }
    if (status.st_uid != ::geteuid()) {
        return shown + " belongs to another user.";
    }
    return {};
}

// Whether the trash folder of `site`, with its files/ and info/, is usable
// or can be made; the reason when not.
std::string CheckTrashSite(const TrashSite& site)
{
    if (!site.missing.empty()) {
        return ::faccessat(site.above.Get(), ".", W_OK | X_OK, AT_EACCESS) == 0
                   ? std::string()
                   : site.shown + " cannot be made: " + Reason(errno);
    }
    if (std::string why = CheckTrashFolder(site.above.Get(), site.name, site.shown); !why.empty()) {
        return why;
    }
    FolderOpenResult result{};
    const FileDescriptor trash = OpenFolderAt(site.above.Get(), site.name.c_str(), nullptr, result);
    if (!trash.IsOpen()) {
        return result == FolderOpenResult::Missing ? std::string() : site.shown + " cannot be opened.";
    }
    for (const char* part : {"files", "info"}) {
        if (std::string why = CheckTrashFolder(trash.Get(), part, site.shown + "/" + part); !why.empty()) {
            return why;
        }
    }
    for (const char* part : {"files", "info"}) {
        struct stat status {};
        const bool exists = ::fstatat(trash.Get(), part, &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && ::faccessat(trash.Get(), part, W_OK | X_OK, AT_EACCESS) != 0) {
            return site.shown + "/" + part + " may not be written: " + Reason(errno);
        }
    }
    return {};
}

// Where the item named `name` in the open folder `itemFolderFd` would go.
// `fullPath` is the item's full path with no link in it.
TrashSite FindTrashSite(int itemFolderFd, const std::string& name, const std::string& fullPath)
{
    TrashSite site;
    MountIdentity itemMount;
    MountIdentity folderMount;
    if (!MountOf(itemFolderFd, name.c_str(), itemMount) || !MountOf(itemFolderFd, "", folderMount, AT_EMPTY_PATH)) {
        site.refusal = "It cannot be read: " + Reason(errno);
        return site;
    }
    if (!(itemMount == folderMount)) {
        site.refusal = "It is mounted there from elsewhere.";
        return site;
    }
    struct statvfs volume {};
    if (::fstatvfs(itemFolderFd, &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0) {
        site.refusal = "Its file system is read-only.";
        return site;
    }
    if (::faccessat(itemFolderFd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        site.refusal = "Its folder may not be changed: " + Reason(errno);
        return site;
    }
    // In a folder with the sticky bit (as /tmp) only the owner of the item
    // or of the folder may take it out.
    struct stat folder {};
    struct stat item {};
    const uid_t user = ::geteuid();
    if (::fstat(itemFolderFd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 && user != 0 &&
        folder.st_uid != user && ::fstatat(itemFolderFd, name.c_str(), &item, AT_SYMLINK_NOFOLLOW) == 0 &&
        item.st_uid != user) {
        site.refusal = "Only its owner may move it out of its folder.";
        return site;
    }
    if (std::optional<TrashSite> home = HomeTrashSite(itemMount)) {
        site = std::move(*home);
    } else {
        int levels = 0;
        FileDescriptor top = TopOfMount(itemFolderFd, itemMount, levels);
        if (!top.IsOpen()) {
            site.refusal = "The top of its file system cannot be found.";
            return site;
        }
        site = VolumeTrashSite(std::move(top), WithoutLastNames(fullPath, levels + 1));
    }
    if (site.refusal.empty()) {
        site.refusal = CheckTrashSite(site);
    }
    return site;
}

// The item's full path with no link in it: the root's own path resolved
// (the only place links were followed), then the names below it.
std::string FullPathOf(const std::string& root, const std::vector<std::string>& names)
{
    char* resolved = ::realpath(root.c_str(), nullptr);
    if (resolved == nullptr) {
        return {};
    }
    std::string path = resolved;
    std::free(resolved);
    for (const std::string& name : names) {
        if (path.back() != '/') {
            path.push_back('/');
        }
        path += name;
    }
    return path;
}

// Opens the trash folder's files/ and info/, making what is missing (0700,
// as the trash is private to its user). Nothing on the way is a link, and
// the trash folder must be the user's own.
bool OpenTrashFolders(TrashSite& site, FileDescriptor& files, FileDescriptor& info, std::string& failure)
{
    FileDescriptor at = std::move(site.above);
    auto enter = [&](const std::string& name, const std::string& shown) {
        if (::mkdirat(at.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            failure = shown + " cannot be made: " + Reason(errno);
            return false;
        }
        FolderOpenResult result{};
        at = OpenFolderAt(at.Get(), name.c_str(), nullptr, result);
        if (!at.IsOpen()) {
            failure = result == FolderOpenResult::NotAFolder
                          ? shown + " is a link or not a folder; it is not used."
                          : shown + " cannot be opened: " + Reason(FolderOpenErrno(result));
            return false;
        }
        return true;
    };
    for (const std::string& name : site.missing) {
        if (!enter(name, name)) {
            return false;
        }
    }
    if (!enter(site.name, site.shown)) {
        return false;
    }
    struct stat trash {};
    if (::fstat(at.Get(), &trash) != 0 || trash.st_uid != ::geteuid()) {
        failure = site.shown + " belongs to another user.";
        return false;
    }
    FileDescriptor trashFd = std::move(at);
    at = FileDescriptor(::dup(trashFd.Get()));
    if (!enter("files", site.shown + "/files")) {
        return false;
    }
    files = std::move(at);
    at = std::move(trashFd);
    if (!enter("info", site.shown + "/info")) {
        return false;
    }
    info = std::move(at);
    return true;
}

// Percent-encoded as a URI path: every byte but the unreserved ones and the
// slash.
std::string EscapedPath(std::string_view path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string TrashInfoText(const std::string& recordedPath)
{
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + EscapedPath(recordedPath) + "\nDeletionDate=" + date + "\n";
}

bool WriteAll(int fd, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t done = ::write(fd, text.data() + written, text.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

// Renames without ever replacing what is at the target.
int RenameNoReplace(int fromFd, const char* from, int toFd, const char* to)
{
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without the flag: the target was free a moment ago.
    struct stat existing {};
    if (::fstatat(toFd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        return EEXIST;
    }
    return ::renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
}

// Claims a name in the trash by making its record first, exclusively: the
// record is the lock the layout asks for. Gives the name, or empty with
// `failure` set.
std::string ClaimTrashName(int infoFd, int filesFd, const std::string& name, const std::string& text,
                           std::string& failure)
{
    for (int attempt = 1; attempt <= kMaxNameTries; ++attempt) {
        const std::string candidate = attempt == 1 ? name : name + "." + std::to_string(attempt);
        struct stat taken {};
        if (::fstatat(filesFd, candidate.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;  // an item whose record was lost keeps its name
        }
        const std::string record = candidate + ".trashinfo";
        FileDescriptor fd(::openat(infoFd, record.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.IsOpen()) {
            if (errno == EEXIST) {
                continue;
            }
            failure = "Its record in the trash cannot be written: " + Reason(errno);
            return {};
        }
        if (!WriteAll(fd.Get(), text) || ::fsync(fd.Get()) != 0) {
            failure = "Its record in the trash cannot be written: " + Reason(errno);
            ::unlinkat(infoFd, record.c_str(), 0);
            return {};
        }
        return candidate;
    }
    failure = "The trash holds too many items of that name.";
    return {};
}

} // namespace

const char* TrashActionLabel()
{
    return "Move to Trash";
}

const char* TrashPlaceName()
{
    return "the Trash";
}

void SetTrashProbe(TrashProbe probe)
{
    Probe() = std::move(probe);
}

TrashPlan PlanTrash(const std::string& root, const std::string& path, const GuardPlaces& guard)
{
    TrashPlan plan;
    plan.root = root;
    plan.path = path;
    const std::optional<std::vector<std::string>> names = NamesBelow(root, path);
    if (!names) {
        // Said as the judgement of the path says it where that refuses it
        // (a drive root); otherwise it is simply not in the results.
        plan.verdict = JudgeRemovableItem(path, guard);
        if (plan.verdict == CleanVerdict::Allowed) {
            plan.refusal = NamesBelow(root, path + "/x") ? "It is the scanned folder itself."
                                                         : "It is not inside the scanned folder.";
        }
        return plan;
    }
    FolderOpenResult result{};
    const FileDescriptor folder = ReachItemFolder(root, *names, nullptr, &plan.folders, result);
    if (!folder.IsOpen()) {
        plan.verdict = result == FolderOpenResult::PermissionDenied ? CleanVerdict::Unreadable : CleanVerdict::Missing;
        return plan;
    }
    const std::string& name = names->back();
    FileIdentity identity;
    struct stat status {};
    if (!IdentityAt(folder.Get(), name.c_str(), identity, &status)) {
        plan.verdict = errno == ENOENT ? CleanVerdict::Missing : CleanVerdict::Unreadable;
        return plan;
    }
    plan.identity = ToTrashIdentity(identity);
    plan.isFolder = S_ISDIR(status.st_mode);
    plan.hasOtherNames = !plan.isFolder && status.st_nlink > 1;
    plan.verdict = JudgeRemovableEntry(folder.Get(), name.c_str(), guard);

    const std::string fullPath = FullPathOf(root, *names);
    if (fullPath.empty()) {
        plan.refusal = "Its folder cannot be resolved: " + Reason(errno);
        return plan;
    }
    TrashSite site = FindTrashSite(folder.Get(), name, fullPath);
    plan.destination = site.shown;
    plan.destinationFolder = site.shown;
    plan.refusal = site.refusal;
    if (site.above.IsOpen()) {
        const FileIdentity rootIdentity{plan.folders.front().volume, plan.folders.front().file};
        plan.destinationInsideRoot = IsOrHolds(rootIdentity, site.above.Get());
        if (plan.refusal.empty() && plan.isFolder && IsOrHolds(identity, site.above.Get())) {
            plan.refusal = "The Trash lies inside it.";
        }
        // Moving the Trash's own parts into it would cut trashed items off
        // from their records; emptying the Trash is the Cleanup tab's.
        FileIdentity trash;
        if (plan.refusal.empty() && site.missing.empty() && IdentityAt(site.above.Get(), site.name.c_str(), trash) &&
            (identity == trash || IsOrHolds(trash, folder.Get()))) {
            plan.refusal = "It is in the Trash already.";
        }
    }
    return plan;
}

TrashOutcome MoveToTrash(const TrashPlan& plan, const GuardPlaces& guard)
{
    TrashOutcome outcome;
    const std::optional<std::vector<std::string>> names = NamesBelow(plan.root, plan.path);
    if (!names || plan.folders.empty()) {
        outcome.failure = "It is not inside the scanned folder.";
        return outcome;
    }
    FolderOpenResult result{};
    const FileDescriptor folder = ReachItemFolder(plan.root, *names, &plan.folders, nullptr, result);
    if (!folder.IsOpen()) {
        outcome.failure = "It is no longer where it was.";
        return outcome;
    }
    RunProbe("reached");
    const std::string& name = names->back();
    FileIdentity identity;
    if (!IdentityAt(folder.Get(), name.c_str(), identity) || ToTrashIdentity(identity) != plan.identity) {
        outcome.failure = "It is no longer where it was.";
        return outcome;
    }
    outcome.verdict = JudgeRemovableEntry(folder.Get(), name.c_str(), guard);
    if (outcome.verdict != CleanVerdict::Allowed) {
        outcome.failure = "It may not be moved.";
        return outcome;
    }
    const std::string fullPath = FullPathOf(plan.root, *names);
    TrashSite site = FindTrashSite(folder.Get(), name, fullPath);
    if (!site.refusal.empty() || site.shown != plan.destination) {
        outcome.failure = site.refusal.empty() ? "Where it would go has changed." : site.refusal;
        return outcome;
    }
    const std::string recorded = site.homeTrash ? fullPath : fullPath.substr(site.top == "/" ? 1 : site.top.size() + 1);
    FileDescriptor files;
    FileDescriptor info;
    if (!OpenTrashFolders(site, files, info, outcome.failure)) {
        return outcome;
    }
    const std::string text = TrashInfoText(recorded);
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        const std::string trashName = ClaimTrashName(info.Get(), files.Get(), name, text, outcome.failure);
        if (trashName.empty()) {
            return outcome;
        }
        const std::string record = trashName + ".trashinfo";
        RunProbe("moving");
        const int error = RenameNoReplace(folder.Get(), name.c_str(), files.Get(), trashName.c_str());
        if (error == EEXIST) {
            // Taken in the trash since it was claimed: try the next name.
            ::unlinkat(info.Get(), record.c_str(), 0);
            continue;
        }
        if (error != 0) {
            ::unlinkat(info.Get(), record.c_str(), 0);
            outcome.failure = Reason(error);
            return outcome;
        }
        // Another entry put under the name between the check and the move
        // went instead: it goes back, and the confirmed item stays.
        FileIdentity arrived;
        if (IdentityAt(files.Get(), trashName.c_str(), arrived) && ToTrashIdentity(arrived) == plan.identity) {
            outcome.moved = true;
            return outcome;
        }
        if (RenameNoReplace(files.Get(), trashName.c_str(), folder.Get(), name.c_str()) == 0) {
            ::unlinkat(info.Get(), record.c_str(), 0);
            outcome.failure = "It was replaced just before the move; nothing was moved.";
        } else {
            outcome.failure = "It was replaced just before the move, and what took its place is now in " +
                              site.shown + ".";
        }
        return outcome;
    }
    outcome.failure = "The trash holds too many items of that name.";
    return outcome;
}
