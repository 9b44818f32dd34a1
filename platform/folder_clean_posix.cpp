#include "platform/folder_clean.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/clean_walk.h"
#include "platform/folder_fd_posix.h"
#include "platform/pending_call.h"
#include "platform/volume_list.h"

namespace {

// The unit stx_blocks counts in, whatever the file system's own block.
constexpr std::uint64_t kStatBlockBytes = 512;

// Deeper than any real folder chain; only a loop of bind mounts could go on.
constexpr int kMaxChainLength = 4096;

constexpr unsigned kEntryFields =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID | STATX_NLINK | STATX_UID;

// The entry itself, never what a link points to, and never an automount
// triggered just by looking.
bool StatEntry(int folderFd, const char* name, struct statx& status)
{
    return ::statx(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kEntryFields, &status) == 0;
}

bool StatOpen(int fd, struct statx& status)
{
    return ::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, kEntryFields, &status) == 0;
}

std::string KeyOf(const FileIdentity& identity)
{
    return std::to_string(identity.device) + ":" + std::to_string(identity.inode);
}

bool SameIdentity(int fd, FileIdentity& identity)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    identity = IdentityOf(status);
    return true;
}

// The top of a mount: the kernel says so where it can; elsewhere a change of
// device on the way up gives it away (a bind mount of the same file system
// then goes unseen, and is still never crossed by the walks).
bool IsMountTop(int fd, const FileIdentity& self, const FileIdentity& above)
{
    struct statx status {};
    if (StatOpen(fd, status) && (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    return self.device != above.device || self == above;
}

// The folder, then each folder above it, found by going up ".." from the open
// descriptor: where the folder really is now, whatever path reached it.
PlaceChain ChainOfFolder(int fd)
{
    PlaceChain chain;
    FileIdentity current;
    if (!SameIdentity(fd, current)) {
        return chain;
    }
    chain.keys.push_back(KeyOf(current));
    struct stat own {};
    chain.ownedByUser = ::fstat(fd, &own) == 0 && own.st_uid == ::geteuid();
    FileDescriptor held;
    int at = fd;
    for (int length = 0; length < kMaxChainLength; ++length) {
        FileDescriptor parent(::openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
        FileIdentity above;
        if (!parent.IsOpen() || !SameIdentity(parent.Get(), above)) {
            return {};  // a place that cannot be told is judged as none
        }
        if (length == 0) {
            chain.fileSystemRoot = IsMountTop(fd, current, above);
        }
        if (above == current) {
            return chain;  // the root is its own parent
        }
        chain.keys.push_back(KeyOf(above));
        current = above;
        held = std::move(parent);
        at = held.Get();
    }
    return {};
}

PlaceChain ChainOfPath(const std::string& path)
{
    if (path.empty()) {
        return {};
    }
    FolderOpenResult result{};
    const FileDescriptor fd = OpenFolderPath(path, result);
    return fd.IsOpen() ? ChainOfFolder(fd.Get()) : PlaceChain{};
}

// Opens each name of `rest` below the open folder `fd` without following a
// link. Empty when a name is missing, is a link or is no folder.
std::string KeyBelow(FileDescriptor fd, FileIdentity identity, std::string_view rest)
{
    FolderOpenResult result{};
    while (fd.IsOpen() && !rest.empty()) {
        const std::size_t start = rest.find_first_not_of('/');
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(name.size());
        if (name == "." || name == "..") {
            return {};
        }
        fd = OpenFolderAt(fd.Get(), name.c_str(), nullptr, result, &identity);
    }
    return fd.IsOpen() ? KeyOf(identity) : std::string();
}

// A known place is taken as written: every folder on the way is opened
// without following a link, so a link planted at (or above) the place does
// not move it. Empty when the place is not there as a real folder.
std::string KeyOfKnownPlace(const std::string& path)
{
    if (path.empty() || path.front() != '/') {
        return {};
    }
    FolderOpenResult result{};
    FileIdentity identity;
    FileDescriptor fd = OpenFolderPath("/", result, &identity);
    return KeyBelow(std::move(fd), identity, path);
}

// An own place below the home is taken as written from the home down: the
// home may be reached through a link (/home on another disk), but a link at
// ~/.cache or on the way to the Trash is not followed.
std::string KeyOfOwnPlace(const std::string& path, const std::string& home)
{
    std::string_view base = home;
    while (base.size() > 1 && base.back() == '/') {
        base.remove_suffix(1);
    }
    if (base.empty() || base == "/" || !path.starts_with(base) || path.size() <= base.size() ||
        path[base.size()] != '/') {
        return KeyOfKnownPlace(path);
    }
    FolderOpenResult result{};
    FileIdentity identity;
    FileDescriptor fd = OpenFolderPath(std::string(base), result, &identity);
    return KeyBelow(std::move(fd), identity, std::string_view(path).substr(base.size()));
}

// How long a judgement waits for a protected folder that lies on a mount
// which may never answer.
constexpr auto kGuardPlaceAnswerTime = std::chrono::seconds(1);

// Whether `path` lies on a mount that the kernel cannot answer for by itself
// (a network share, a FUSE mount), as the mount table tells without touching
// it: the deepest mount point that holds the path decides.
bool OnMountThatMayNotAnswer(const std::string& path, const std::vector<MountEntry>& mounts)
{
    const MountEntry* holder = nullptr;
    for (const MountEntry& mount : mounts) {
        const std::string& point = mount.mountPoint;
        const bool holds = path == point || (path.starts_with(point) && (point == "/" || path[point.size()] == '/'));
        if (holds && (holder == nullptr || point.size() >= holder->mountPoint.size())) {
            holder = &mount;
        }
    }
    return holder != nullptr && !AnswersWithoutWaiting(*holder);
}

// The chain of a protected folder. One on a mount whose server or daemon is
// gone would hold the judgement, and the window, for good: it is asked
// where nobody waits, for a moment at most, and a question still open from
// an earlier judgement is not waited on again. A folder that does not
// answer cannot be told and protects nothing by itself; nothing there is
// reached without opening that mount first, and the walks never enter one.
PlaceChain ChainOfGuardPlace(const std::string& path, const std::vector<MountEntry>& mounts)
{
    if (path.empty() || !OnMountThatMayNotAnswer(path, mounts)) {
        return ChainOfPath(path);
    }
    // Never destroyed: a question may outlive everything else.
    static auto* const mutex = new std::mutex;
    static auto* const unanswered = new std::map<std::string, PendingCall<PlaceChain>>;
    PendingCall<PlaceChain> question;
    {
        std::lock_guard lock(*mutex);
        if (const auto open = unanswered->find(path); open != unanswered->end()) {
            question = open->second;
            unanswered->erase(open);
        }
    }
    const bool askedBefore = question.Started();
    if (!askedBefore) {
        question = PendingCall<PlaceChain>([path] { return ChainOfPath(path); });
    }
    if (askedBefore ? question.Answered()
                    : question.WaitUntil(std::chrono::steady_clock::now() + kGuardPlaceAnswerTime)) {
        return question.Take();
    }
    std::lock_guard lock(*mutex);
    unanswered->emplace(path, question);
    return {};
}

ResolvedGuard ResolveGuard(const GuardPlaces& places, const CleanRules& rules)
{
    ResolvedGuard guard;
    const std::vector<MountEntry> mounts = ParseMountTable(ReadMountTableText());
    guard.home = ChainOfGuardPlace(places.home, mounts);
    for (const std::string& folder : places.userFolders) {
        guard.userFolders.push_back(ChainOfGuardPlace(folder, mounts));
    }
    for (const std::string& folder : places.forbidden) {
        guard.forbidden.push_back(ChainOfGuardPlace(folder, mounts));
    }
    for (const std::string& folder : places.system) {
        guard.system.push_back(ChainOfPath(folder));
        struct stat entry {};
        if (!folder.empty() && ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            guard.systemEntryKeys.push_back(KeyOf(IdentityOf(entry)));
        }
    }
    for (const std::string& folder : places.settings) {
        guard.settings.push_back(ChainOfGuardPlace(folder, mounts));
    }
    for (const std::string& place : rules.knownPlaces) {
        if (std::string key = KeyOfKnownPlace(place); !key.empty()) {
            guard.knownPlaceKeys.push_back(std::move(key));
        }
    }
    for (const std::string& place : rules.ownPlaces) {
        if (std::string key = KeyOfOwnPlace(place, places.home); !key.empty()) {
            guard.ownPlaceKeys.push_back(std::move(key));
        }
    }
    guard.ownPlacesInSettings = rules.ownPlacesInSettings;
    return guard;
}

// Whether this user may add and remove names in the open folder, as the
// kernel would decide it for this process (its effective ids and groups).
bool MayWriteFolder(int fd)
{
    return ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

} // namespace

// The location's own path may pass through links: it is judged by the folder
// it really opens, and everything after works on that descriptor.
clean_walk::OpenedLocation clean_walk::OpenAndJudge(const std::string& path, const CleanRules& rules,
                                                    const GuardPlaces& places)
{
    OpenedLocation opened;
    if (path.empty()) {
        return opened;
    }
    FolderOpenResult result{};
    FileDescriptor fd = OpenFolderPath(path, result);
    if (!fd.IsOpen()) {
        opened.verdict = result == FolderOpenResult::Missing || result == FolderOpenResult::NotAFolder
                             ? CleanVerdict::Missing
                             : CleanVerdict::Unreadable;
        return opened;
    }
    opened.verdict = JudgePlace(ChainOfFolder(fd.Get()), rules.insideHome, ResolveGuard(places, rules));
    if (opened.verdict == CleanVerdict::Allowed && !MayWriteFolder(fd.Get())) {
        opened.hold = CleanHold::NeedsAdministrator;
    }
    opened.folder = clean_walk::Handle(fd.Release());
    return opened;
}

namespace clean_walk {

namespace {

int Fd(const Handle& handle)
{
    return static_cast<int>(handle.Native());
}

void Fill(const struct statx& stx, EntryStatus& status)
{
    status.kind = S_ISDIR(stx.stx_mode)   ? EntryKind::Folder
                  : S_ISLNK(stx.stx_mode) ? EntryKind::Link
                  : S_ISREG(stx.stx_mode) ? EntryKind::File
                                          : EntryKind::Other;
    status.size = stx.stx_size;
    status.diskSizeKnown = (stx.stx_mask & STATX_BLOCKS) != 0;
    status.diskSize = status.diskSizeKnown ? stx.stx_blocks * kStatBlockBytes : 0;
    status.links = stx.stx_nlink;
    status.device = ::makedev(stx.stx_dev_major, stx.stx_dev_minor);
    status.fileId = stx.stx_ino;
    status.hasMountId = (stx.stx_mask & STATX_MNT_ID) != 0;
    status.mountId = stx.stx_mnt_id;
    status.owner = stx.stx_uid;
    status.native = stx.stx_mode;
}

Outcome Finished(int result)
{
    if (result == 0) {
        return Outcome::Done;
    }
    return errno == ENOENT ? Outcome::Gone : Outcome::Refused;
}

} // namespace

void Handle::Close()
{
    if (IsOpen()) {
        ::close(static_cast<int>(native_));
    }
    native_ = kClosed;
}

bool StatusOfOpen(const Handle& folder, EntryStatus& status)
{
    struct statx stx {};
    if (!StatOpen(Fd(folder), stx)) {
        return false;
    }
    Fill(stx, status);
    return true;
}

bool ListFolder(const Handle& folder, std::vector<ListedEntry>& entries)
{
    // Names only: each is looked at again just before it is handled.
    return ForEachFolderEntry(Fd(folder), [&](const char* name, EntryType, std::uint64_t) {
        entries.push_back({name, {}});
        return true;
    });
}

Outcome StatusOf(const Handle& parent, const ListedEntry& entry, EntryStatus& status)
{
    struct statx stx {};
    if (!StatEntry(Fd(parent), entry.name.c_str(), stx)) {
        return errno == ENOENT ? Outcome::Gone : Outcome::Refused;
    }
    Fill(stx, status);
    return Outcome::Done;
}

// Two folders of the same file system mounted twice (a bind mount) share a
// device but not a mount.
bool SameFileSystem(const EntryStatus& walked, const EntryStatus& entry)
{
    if (entry.device != walked.device) {
        return false;
    }
    return !walked.hasMountId || !entry.hasMountId || entry.mountId == walked.mountId;
}

Outcome OpenChildFolder(const Handle& parent, const std::string& name, const EntryStatus& expected, bool,
                        Handle& child)
{
    const FileIdentity identity{expected.device, expected.fileId};
    FolderOpenResult result{};
    FileDescriptor fd = OpenFolderAt(Fd(parent), name.c_str(), &identity, result);
    if (!fd.IsOpen()) {
        return result == FolderOpenResult::Missing ? Outcome::Gone : Outcome::Refused;
    }
    child = Handle(fd.Release());
    return Outcome::Done;
}

Outcome RemoveFolder(const Handle& parent, const std::string& name, Handle child)
{
    child.Close();
    return Finished(::unlinkat(Fd(parent), name.c_str(), AT_REMOVEDIR));
}

// Without AT_REMOVEDIR, a folder put in the entry's place is refused.
Outcome RemoveEntry(const Handle& parent, const std::string& name, const EntryStatus&)
{
    return Finished(::unlinkat(Fd(parent), name.c_str(), 0));
}

// In a sticky folder (/var/crash) only what the user owns may go, unless the
// folder is the user's.
RemovalRights RemovalIn(const Handle& folder)
{
    RemovalRights removal;
    removal.writable = MayWriteFolder(Fd(folder));
    struct stat status {};
    removal.ownersOnly = ::geteuid() != 0 && ::fstat(Fd(folder), &status) == 0 && (status.st_mode & S_ISVTX) != 0 &&
                         status.st_uid != ::geteuid();
    removal.user = ::geteuid();
    return removal;
}

SilentMounts SilentMountsBelow(const Handle& folder)
{
    SilentMounts silent;
    const std::string self = "/proc/self/fd/" + std::to_string(Fd(folder));
    std::string path(4096, '\0');
    const ssize_t length = ::readlink(self.c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path.front() != '/') {
        return silent;  // the walk then looks at every entry, as before
    }
    path.resize(static_cast<std::size_t>(length));
    const std::string prefix = path == "/" ? path : path + "/";
    for (MountEntry& mount : ParseMountTable(ReadMountTableText())) {
        if (!AnswersWithoutWaiting(mount) && mount.mountPoint.size() > prefix.size() &&
            mount.mountPoint.starts_with(prefix)) {
            silent.points.push_back(std::move(mount.mountPoint));
        }
    }
    silent.top = std::move(path);
    return silent;
}

// A write lock on the whole file, as the package manager takes it.
Handle HoldLockFile(const Handle& folder, const std::string& name, CleanHold& hold, CleanVerdict& verdict)
{
    FileDescriptor lock(
        ::openat(Fd(folder), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0640));
    if (!lock.IsOpen()) {
        if (errno == EACCES || errno == EPERM) {
            hold = CleanHold::NeedsAdministrator;
        } else {
            verdict = CleanVerdict::Unreadable;
        }
        return Handle();
    }
    struct flock request {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    if (::fcntl(lock.Get(), F_SETLK, &request) != 0) {
        if (errno == EACCES || errno == EAGAIN) {
            hold = CleanHold::LockHeld;
        } else {
            verdict = CleanVerdict::Unreadable;
        }
        return Handle();
    }
    return Handle(lock.Release());
}

} // namespace clean_walk

CleanVerdict JudgeCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard)
{
    return clean_walk::OpenAndJudge(path, rules, guard).verdict;
}

CleanVerdict JudgeRemovableItem(const std::string& path, const GuardPlaces& guard)
{
    std::string_view text = path;
    while (text.size() > 1 && text.back() == '/') {
        text.remove_suffix(1);
    }
    const std::size_t slash = text.rfind('/');
    if (text.empty() || text == "/") {
        return CleanVerdict::Protected;
    }
    if (slash == std::string_view::npos) {
        return CleanVerdict::Missing;  // only absolute paths name an item here
    }
    const std::string name(text.substr(slash + 1));
    if (name == "." || name == "..") {
        return CleanVerdict::Missing;
    }
    FolderOpenResult result{};
    const FileDescriptor parent = OpenFolderPath(slash == 0 ? "/" : std::string(text.substr(0, slash)), result);
    if (!parent.IsOpen()) {
        return result == FolderOpenResult::Missing || result == FolderOpenResult::NotAFolder
                   ? CleanVerdict::Missing
                   : CleanVerdict::Unreadable;
    }
    return JudgeRemovableEntry(parent.Get(), name.c_str(), guard);
}

CleanVerdict JudgeRemovableEntry(int parentFd, const char* name, const GuardPlaces& guard)
{
    struct statx status {};
    if (!StatEntry(parentFd, name, status)) {
        return errno == ENOENT ? CleanVerdict::Missing : CleanVerdict::Unreadable;
    }
    const FileIdentity identity{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
    PlaceChain chain;
    if (S_ISDIR(status.stx_mode)) {
        // A folder is judged from inside, so a mount top is seen as one.
        FolderOpenResult result{};
        const FileDescriptor folder = OpenFolderAt(parentFd, name, &identity, result);
        if (!folder.IsOpen()) {
            return result == FolderOpenResult::Missing ? CleanVerdict::Missing : CleanVerdict::Unreadable;
        }
        chain = ChainOfFolder(folder.Get());
    } else {
        chain = ChainOfFolder(parentFd);
        if (chain.Known()) {
            chain.keys.insert(chain.keys.begin(), KeyOf(identity));
            chain.fileSystemRoot = false;
        }
    }
    const ResolvedGuard resolved = ResolveGuard(guard, CleanRules{});
    return IsProtectedPlace(chain, resolved) || IsSystemPlace(chain, resolved) ? CleanVerdict::Protected
                                                                              : CleanVerdict::Allowed;
}
