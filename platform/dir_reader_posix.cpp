#include "platform/dir_reader.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_fd_posix.h"

// Each folder of the walk is opened relative to its parent's descriptor, so
// the parent's descriptor is kept open until all its subfolders have been
// opened. Within a budget: past it, a folder's descriptor is closed after
// its listing, and its subfolders are reached again from the nearest folder
// above that still holds one, name by name, each step checked against the
// identity its own listing saw. At most kMaxHeldDescriptors folders hold a
// descriptor at a time (the roots of running scans apart); on top of that,
// each listing thread has at most three open while it works (the folder
// being listed, and two while climbing down to it). With the walk and its
// helpers that is under 256 + 1 + 3 x (cores + 2).
struct ScanFolder {
    ScanFolderRef parent;  // null for the root, which holds its descriptor to the end
    std::string name;      // as listed in the parent; empty for the root
    FileIdentity identity;
    std::atomic<std::uint32_t> unopenedSubfolders{0};
    std::mutex mutex;  // guards `fd` and `heldInBudget`
    FileDescriptor fd;
    bool heldInBudget = false;  // `fd` counts towards kMaxHeldDescriptors

    ~ScanFolder();
};

namespace {

constexpr int kMaxHeldDescriptors = 256;
std::atomic<int> heldBudget{kMaxHeldDescriptors};
std::atomic<int> heldDescriptors{0};

// Fills kind, size and enterable from the entry's status, following links
// (as the walk counts a link to a file with its target's size) but never
// entering a linked directory.
void Describe(int dirFd, const char* name, unsigned char type, const VolumeIdentity& volume, DirEntry& entry)
{
    bool isLink = type == DT_LNK;
    if (type == DT_UNKNOWN) {
        struct stat own {};
        if (::fstatat(dirFd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
            return;
        }
        isLink = S_ISLNK(own.st_mode);
    } else if (type != DT_DIR && type != DT_REG && type != DT_LNK) {
        entry.kind = EntryKind::Other;
        return;
    }
    struct stat target {};
    if (::fstatat(dirFd, name, &target, 0) != 0) {
        entry.kind = errno == ENOENT ? EntryKind::Vanished : EntryKind::Unreadable;
        return;
    }
    if (S_ISDIR(target.st_mode)) {
        entry.kind = EntryKind::Directory;
        entry.enterable = !isLink && static_cast<std::uint64_t>(target.st_dev) == volume.device;
        entry.fileId = static_cast<std::uint64_t>(target.st_ino);
    } else if (S_ISREG(target.st_mode)) {
        entry.kind = EntryKind::RegularFile;
        entry.size = static_cast<std::uint64_t>(target.st_size);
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

DirListing ListOpenFolder(int fd, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    DirListing listing;
    const bool complete = ForEachFolderEntry(fd, [&](const char* name, EntryType type, std::uint64_t) {
        if (stop.load(std::memory_order_relaxed)) {
            listing.outcome = ListingOutcome::Stopped;
            return false;
        }
        DirEntry entry;
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint32_t>(std::strlen(name));
        listing.names.append(name, entry.nameLength);
        Describe(fd, name, type, volume, entry);
        listing.entries.push_back(entry);
        return true;
    });
    if (!complete) {
        listing.outcome = ListingOutcome::ReadFailed;
    }
    return listing;
}

FileDescriptor OpenChild(int parentFd, const ScanFolder& child, FolderOpenResult& result)
{
    return OpenFolderAt(parentFd, child.name.c_str(), &child.identity, result);
}

// Opens `target` (never the root) through the nearest folder above it that
// holds a descriptor, checking every folder on the way down.
FileDescriptor Reach(ScanFolder& target, FolderOpenResult& result)
{
    std::vector<ScanFolder*> below{&target};
    FileDescriptor at;
    for (;;) {
        ScanFolder& up = *below.back()->parent;  // the root holds one, so this ends there at the latest
        std::lock_guard lock(up.mutex);
        if (up.fd.IsOpen()) {
            at = OpenChild(up.fd.Get(), *below.back(), result);
            break;
        }
        below.push_back(&up);
    }
    below.pop_back();
    while (at.IsOpen() && !below.empty()) {
        at = OpenChild(at.Get(), *below.back(), result);
        below.pop_back();
    }
    return at;
}

// One of `folder`'s subfolders has been opened (or tried): once all have,
// its descriptor is no longer needed.
void SubfolderTried(ScanFolder& folder)
{
    if (folder.parent == nullptr) {
        return;
    }
    if (folder.unopenedSubfolders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        std::lock_guard lock(folder.mutex);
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
    std::lock_guard lock(folder.mutex);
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
        return false;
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
    return ListOpenFolder(dir.Get(), volume, stop);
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
        return ListOpenFolder(folder.fd.Get(), volume, stop);
    }
    FolderOpenResult result = FolderOpenResult::Failed;
    FileDescriptor fd = Reach(folder, result);
    SubfolderTried(*folder.parent);
    if (!fd.IsOpen()) {
        DirListing listing;
        listing.outcome = OutcomeOf(result);
        return listing;
    }
    DirListing listing = ListOpenFolder(fd.Get(), volume, stop);
    std::uint32_t subfolders = 0;
    for (const DirEntry& entry : listing.entries) {
        subfolders += entry.kind == EntryKind::Directory && entry.enterable ? 1 : 0;
    }
    HoldForSubfolders(folder, std::move(fd), subfolders);
    return listing;
}
