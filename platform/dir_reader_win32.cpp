#include "platform/dir_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>
#include <vector>

#include <windows.h>

#include "platform/file_attributes.h"
#include "platform/scoped_handle_win32.h"
#include "platform/wtf8.h"

namespace {

// True for a full path with nothing the system would rewrite: a drive or
// network root, backslashes only, no "." or ".." parts.
bool IsPlainFullPath(const std::wstring& path)
{
    const bool driveRoot = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool networkRoot = path.rfind(L"\\\\", 0) == 0;
    if ((!driveRoot && !networkRoot) || path.find(L'/') != std::wstring::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', start), path.size());
        const std::wstring_view part(path.data() + start, end - start);
        if (part == L"." || part == L"..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Extended-length form, so that paths past 260 characters still open. That
// form is taken literally, so a path with relative parts or forward slashes
// is made full first, as the system would do for an ordinary path. A plain
// full path is only prefixed: names the walk listed (even ones ending in a
// dot or a blank) must reach the system unchanged.
std::wstring ExtendedPath(const std::string& path)
{
    const std::u16string wide = Wtf8ToUtf16(path);
    std::wstring full(wide.begin(), wide.end());
    if (full.rfind(L"\\\\?\\", 0) == 0) {
        return full;
    }
    if (!IsPlainFullPath(full)) {
        const std::wstring given = full;
        full.assign(given.size() + MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
            if (length == 0) {
                full = given;  // left for the system to refuse
                break;
            }
            if (length < full.size()) {
                full.resize(length);
                break;
            }
            full.resize(length);
        }
    }
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) {
        return full;
    }
    if (full.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

bool IsGone(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// A symbolic link or junction: its status is its target's, and the walk
// never goes through it.
void DescribeLinkTarget(const std::wstring& fullPath, DirEntry& entry)
{
    const HANDLE target = CreateFileW(fullPath.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) {
        entry.kind = IsGone(GetLastError()) ? EntryKind::Vanished : EntryKind::Unreadable;
        return;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(target, &info);
    CloseHandle(target);
    if (!ok) {
        entry.kind = EntryKind::Unreadable;
        return;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Directory;
        entry.enterable = false;
    } else {
        entry.kind = EntryKind::RegularFile;
        entry.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        // Counted as the file it leads to, by its length: the target's
        // allocation is not worth a second question per link.
        entry.diskSize = entry.size;
        entry.modified = FileTimeToUnixSeconds((static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                               info.ftLastWriteTime.dwLowDateTime);
    }
}

// Whether the volume that holds the folder `path` is NTFS, whose file
// numbers are its table's record numbers: unique on the volume, the same
// under every name. Asked of the folder itself, so a volume mounted on a
// folder answers for itself.
bool IsNtfsVolume(const std::wstring& path)
{
    const ScopedHandle folder(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (folder.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    wchar_t fileSystem[32] = {};
    if (!GetVolumeInformationByHandleW(folder.get(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                       static_cast<DWORD>(std::size(fileSystem)))) {
        return false;
    }
    return std::wstring_view(fileSystem) == L"NTFS";
}

} // namespace

bool IdentifyRootVolume(const std::string& rootPath, VolumeIdentity& volume)
{
    const DWORD attributes = GetFileAttributesW(ExtendedPath(rootPath).c_str());
    volume.device = 0;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Callers report the reason through errno, as stat leaves it elsewhere.
        const DWORD error = GetLastError();
        errno = IsGone(error) ? ENOENT : error == ERROR_ACCESS_DENIED ? EACCES : EIO;
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        errno = ENOTDIR;
        return false;
    }
    volume.listedFileNumbersUnique = IsNtfsVolume(ExtendedPath(rootPath));
    return true;
}

namespace {

// One listing request's worth of entries: large enough that a folder of a
// few hundred files is read in one call.
constexpr std::size_t kListingBufferBytes = 64 * 1024;

std::int64_t FileTimeSeconds(const LARGE_INTEGER& time)
{
    return FileTimeToUnixSeconds(static_cast<std::uint64_t>(time.QuadPart));
}

ListingOutcome OpenFailure(DWORD error)
{
    return error == ERROR_ACCESS_DENIED ? ListingOutcome::PermissionDenied : ListingOutcome::OpenFailed;
}

// Fills `entry` from what the listing says of it. Sizes, space, time and
// attributes all come from the listing: no file is opened, so a cloud
// placeholder is never asked for its data. Links are the exception: what
// they lead to is looked up.
void DescribeListed(const FILE_ID_BOTH_DIR_INFO& info, const std::wstring& folder, std::wstring_view name,
                    bool fileNumbersUnique, DirEntry& entry)
{
    const DWORD attributes = info.FileAttributes;
    // For a reparse point the listing puts the tag where the extended
    // attributes' size would be.
    const std::uint32_t tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.EaSize : 0;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(tag)) {
        entry.isLink = true;
        DescribeLinkTarget(folder + std::wstring(name), entry);
        return;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        entry.kind = EntryKind::Directory;
        entry.enterable = true;
        return;
    }
    entry.kind = EntryKind::RegularFile;
    entry.size = static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
    entry.diskSize = IsDataElsewhere(attributes) ? 0 : static_cast<std::uint64_t>(info.AllocationSize.QuadPart);
    entry.modified = FileTimeSeconds(info.LastWriteTime);
    entry.sparse = (attributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    // Only opening the file would give its count of names; its number,
    // unique on the volume the walk stays on, is enough to meet it twice.
    if (fileNumbersUnique) {
        entry.fileId = static_cast<std::uint64_t>(info.FileId.QuadPart);
        entry.namesUntold = entry.fileId != 0 && entry.fileId != ~std::uint64_t{0};
    }
}

// Takes the entries of one filled buffer. Each entry's fixed part and name
// must lie inside the buffer; one that does not ends the buffer's walk.
bool TakeListedEntries(const std::uint8_t* buffer, const std::wstring& folder, bool fileNumbersUnique,
                       const std::atomic<bool>& stop, DirListing& listing)
{
    constexpr std::size_t kFixedPart = offsetof(FILE_ID_BOTH_DIR_INFO, FileName);
    std::size_t at = 0;
    for (;;) {
        if (at > kListingBufferBytes - kFixedPart) {
            listing.outcome = ListingOutcome::ReadFailed;
            return false;
        }
        FILE_ID_BOTH_DIR_INFO info;
        std::memcpy(&info, buffer + at, kFixedPart);
        const std::size_t nameUnits = info.FileNameLength / sizeof(wchar_t);
        if (info.FileNameLength > kListingBufferBytes - kFixedPart - at) {
            listing.outcome = ListingOutcome::ReadFailed;
            return false;
        }
        std::u16string wideName(nameUnits, u'\0');
        std::memcpy(wideName.data(), buffer + at + kFixedPart, nameUnits * sizeof(char16_t));
        const bool dots = wideName == u"." || wideName == u"..";
        if (!dots) {
            if (stop.load(std::memory_order_relaxed)) {
                listing.outcome = ListingOutcome::Stopped;
                return false;
            }
            const std::string narrowName = Utf16ToWtf8(wideName);
            DirEntry entry;
            entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
            entry.nameLength = static_cast<std::uint16_t>(narrowName.size());
            listing.names += narrowName;
            const std::wstring_view name(reinterpret_cast<const wchar_t*>(buffer + at + kFixedPart), nameUnits);
            DescribeListed(info, folder, name, fileNumbersUnique, entry);
            listing.entries.push_back(entry);
        }
        if (info.NextEntryOffset == 0) {
            return true;
        }
        at += info.NextEntryOffset;
    }
}

} // namespace

DirListing ListDirectory(const std::string& path, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    DirListing listing;
    std::wstring folder = ExtendedPath(path);
    if (!folder.empty() && folder.back() != L'\\') {
        folder.push_back(L'\\');
    }
    // Opened to be listed only; the entries come with their sizes, space,
    // times and attributes, so none of them is opened in turn.
    const ScopedHandle directory(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (directory.get() == INVALID_HANDLE_VALUE) {
        listing.outcome = OpenFailure(GetLastError());
        return listing;
    }
    FILE_BASIC_INFO own{};
    if (GetFileInformationByHandleEx(directory.get(), FileBasicInfo, &own, sizeof own)) {
        listing.modified = FileTimeSeconds(own.LastWriteTime);
    }
    // Whole entries are 8-byte aligned in the buffer, as the call needs.
    std::vector<std::uint64_t> buffer(kListingBufferBytes / sizeof(std::uint64_t));
    for (;;) {
        if (!GetFileInformationByHandleEx(directory.get(), FileIdBothDirectoryInfo, buffer.data(),
                                          static_cast<DWORD>(kListingBufferBytes))) {
            if (GetLastError() != ERROR_NO_MORE_FILES) {
                listing.outcome = ListingOutcome::ReadFailed;
            }
            return listing;
        }
        if (!TakeListedEntries(reinterpret_cast<const std::uint8_t*>(buffer.data()), folder,
                               volume.listedFileNumbersUnique, stop, listing)) {
            return listing;
        }
    }
}

// The walk here still goes by path: the listing call takes one. Each folder
// remembers its full path, built from the names its parents listed.
struct ScanFolder {
    std::string path;
};

void SetHeldFolderBudget(int /*folders*/) {}

ScanFolderRef OpenScanRoot(const std::string& rootPath, VolumeIdentity& volume)
{
    if (!IdentifyRootVolume(rootPath, volume)) {
        return nullptr;
    }
    auto root = std::make_shared<ScanFolder>();
    root->path = rootPath;
    return root;
}

ScanFolderRef SubfolderOf(const ScanFolderRef& parent, std::string_view name, const DirEntry& /*entry*/)
{
    auto folder = std::make_shared<ScanFolder>();
    folder->path.reserve(parent->path.size() + 1 + name.size());
    folder->path = parent->path;
    if (folder->path.empty() || folder->path.back() != kPathSeparator) {
        folder->path.push_back(kPathSeparator);
    }
    folder->path.append(name);
    return folder;
}

DirListing ListDirectory(ScanFolder& folder, const VolumeIdentity& volume, const std::atomic<bool>& stop)
{
    return ListDirectory(folder.path, volume, stop);
}
