#include "platform/dir_reader.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <algorithm>
#include <utility>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/folder_fd_posix.h"
#include "platform/volume_list.h"

// Each folder of the walk is opened relative to its parent's descriptor, so
// the parent's descriptor is kept open until all its subfolders have been
// opened. Within a budget: past it, a folder's descriptor is closed after
// its listing, and its subfolders are reached again from the nearest folder
// above that still holds one, name by name, each step checked against the
// identity its own listing saw. At most kMaxHeldDescriptors folders hold a
// descriptor at a time (the roots of running scans apart); on top of that,
// each listing thread has at most three open while it works (the folder
// being listed, and two while climbing down to it). With the walk and its
// helpers that is under 256 + 1 + 3 x the walk's listing threads.
// A lock of one byte: tens of thousands of folders may wait at once, and
// each holds it only around one openat.
class FolderLock {
public:
    void lock()
    {
        while (taken_.test_and_set(std::memory_order_acquire)) {
            std::this_thread::yield();
        }
    }
    void unlock() { taken_.clear(std::memory_order_release); }

private:
    std::atomic_flag taken_;
};

struct ScanFolder {
    ScanFolderRef parent;  // null for the root, which holds its descriptor to the end
    std::string name;      // as listed in the parent; empty for the root
    FileIdentity identity;
    std::atomic<std::uint32_t> unopenedSubfolders{0};
    FileDescriptor fd;          // guarded by `lock`, except where Reach says why not
    FolderLock lock;
    bool heldInBudget = false;  // guarded by `lock`: `fd` counts towards kMaxHeldDescriptors

    ~ScanFolder();
};

// The names of the mount points in each folder of the scanned mount that
// holds any, by the folder's device and number.
struct MountPointsMet {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::string>> byFolder;
};

namespace {

constexpr int kMaxHeldDescriptors = 256;
std::atomic<int> heldBudget{kMaxHeldDescriptors};
std::atomic<int> heldDescriptors{0};

constexpr unsigned kStatusWanted =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME | STATX_MNT_ID;

// The unit st_blocks counts in, whatever the file system's own block.
constexpr std::uint64_t kStatBlockBytes = 512;

std::uint64_t DeviceOf(const struct statx& status)
{
    return static_cast<std::uint64_t>(::makedev(status.stx_dev_major, status.stx_dev_minor));
}

// The walk stays on the root's own mount: another file system is another
// device, and a folder bound in from elsewhere is another mount of the same
// one. Kernels too old to name mounts leave only the device to go by.
bool OnScannedMount(const struct statx& status, const VolumeIdentity& volume)
{
    if (DeviceOf(status) != volume.device) {
        return false;
    }
    return !volume.hasMountId || (status.stx_mask & STATX_MNT_ID) == 0 || status.stx_mnt_id == volume.mountId;
}

// A link is never followed for counting: the bytes it leads to are counted
// where they lie, or not at all when they lie elsewhere. One that leads to a
// folder is shown as a folder with nothing in it; one that leads anywhere
// else (a file, a device, nowhere, round in a loop) counts nothing.
void DescribeLink(int dirFd, const char* name, DirEntry& entry)
{
    entry.isLink = true;
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) != 0) {
        entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Other;
        return;
    }
    entry.kind = S_ISDIR(target.st_mode) ? EntryKind::Directory : EntryKind::Other;
}

// What the walk needs of a regular file's status, from either status call.
struct FileStatus {
    std::uint64_t size = 0;
    std::uint64_t blocks = 0;     // of kStatBlockBytes
    std::uint64_t blockSize = 0;  // the file system's preferred unit
    std::uint64_t names = 0;
    std::uint64_t inode = 0;
    std::int64_t modified = 0;
};

void DescribeFile(const FileStatus& status, DirEntry& entry)
{
    entry.kind = EntryKind::RegularFile;
    entry.size = status.size;
    entry.diskSize = status.blocks * kStatBlockBytes;
    entry.sparse = LooksSparse(status.size, entry.diskSize, status.blockSize);
    entry.modified = status.modified;
    if (status.names > 1) {
        entry.hasOtherNames = true;
        entry.fileId = status.inode;
    }
}

