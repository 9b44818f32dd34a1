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

#include "platform/folder_fd_posix.h"
#include "platform/pending_call.h"
#include "platform/volume_list.h"

namespace {

// Deeper than any real folder chain; only a loop of bind mounts could go on.
constexpr int kMaxChainLength = 4096;

// Which mount a file was reached through. Two folders of the same file
// system mounted twice (a bind mount) share a device but not a mount.
struct Placement {
    std::uint64_t device = 0;
    std::uint64_t mountId = 0;
    bool hasMountId = false;

    bool Holds(const struct statx& status) const
    {
        const std::uint64_t entryDevice = ::makedev(status.stx_dev_major, status.stx_dev_minor);
        if (entryDevice != device) {
            return false;
        }
        return !hasMountId || (status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id == mountId;
    }
};

constexpr unsigned kEntryFields =
    STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MNT_ID | STATX_NLINK | STATX_UID;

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

Placement PlacementOf(const struct statx& status)
{
    Placement placement;
    placement.device = ::makedev(status.stx_dev_major, status.stx_dev_minor);
    placement.hasMountId = (status.stx_mask & STATX_MNT_ID) != 0;
    placement.mountId = status.stx_mnt_id;
    return placement;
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

struct OpenedLocation {
    FileDescriptor fd;
    CleanVerdict verdict = CleanVerdict::Missing;
    CleanHold hold = CleanHold::None;
};

// Whether this user may add and remove names in the open folder, as the
// kernel would decide it for this process (its effective ids and groups).
bool MayWriteFolder(int fd)
{
    return ::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) == 0 || (errno != EACCES && errno != EPERM);
}

// The location's own path may pass through links: it is judged by the folder
// it really opens, and everything after works on that descriptor.
OpenedLocation OpenAndJudge(const std::string& path, const CleanRules& rules, const GuardPlaces& places)
{
    OpenedLocation opened;
    if (path.empty()) {
        return opened;
    }
    FolderOpenResult result{};
    opened.fd = OpenFolderPath(path, result);
    if (!opened.fd.IsOpen()) {
        opened.verdict = result == FolderOpenResult::Missing || result == FolderOpenResult::NotAFolder
                             ? CleanVerdict::Missing
                             : CleanVerdict::Unreadable;
        return opened;
    }
    opened.verdict = JudgePlace(ChainOfFolder(opened.fd.Get()), rules.insideHome, ResolveGuard(places, rules));
    if (opened.verdict == CleanVerdict::Allowed && !MayWriteFolder(opened.fd.Get())) {
        opened.hold = CleanHold::NeedsAdministrator;
    }
    return opened;
}

bool Contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The mount points below a walked folder whose file system may not answer
// (a network share, a FUSE mount whose daemon stopped), by path: the walk
// never looks at them, since even a stat of one may wait for ever.
struct SilentMounts {
    std::string top;  // the walked folder's path, as the system has it now
    std::vector<std::string> points;
};

SilentMounts SilentMountsBelow(int fd)
{
    SilentMounts silent;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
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

// One walk below an opened, judged folder. Measuring and emptying share it,
// so they agree on what is inside: links are never entered, nothing on
// another mount is entered, and a folder is entered only if it is still the
// folder that was listed.
class FolderWalk {
public:
    FolderWalk(bool removing, const CleanRules& rules, CleanTally& tally, const SilentMounts& silent,
               std::string path, CleanProgress* progress = nullptr)
        : removing_(removing), rules_(rules), tally_(tally), silent_(silent), path_(std::move(path)),
          progress_(progress)
    {
    }

    // Gives true when everything inside `fd` is gone.
    bool Walk(int fd, const Placement& placement, bool top)
    {
        // Names first, then the work: the listing's buffer is not held while
        // deeper folders are walked.
        std::vector<std::string> names;
        const bool listed = ForEachFolderEntry(fd, [&](const char* name, EntryType, std::uint64_t) {
            if (!top || (!Contains(rules_.keptEntries, name) && rules_.lockFile != name)) {
                names.emplace_back(name);
            }
            return true;
        });
        if (top) {
            tally_.complete = listed;
        }
        const Removal removal = removing_ ? Removal{} : RemovalIn(fd);
        bool allGone = listed;
        for (const std::string& name : names) {
            if (StopAsked()) {
                return false;
            }
            allGone = Visit(fd, name, placement, top, removal) && allGone;
        }
        return allGone;
    }

private:
    // Asked before each entry: what is not reached yet stays in place.
    bool StopAsked()
    {
        if (progress_ != nullptr && progress_->cancel.load()) {
            tally_.cancelled = true;
            tally_.complete = false;
        }
        return tally_.cancelled;
    }

    // What the kernel would let this user remove from one folder: nothing
    // unless the folder may be written, and in a sticky folder (/var/crash)
    // only what the user owns, unless the folder is the user's.
    struct Removal {
        bool writable = true;
        bool ownersOnly = false;

        bool Allows(const struct statx& status) const
        {
            return writable && (!ownersOnly || status.stx_uid == ::geteuid());
        }
    };

    static Removal RemovalIn(int fd)
    {
        Removal removal;
        removal.writable = MayWriteFolder(fd);
        struct stat folder {};
        removal.ownersOnly = ::geteuid() != 0 && ::fstat(fd, &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
                             folder.st_uid != ::geteuid();
        return removal;
    }

    // Removing a name frees the file's bytes only when it is the last one.
    static std::uint64_t FreedBytes(const struct statx& status)
    {
        return S_ISREG(status.stx_mode) && status.stx_nlink <= 1 ? status.stx_size : 0;
    }

    // Paths are kept only while there is a silent mount to recognise.
    bool Tracking() const { return !silent_.points.empty(); }

    bool IsSilentMount(const std::string& name) const
    {
        if (!Tracking()) {
            return false;
        }
        const std::string path = (path_ == "/" ? path_ : path_ + "/") + name;
        return std::find(silent_.points.begin(), silent_.points.end(), path) != silent_.points.end();
    }

    // Gives true when the entry is gone.
    bool Visit(int fd, const std::string& name, const Placement& placement, bool top, const Removal& removal)
    {
        if (IsSilentMount(name)) {
            if (removing_) {
                ++tally_.keptElsewhereEntries;  // its size cannot be asked
            }
            return false;
        }
        struct statx status {};
        if (!StatEntry(fd, name.c_str(), status)) {
            if (errno == ENOENT) {
                return true;
            }
            Refused(0);
            return false;
        }
        const bool folder = S_ISDIR(status.stx_mode);
        const std::uint64_t bytes = FreedBytes(status);
        if (!placement.Holds(status)) {
            if (removing_) {
                ++tally_.keptElsewhereEntries;
                tally_.keptElsewhereBytes += folder ? MeasureElsewhere(fd, name, status) : bytes;
            }
            return false;
        }
        if (folder) {
            const bool emptied = WalkInto(fd, name, status, placement);
            if (!removing_ || !emptied || (top && Contains(rules_.keptFolders, name.c_str()))) {
                return false;
            }
            return Remove(fd, name, AT_REMOVEDIR, 0);
        }
        if (!removing_) {
            (removal.Allows(status) ? tally_.bytes : tally_.keptRefusedBytes) += bytes;
            return false;
        }
        return Remove(fd, name, 0, bytes);
    }

    bool WalkInto(int fd, const std::string& name, const struct statx& status, const Placement& placement)
    {
        // Each level holds a descriptor and a stack frame: a folder deeper
        // than any real cache is kept rather than risk either running out.
        if (depth_ >= kMaxDepth) {
            Refused(0);
            return false;
        }
        RunCleanProbe(name);
        const FileIdentity expected{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
        FolderOpenResult result{};
        const FileDescriptor child = OpenFolderAt(fd, name.c_str(), &expected, result);
        if (!child.IsOpen()) {
            if (result == FolderOpenResult::Missing) {
                return true;
            }
            // Unreadable, or something else stands there now (a link put in
            // the folder's place is left for the next emptying).
            Refused(0);
            return false;
        }
        const std::size_t pathLength = path_.size();
        if (Tracking()) {
            path_ += (path_ == "/" ? "" : "/") + name;
        }
        ++depth_;
        const bool emptied = Walk(child.Get(), placement, false);
        --depth_;
        path_.resize(pathLength);
        return emptied;
    }

    bool Remove(int fd, const std::string& name, int flags, std::uint64_t bytes)
    {
        if (::unlinkat(fd, name.c_str(), flags) == 0) {
            tally_.bytes += bytes;
            if (progress_ != nullptr) {
                progress_->entriesRemoved.fetch_add(1);
                progress_->bytesFreed.fetch_add(bytes);
            }
            return true;
        }
        if (errno == ENOENT) {
            return true;
        }
        Refused(bytes);
        return false;
    }

    void Refused(std::uint64_t bytes)
    {
        if (removing_) {
            ++tally_.keptRefusedEntries;
            tally_.keptRefusedBytes += bytes;
        }
    }

    // What lies behind a mount point, for the figure of what was kept; it is
    // read, never changed, and its own mounts are not entered either.
    std::uint64_t MeasureElsewhere(int fd, const std::string& name, const struct statx& status) const
    {
        const FileIdentity expected{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
        FolderOpenResult result{};
        const FileDescriptor child = OpenFolderAt(fd, name.c_str(), &expected, result);
        if (!child.IsOpen()) {
            return 0;
        }
        const CleanRules none;
        CleanTally tally;
        const std::string path = Tracking() ? (path_ == "/" ? path_ : path_ + "/") + name : std::string();
        FolderWalk(false, none, tally, silent_, path).Walk(child.Get(), PlacementOf(status), false);
        return tally.bytes + tally.keptRefusedBytes;
    }

    static constexpr int kMaxDepth = 1000;

    bool removing_;
    const CleanRules& rules_;
    CleanTally& tally_;
    const SilentMounts& silent_;
    std::string path_;  // of the folder being walked, while Tracking()
    CleanProgress* progress_;
    int depth_ = 0;
};

// Takes the location's lock file as its owner does (a write lock on the
// whole file), so the owner and the emptying never work there at once. The
// lock goes with the descriptor.
FileDescriptor TakeLock(int folderFd, const std::string& name, CleanHold& hold, CleanVerdict& verdict)
{
    FileDescriptor lock(::openat(folderFd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0640));
    if (!lock.IsOpen()) {
        if (errno == EACCES || errno == EPERM) {
            hold = CleanHold::NeedsAdministrator;
        } else {
            verdict = CleanVerdict::Unreadable;
        }
        return lock;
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
        return FileDescriptor();
    }
    return lock;
}

} // namespace

CleanTally WalkCleanFolder(bool removing, const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                           CleanProgress* progress)
{
    CleanTally tally;
    const OpenedLocation location = OpenAndJudge(path, rules, guard);
    tally.verdict = location.verdict;
    tally.hold = location.hold;
    if (tally.verdict != CleanVerdict::Allowed || (removing && tally.hold != CleanHold::None)) {
        return tally;
    }
    struct statx status {};
    if (!StatOpen(location.fd.Get(), status)) {
        tally.verdict = CleanVerdict::Unreadable;
        return tally;
    }
    FileDescriptor lock;
    if (removing && !rules.lockFile.empty()) {
        lock = TakeLock(location.fd.Get(), rules.lockFile, tally.hold, tally.verdict);
        if (!lock.IsOpen()) {
            return tally;
        }
    }
    const SilentMounts silent = SilentMountsBelow(location.fd.Get());
    FolderWalk(removing, rules, tally, silent, silent.top, progress)
        .Walk(location.fd.Get(), PlacementOf(status), true);
    // Only an administrator could free anything there (root's crash reports
    // in a folder everyone may write but nobody may clear for another).
    if (!removing && tally.bytes == 0 && tally.keptRefusedBytes > 0) {
        tally.hold = CleanHold::NeedsAdministrator;
    }
    return tally;
}

CleanVerdict JudgeCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard)
{
    return OpenAndJudge(path, rules, guard).verdict;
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
