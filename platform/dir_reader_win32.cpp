#include "platform/dir_reader.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <windows.h>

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

class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : handle_(handle) {}
    ~FindHandle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            FindClose(handle_);
        }
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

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
    }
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
    return true;
}

DirListing ListDirectory(const std::string& path, const VolumeIdentity& /*volume*/, const std::atomic<bool>& stop)
{
    DirListing listing;
    std::wstring folder = ExtendedPath(path);
    if (!folder.empty() && folder.back() != L'\\') {
        folder.push_back(L'\\');
    }
    WIN32_FIND_DATAW data{};
    const FindHandle find(FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                           nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return listing;  // an empty volume root lists nothing at all
        }
        listing.outcome = error == ERROR_ACCESS_DENIED ? ListingOutcome::PermissionDenied : ListingOutcome::OpenFailed;
        return listing;
    }
    do {
        const wchar_t* name = data.cFileName;
        if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
            continue;
        }
        if (stop.load(std::memory_order_relaxed)) {
            listing.outcome = ListingOutcome::Stopped;
            return listing;
        }
        const std::u16string wideName(name, name + wcslen(name));
        const std::string narrowName = Utf16ToWtf8(wideName);
        DirEntry entry;
        entry.nameOffset = static_cast<std::uint32_t>(listing.names.size());
        entry.nameLength = static_cast<std::uint16_t>(narrowName.size());
        listing.names += narrowName;
        const DWORD attributes = data.dwFileAttributes;
        const bool isReparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool isLink = isReparse && (data.dwReserved0 == IO_REPARSE_TAG_SYMLINK ||
                                          data.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
        if (isLink) {
            entry.isLink = true;
            DescribeLinkTarget(folder + name, entry);
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            entry.kind = EntryKind::Directory;
            entry.enterable = true;
        } else {
            entry.kind = EntryKind::RegularFile;
            entry.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        listing.entries.push_back(entry);
    } while (FindNextFileW(find.get(), &data));
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        listing.outcome = ListingOutcome::ReadFailed;
    }
    return listing;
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