// Fills kind, size and the rest from the entry's own status. A file with
// more than one name is marked with its number, so the walk can count it at
// the first name it meets and at no other.
void Describe(int dirFd, const char* name, unsigned char type, std::uint64_t inode, const VolumeIdentity& volume,
              DirEntry& entry)
{
    // Nothing else can lie below the root, and the folder will be checked
    // when it is opened, so its own status tells nothing new.
    if (type == DT_DIR && volume.foldersFromListing) {
        entry.kind = EntryKind::Directory;
        entry.enterable = true;
        entry.fileId = inode;
        return;
    }
    if (type == DT_LNK) {
        DescribeLink(dirFd, name, entry);
        return;
    }
    if (type != DT_DIR && type != DT_REG && type != DT_UNKNOWN) {
        entry.kind = EntryKind::Other;
        return;
    }
    // Files, nearly every entry, take the plain status call, measured the
    // cheaper of the two; folders need statx for their mount.
    if (type == DT_REG) {
        struct stat file {};
        if (::fstatat(dirFd, name, &file, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
            return;
        }
        if (S_ISREG(file.st_mode)) {
            DescribeFile({static_cast<std::uint64_t>(file.st_size), static_cast<std::uint64_t>(file.st_blocks),
                          static_cast<std::uint64_t>(file.st_blksize), file.st_nlink, file.st_ino, file.st_mtime},
                         entry);
            return;
        }
    }
    struct statx own {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatusWanted, &own) != 0) {
        entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
        return;
    }
    if (S_ISLNK(own.stx_mode)) {
        DescribeLink(dirFd, name, entry);
    } else if (S_ISDIR(own.stx_mode)) {
        entry.kind = EntryKind::Directory;
        entry.enterable = OnScannedMount(own, volume);
        entry.fileId = own.stx_ino;
    } else if (S_ISREG(own.stx_mode)) {
        DescribeFile({own.stx_size, own.stx_blocks, own.stx_blksize, own.stx_nlink, own.stx_ino, own.stx_mtime.tv_sec},
                     entry);
    } else {
        entry.kind = EntryKind::Other;
    }
}

ListingOutcome OutcomeOf(FolderOpenResult result)
{
    switch (result) {
    case FolderOpenResult::Opened:
        return ListingOutcome::Complete;
    case FolderOpenResult::PermissionDenied:
        return ListingOutcome::PermissionDenied;
    case FolderOpenResult::Missing:
    case FolderOpenResult::NotAFolder:
    case FolderOpenResult::Replaced:
        return ListingOutcome::Replaced;
    case FolderOpenResult::Failed:
        break;
    }
    return ListingOutcome::OpenFailed;
}

// A listing is gathered in buffers its thread keeps and handed over in
// allocations of exactly its size: growing a fresh pair step by step for
// every folder cost more. Past this many entries the buffers are let go of,
// so that one huge folder does not stay in memory.
constexpr std::size_t kKeptScratchEntries = 4096;

// The names of the mount points in `folder`, or null when it holds none.
const std::vector<std::string>* MountPointsIn(const VolumeIdentity& volume, const FileIdentity* folder)
{
    if (volume.mountPoints == nullptr || folder == nullptr) {
        return nullptr;
    }
    const auto found = volume.mountPoints->byFolder.find({folder->device, folder->inode});
    return found != volume.mountPoints->byFolder.end() ? &found->second : nullptr;
}

// A mount point is shown as what the walk makes of any other mount: a
// folder it does not go into. Its status is never asked: on a mount whose
// server has stopped answering, that call would never return.
bool DescribeMountPoint(const std::vector<std::string>* mountPoints, const char* name, EntryType type,
                        DirEntry& entry)
{
    if (mountPoints == nullptr || std::find(mountPoints->begin(), mountPoints->end(), name) == mountPoints->end()) {
        return false;
    }
    entry.kind = type == DT_DIR || type == DT_UNKNOWN ? EntryKind::Directory : EntryKind::Other;
    entry.enterable = false;
    return true;
}

// One status call per folder, on the descriptor already open: the listing
// does not give a folder's own time.
std::int64_t FolderTime(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::int64_t>(status.st_mtime) : 0;
}

