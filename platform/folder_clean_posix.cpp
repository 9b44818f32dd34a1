#include "platform/folder_clean.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/folder_fd_posix.h"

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

constexpr unsigned kEntryFields = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MNT_ID;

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
    std::string_view rest = path;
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

ResolvedGuard ResolveGuard(const GuardPlaces& places, const CleanRules& rules)
{
    ResolvedGuard guard;
    guard.home = ChainOfPath(places.home);
    for (const std::string& folder : places.userFolders) {
        guard.userFolders.push_back(ChainOfPath(folder));
    }
    for (const std::string& folder : places.forbidden) {
        guard.forbidden.push_back(ChainOfPath(folder));
    }
    for (const std::string& folder : places.system) {
        guard.system.push_back(ChainOfPath(folder));
        struct stat entry {};
        if (!folder.empty() && ::lstat(folder.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            guard.systemEntryKeys.push_back(KeyOf(IdentityOf(entry)));
        }
    }
    for (const std::string& place : rules.knownPlaces) {
        if (std::string key = KeyOfKnownPlace(place); !key.empty()) {
            guard.knownPlaceKeys.push_back(std::move(key));
        }
    }
    return guard;
}

struct OpenedLocation {
    FileDescriptor fd;
    CleanVerdict verdict = CleanVerdict::Missing;
};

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
    return opened;
}

bool Contains(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// One walk below an opened, judged folder. Measuring and emptying share it,
// so they agree on what is inside: links are never entered, nothing on
// another mount is entered, and a folder is entered only if it is still the
// folder that was listed.
class FolderWalk {
public:
    FolderWalk(bool removing, const CleanRules& rules, CleanTally& tally)
        : removing_(removing), rules_(rules), tally_(tally)
    {
    }

    // Gives true when everything inside `fd` is gone.
    bool Walk(int fd, const Placement& placement, bool top)
    {
        // Names first, then the work: the listing's buffer is not held while
        // deeper folders are walked.
        std::vector<std::string> names;
        const bool listed = ForEachFolderEntry(fd, [&](const char* name, EntryType, std::uint64_t) {
            if (!top || !Contains(rules_.keptEntries, name)) {
                names.emplace_back(name);
            }
            return true;
        });
        if (top) {
            tally_.complete = listed;
        }
        bool allGone = listed;
        for (const std::string& name : names) {
            allGone = Visit(fd, name, placement, top) && allGone;
        }
        return allGone;
    }

private:
    // Gives true when the entry is gone.
    bool Visit(int fd, const std::string& name, const Placement& placement, bool top)
    {
        struct statx status {};
        if (!StatEntry(fd, name.c_str(), status)) {
            if (errno == ENOENT) {
                return true;
            }
            Refused(0);
            return false;
        }
        const bool folder = S_ISDIR(status.stx_mode);
        const std::uint64_t bytes = S_ISREG(status.stx_mode) ? status.stx_size : 0;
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
            tally_.bytes += bytes;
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
        ++depth_;
        const bool emptied = Walk(child.Get(), placement, false);
        --depth_;
        return emptied;
    }

    bool Remove(int fd, const std::string& name, int flags, std::uint64_t bytes)
    {
        if (::unlinkat(fd, name.c_str(), flags) == 0) {
            tally_.bytes += bytes;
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
    static std::uint64_t MeasureElsewhere(int fd, const std::string& name, const struct statx& status)
    {
        const FileIdentity expected{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
        FolderOpenResult result{};
        const FileDescriptor child = OpenFolderAt(fd, name.c_str(), &expected, result);
        if (!child.IsOpen()) {
            return 0;
        }
        const CleanRules none;
        CleanTally tally;
        FolderWalk(false, none, tally).Walk(child.Get(), PlacementOf(status), false);
        return tally.bytes;
    }

    static constexpr int kMaxDepth = 1000;

    bool removing_;
    const CleanRules& rules_;
    CleanTally& tally_;
    int depth_ = 0;
};

} // namespace

CleanTally WalkCleanFolder(bool removing, const std::string& path, const CleanRules& rules, const GuardPlaces& guard)
{
    CleanTally tally;
    const OpenedLocation location = OpenAndJudge(path, rules, guard);
    tally.verdict = location.verdict;
    if (tally.verdict != CleanVerdict::Allowed) {
        return tally;
    }
    struct statx status {};
    if (!StatOpen(location.fd.Get(), status)) {
        tally.verdict = CleanVerdict::Unreadable;
        return tally;
    }
    FolderWalk(removing, rules, tally).Walk(location.fd.Get(), PlacementOf(status), true);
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