DirListing ListOpenFolder(int fd, const VolumeIdentity& volume, const std::atomic<bool>& stop,
                          const FileIdentity* folder, std::uint64_t* selfInode = nullptr)
{
    const std::vector<std::string>* mountPoints = MountPointsIn(volume, folder);
    thread_local DirListing scratch;
    scratch.outcome = ListingOutcome::Complete;
    scratch.names.clear();
    scratch.entries.clear();
    const bool complete = ForEachFolderEntry(
        fd,
        [&](const char* name, EntryType type, std::uint64_t inode) {
            if (stop.load(std::memory_order_relaxed)) {
                scratch.outcome = ListingOutcome::Stopped;
                return false;
            }
            DirEntry entry;
            entry.nameOffset = static_cast<std::uint32_t>(scratch.names.size());
            entry.nameLength = static_cast<std::uint16_t>(std::strlen(name));
            scratch.names.append(name, entry.nameLength);
            if (!DescribeMountPoint(mountPoints, name, type, entry)) {
                Describe(fd, name, type, inode, volume, entry);
            }
            scratch.entries.push_back(entry);
            return true;
        },
        selfInode, volume.listingEndMarked);
    DirListing listing;
    listing.outcome = complete ? scratch.outcome : ListingOutcome::ReadFailed;
    listing.modified = FolderTime(fd);
    listing.names = scratch.names;
    listing.entries.assign(scratch.entries.begin(), scratch.entries.end());
    if (scratch.entries.capacity() > kKeptScratchEntries) {
        scratch = DirListing();
    }
    return listing;
}

FileDescriptor OpenChild(int parentFd, const ScanFolder& child, FolderOpenResult& result)
{
    return OpenFolderAt(parentFd, child.name.c_str(), &child.identity, result);
}

// Opens the folder to be listed. Where the volume allows, no mount is
// crossed and which folder it is stays to be checked (`unchecked`) from
// its listing, which saves asking for its status.
FileDescriptor OpenTarget(int parentFd, const ScanFolder& target, const VolumeIdentity& volume,
                          FolderOpenResult& result, bool& unchecked)
{
    if (volume.listedNumbersTrue) {
        BeneathOpen how = BeneathOpen::Unsupported;
        FileDescriptor fd = OpenFolderBeneath(parentFd, target.name.c_str(), result, how);
        if (how != BeneathOpen::Unsupported) {
            unchecked = how == BeneathOpen::Opened;
            return fd;
        }
    }
    return OpenChild(parentFd, target, result);
}

// Opens `target` (never the root) through the nearest folder above it that
// holds a descriptor, checking every folder on the way down.
FileDescriptor Reach(ScanFolder& target, const VolumeIdentity& volume, FolderOpenResult& result, bool& unchecked)
{
    std::vector<ScanFolder*> below{&target};
    // The next folder down from `parentFd`: the target itself, or one of
    // the folders on the way, which are always checked.
    const auto openNext = [&](int parentFd) {
        return below.size() == 1 ? OpenTarget(parentFd, target, volume, result, unchecked)
                                 : OpenChild(parentFd, *below.back(), result);
    };
    // The parent's own descriptor needs no lock: it is set before its
    // subfolders are queued and let go of only once every one of them has
    // been tried, which this one has not. Siblings opened at once would
    // otherwise queue on the parent's lock.
    if (target.parent->fd.IsOpen()) {
        return openNext(target.parent->fd.Get());
    }
    below.push_back(target.parent.get());  // and for the same reason it will not come to hold one
    FileDescriptor at;
    for (;;) {
        ScanFolder& up = *below.back()->parent;  // the root holds one, so this ends there at the latest
        std::lock_guard lock(up.lock);
        if (up.fd.IsOpen()) {
            at = openNext(up.fd.Get());
            break;
        }
        below.push_back(&up);
    }
    below.pop_back();
    while (at.IsOpen() && !below.empty()) {
        at = openNext(at.Get());
        below.pop_back();
    }
    return at;
}

// Whether the folder opened unchecked is the one its parent's listing saw:
// by the number it lists for itself, or where that does not match (or it
// lists none), by its status.
bool IsExpectedFolder(int fd, const ScanFolder& folder, std::uint64_t listedSelf)
{
    if (listedSelf == folder.identity.inode) {
        return true;
    }
    struct stat status {};
    return ::fstat(fd, &status) == 0 && IdentityOf(status) == folder.identity;
}

// The path of an open folder as the system names it now, without links;
// empty where it cannot tell.
std::string FolderPathOf(int fd)
{
    std::string path(4096, '\0');
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size() || path[0] != '/') {
        return {};
    }
    path.resize(static_cast<std::size_t>(length));
    return path;
}

// The mounts lying on the scanned mount below the root are the mount points
// its listings can lead to (mounts on those lie beyond them). Each is found
// by the folder that holds it, whose status is asked: that folder lies on
// the scanned file system, the mount point itself maybe on one that does
// not answer.
std::shared_ptr<const MountPointsMet> FindMountPointsMet(int rootFd, const VolumeIdentity& volume)
{
    if (!volume.hasMountId || volume.foldersFromListing) {
        return nullptr;
    }
    const std::string rootPath = FolderPathOf(rootFd);
    if (rootPath.empty()) {
        return nullptr;
    }
    auto met = std::make_shared<MountPointsMet>();
    for (const MountEntry& mount : ParseMountTable(ReadMountTableText())) {
        const std::string& point = mount.mountPoint;
        const bool below = rootPath == "/" ? point.size() > 1
                                           : point.size() > rootPath.size() + 1 &&
                                                 point.compare(0, rootPath.size(), rootPath) == 0 &&
                                                 point[rootPath.size()] == '/';
        if (mount.parentMountId != volume.mountId || mount.mountId == volume.mountId || !below) {
            continue;
        }
        const std::size_t slash = point.rfind('/');
        const std::string holder = slash == 0 ? std::string("/") : point.substr(0, slash);
        struct stat status {};
        if (::stat(holder.c_str(), &status) != 0) {
            continue;
        }
        met->byFolder[{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}]
            .push_back(point.substr(slash + 1));
    }
    if (met->byFolder.empty()) {
        return nullptr;
    }
    return met;
}

// Which of the walk's shortcuts the root's volume allows: ext4 marks the
// end of its listings; its listings, XFS's and tmpfs's give folders' true
// numbers; and a mount table with no mount below the root leaves nothing a
// listed folder could lead into.
void ChooseShortcuts(int rootFd, VolumeIdentity& volume)
{
    struct statfs figures {};
    if (::fstatfs(rootFd, &figures) != 0) {
        return;
    }
    const auto type = static_cast<unsigned long>(figures.f_type);
    volume.listingEndMarked = type == EXT4_SUPER_MAGIC;
    if (type != EXT4_SUPER_MAGIC && type != XFS_SUPER_MAGIC && type != TMPFS_MAGIC) {
        return;
    }
    FolderOpenResult result = FolderOpenResult::Failed;
    BeneathOpen how = BeneathOpen::Unsupported;
    const FileDescriptor probe = OpenFolderBeneath(rootFd, ".", result, how);
    if (how != BeneathOpen::Opened) {
        return;
    }
    volume.listedNumbersTrue = true;

    const std::string rootPath = FolderPathOf(rootFd);
    if (rootPath.empty()) {
        return;
    }
    const std::string text = ReadMountTableText();
    volume.foldersFromListing = !text.empty() && !AnyMountBelow(text, rootPath);
}

// One of `folder`'s subfolders has been opened (or tried): once all have,
// its descriptor is no longer needed.
void SubfolderTried(ScanFolder& folder)
{
    if (folder.parent == nullptr) {
        return;
    }
    if (folder.unopenedSubfolders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(folder.lock);
        if (folder.heldInBudget) {
            folder.fd.Reset();
            folder.heldInBudget = false;
            heldDescriptors.fetch_sub(1);
        }
    }
}

void HoldForSubfolders(ScanFolder& folder, FileDescriptor fd, std::uint32_t subfolders)
{
    if (subfolders == 0) {
        return;
    }
    folder.unopenedSubfolders.store(subfolders, std::memory_order_release);
    if (heldDescriptors.fetch_add(1) >= heldBudget.load(std::memory_order_relaxed)) {
        heldDescriptors.fetch_sub(1);
        return;  // over budget: the subfolders climb down from further up
    }
    std::lock_guard lock(folder.lock);
    folder.fd = std::move(fd);
    folder.heldInBudget = true;
}

} // namespace

ScanFolder::~ScanFolder()
{
    if (heldInBudget) {
        heldDescriptors.fetch_sub(1);
    }
    // The folders above are let go of one by one instead of by recursion,
    // since the chain is as long as the tree is deep: a folder freed while
    // this thread is already freeing one hands its parent to that loop.
    thread_local std::vector<ScanFolderRef>* freeing = nullptr;
    if (freeing != nullptr) {
        freeing->push_back(std::move(parent));
        return;
    }
    std::vector<ScanFolderRef> pending;
    pending.push_back(std::move(parent));
    freeing = &pending;
    while (!pending.empty()) {
        ScanFolderRef next = std::move(pending.back());
        pending.pop_back();
        next.reset();
    }
    freeing = nullptr;
}

void SetHeldFolderBudget(int folders)
{
    heldBudget = folders;
}

bool IdentifyRootVolume(const std::string& rootPath, VolumeIdentity& volume)
{
    struct stat status {};
    if (::stat(rootPath.c_str(), &status) != 0) {
        if (errno != ENAMETOOLONG) {
            return false;
        }
        // Too long to name in one call: opened one name at a time instead.
        FolderOpenResult result = FolderOpenResult::Failed;
        const FileDescriptor root = OpenFolderPath(rootPath, result);
        if (!root.IsOpen() || ::fstat(root.Get(), &status) != 0) {
            return false;
        }
    }
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    volume.device = static_cast<std::uint64_t>(status.st_dev);
    return true;
}

DirListing ListDirectory(const std::string& path, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    FolderOpenResult result = FolderOpenResult::Failed;
    const FileDescriptor dir = OpenFolderPath(path, result);
    if (!dir.IsOpen()) {
        DirListing listing;
        listing.outcome = result == FolderOpenResult::PermissionDenied ? ListingOutcome::PermissionDenied
                                                                        : ListingOutcome::OpenFailed;
        return listing;
    }
    return ListOpenFolder(dir.Get(), volume, stop, nullptr);
}

ScanFolderRef OpenScanRoot(const std::string& rootPath, VolumeIdentity& volume)
{
    FolderOpenResult result = FolderOpenResult::Failed;
    auto root = std::make_shared<ScanFolder>();
    root->fd = OpenFolderPath(rootPath, result, &root->identity);
    if (!root->fd.IsOpen()) {
        return nullptr;
    }
    volume.device = root->identity.device;
    struct statx status {};
    if (::statx(root->fd.Get(), "", AT_EMPTY_PATH, STATX_MNT_ID, &status) == 0 &&
        (status.stx_mask & STATX_MNT_ID) != 0) {
        volume.mountId = status.stx_mnt_id;
        volume.hasMountId = true;
    }
    ChooseShortcuts(root->fd.Get(), volume);
    volume.mountPoints = FindMountPointsMet(root->fd.Get(), volume);
    return root;
}

ScanFolderRef SubfolderOf(const ScanFolderRef& parent, std::string_view name, const DirEntry& entry)
{
    auto folder = std::make_shared<ScanFolder>();
    folder->parent = parent;
    folder->name = name;
    folder->identity = {parent->identity.device, entry.fileId};
    return folder;
}

DirListing ListDirectory(ScanFolder& folder, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    if (folder.parent == nullptr) {
        return ListOpenFolder(folder.fd.Get(), volume, stop, &folder.identity);
    }
    FolderOpenResult result = FolderOpenResult::Failed;
    bool unchecked = false;
    FileDescriptor fd = Reach(folder, volume, result, unchecked);
    SubfolderTried(*folder.parent);
    if (!fd.IsOpen()) {
        DirListing listing;
        listing.outcome = OutcomeOf(result);
        return listing;
    }
    std::uint64_t listedSelf = 0;
    DirListing listing = ListOpenFolder(fd.Get(), volume, stop, &folder.identity, &listedSelf);
    if (unchecked && !IsExpectedFolder(fd.Get(), folder, listedSelf)) {
        DirListing replaced;
        replaced.outcome = ListingOutcome::Replaced;
        return replaced;
    }
    std::uint32_t subfolders = 0;
    for (const DirEntry& entry : listing.entries) {
        subfolders += entry.kind == EntryKind::Directory && entry.enterable ? 1 : 0;
    }
    HoldForSubfolders(folder, std::move(fd), subfolders);
    return listing;
}
