#include "platform/folder_clean.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winternl.h>

#include "platform/clean_walk.h"
#include "platform/wide_text_win32.h"
#include "platform/windows_path.h"
#include "platform/wtf8.h"

// Everything below the opened location is reached relative to its parent's
// handle (NtCreateFile with a root directory), never by a path string: a name
// is looked up in the very folder that was listed, so a folder swapped for a
// junction, or a parent renamed away, cannot redirect the walk. Each handle
// is opened on the entry itself (FILE_OPEN_REPARSE_POINT), so a reparse point
// is seen as what it is and removed as itself, never entered.

namespace {

using NtCreateFileCall = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK, PLARGE_INTEGER,
                                          ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);

constexpr NTSTATUS kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056L);
constexpr NTSTATUS kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr ULONG kFileOpenForBackupIntent = 0x00004000;

constexpr DWORD kDispositionDelete = 0x00000001;
constexpr DWORD kDispositionPosixSemantics = 0x00000002;
constexpr DWORD kDispositionIgnoreReadOnly = 0x00000010;

// The class and its record, for headers that only declare them for newer
// Windows versions than the one targeted.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
    DWORD flags;
};

class OwnedHandle {
public:
    OwnedHandle() = default;
    explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
    ~OwnedHandle() { Reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }

    HANDLE Get() const { return handle_; }
    HANDLE Release()
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }
    bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    void Reset()
    {
        if (IsOpen()) {
            ::CloseHandle(handle_);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::wstring Wide(const std::string& narrow)
{
    return WidePath(narrow);
}

// Keys and probe names only: UTF-8 keeps every name apart.
std::string Utf8(const wchar_t* wide, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), narrow.data(), size, nullptr, nullptr);
    }
    return narrow;
}

// The full form of a path as Win32 would read it ("C:\Windows." is
// "C:\Windows"), in the extended-length form that lifts the length limit.
std::wstring FullPath(const std::string& path)
{
    const std::wstring given = Wide(path);
    if (given.empty()) {
        return {};
    }
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) {
        return {};
    }
    full.resize(written);
    if (full.rfind(L"\\\\", 0) == 0) {
        return full;  // already extended-length, or a network path
    }
    return L"\\\\?\\" + full;
}

// Opens a starting folder by path, following reparse points: a location is
// judged by what it really is.
OwnedHandle OpenFolderByPath(const std::wstring& path, DWORD& error)
{
    OwnedHandle handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    error = handle.IsOpen() ? ERROR_SUCCESS : ::GetLastError();
    return handle;
}

bool BasicInfo(HANDLE handle, FILE_BASIC_INFO& info)
{
    return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) != 0;
}

PlaceChain ChainOfHandle(HANDLE handle)
{
    std::wstring buffer(512, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD length = ::GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return ChainOfWindowsPath(Utf8(buffer.data(), length));
        }
        buffer.assign(length + 1, L'\0');
    }
    return {};
}

// A place the guard judges against: where it really leads and, in case that
// cannot be opened, where its name says.
void AddPlace(std::vector<PlaceChain>& places, const std::string& path)
{
    const std::wstring full = FullPath(path);
    if (full.empty()) {
        return;
    }
    places.push_back(ChainOfWindowsPath(Utf8(full.data(), full.size())));
    DWORD error = 0;
    const OwnedHandle handle = OpenFolderByPath(full, error);
    if (handle.IsOpen()) {
        places.push_back(ChainOfHandle(handle.Get()));
    }
}

ResolvedGuard ResolveGuard(const GuardPlaces& places, const CleanRules& rules)
{
    ResolvedGuard guard;
    if (const std::wstring home = FullPath(places.home); !home.empty()) {
        DWORD error = 0;
        const OwnedHandle handle = OpenFolderByPath(home, error);
        if (handle.IsOpen()) {
            guard.home = ChainOfHandle(handle.Get());
        }
    }
    for (const std::string& folder : places.userFolders) {
        AddPlace(guard.userFolders, folder);
    }
    for (const std::string& folder : places.forbidden) {
        AddPlace(guard.forbidden, folder);
    }
    for (const std::string& folder : places.system) {
        AddPlace(guard.system, folder);
    }
    for (const std::string& folder : places.settings) {
        AddPlace(guard.settings, folder);
    }
    // Taken as written: a final path equal to the written place proves that
    // no junction or link on the way moved it.
    for (const std::string& place : rules.knownPlaces) {
        const std::wstring full = FullPath(place);
        const PlaceChain chain = ChainOfWindowsPath(Utf8(full.data(), full.size()));
        if (chain.Known()) {
            guard.knownPlaceKeys.push_back(chain.keys.front());
        }
    }
    // The owner is not read here, so an own place never excuses a mount
    // top nor a place outside the profile on Windows.
    for (const std::string& place : rules.ownPlaces) {
        const std::wstring full = FullPath(place);
        const PlaceChain chain = ChainOfWindowsPath(Utf8(full.data(), full.size()));
        if (chain.Known()) {
            guard.ownPlaceKeys.push_back(chain.keys.front());
        }
    }
    guard.ownPlacesInSettings = rules.ownPlacesInSettings;
    return guard;
}

// Opens `name` inside the open folder `parent`, the entry itself and never
// what a reparse point leads to. On failure the last error is
// ERROR_FILE_NOT_FOUND when nothing is there, ERROR_SHARING_VIOLATION when
// another program holds it, and ERROR_ACCESS_DENIED otherwise.
OwnedHandle OpenChild(HANDLE parent, const std::wstring& name, ACCESS_MASK access, bool folder,
                      ULONG disposition = FILE_OPEN)
{
    static const auto create = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (create == nullptr) {
        return OwnedHandle();
    }
    UNICODE_STRING objectName;
    objectName.Buffer = const_cast<PWSTR>(name.c_str());
    objectName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    objectName.MaximumLength = objectName.Length;
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &objectName, OBJ_CASE_INSENSITIVE, parent, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    const ULONG options = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | kFileOpenForBackupIntent |
                          (folder ? FILE_DIRECTORY_FILE : 0);
    const NTSTATUS result =
        create(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes, &status, nullptr, 0,
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition, options, nullptr, 0);
    if (result < 0) {
        const bool gone = result == kStatusObjectNameNotFound || result == kStatusObjectPathNotFound ||
                          result == kStatusDeletePending;
        ::SetLastError(gone                                  ? ERROR_FILE_NOT_FOUND
                       : result == kStatusSharingViolation ? ERROR_SHARING_VIOLATION
                                                           : ERROR_ACCESS_DENIED);
        return OwnedHandle();
    }
    return OwnedHandle(handle);
}

// Deletes the entry the handle is open on. The extended form ignores the
// read-only flag itself; where the system lacks it, the flag is cleared just
// before and put back if the deletion still fails.
bool DeleteByHandle(HANDLE handle)
{
    DispositionEx extended{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (::SetFileInformationByHandle(handle, kFileDispositionInfoEx, &extended, sizeof extended)) {
        return true;
    }
    FILE_BASIC_INFO info{};
    const bool readOnly = BasicInfo(handle, info) && (info.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly) {
        FILE_BASIC_INFO cleared = info;
        cleared.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (!::SetFileInformationByHandle(handle, FileBasicInfo, &cleared, sizeof cleared)) {
            return false;
        }
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (::SetFileInformationByHandle(handle, FileDispositionInfo, &plain, sizeof plain)) {
        return true;
    }
    if (readOnly) {
        ::SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info);
    }
    return false;
}

std::int64_t FileIdOf(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return -1;
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
}

} // namespace

clean_walk::OpenedLocation clean_walk::OpenAndJudge(const std::string& path, const CleanRules& rules,
                                                    const GuardPlaces& places)
{
    OpenedLocation opened;
    const std::wstring full = FullPath(path);
    if (full.empty()) {
        return opened;
    }
    DWORD error = 0;
    OwnedHandle folder = OpenFolderByPath(full, error);
    if (!folder.IsOpen()) {
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
        opened.verdict = missing ? CleanVerdict::Missing : CleanVerdict::Unreadable;
        return opened;
    }
    FILE_BASIC_INFO info{};
    if (!BasicInfo(folder.Get(), info) || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        opened.verdict = CleanVerdict::Missing;  // a file by that name is no folder to empty
        return opened;
    }
    opened.verdict = JudgePlace(ChainOfHandle(folder.Get()), rules.insideHome, ResolveGuard(places, rules));
    opened.folder = Handle(reinterpret_cast<std::intptr_t>(folder.Release()));
    return opened;
}

namespace clean_walk {

namespace {

HANDLE Raw(const Handle& handle)
{
    return reinterpret_cast<HANDLE>(handle.Native());
}

Handle Adopt(OwnedHandle handle)
{
    return Handle(reinterpret_cast<std::intptr_t>(handle.Release()));
}

// Names travel as WTF-8, which gives back the very UTF-16 name listed.
std::wstring WideName(const std::string& name)
{
    const std::u16string wide = Wtf8ToUtf16(name);
    return std::wstring(wide.begin(), wide.end());
}

EntryStatus StatusOfAttributes(DWORD attributes)
{
    EntryStatus status;
    const bool reparse = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.kind = reparse                                            ? EntryKind::Link
                  : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryKind::Folder
                                                                   : EntryKind::File;
    status.native = attributes;
    return status;
}

} // namespace

void Handle::Close()
{
    if (IsOpen()) {
        ::CloseHandle(Raw(*this));
    }
    native_ = kClosed;
}

bool StatusOfOpen(const Handle& folder, EntryStatus& status)
{
    FILE_BASIC_INFO info{};
    if (!BasicInfo(Raw(folder), info)) {
        return false;
    }
    status = StatusOfAttributes(info.FileAttributes);
    return true;
}

bool ListFolder(const Handle& folder, std::vector<ListedEntry>& entries)
{
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS infoClass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(Raw(folder), infoClass, buffer, sizeof buffer)) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        }
        infoClass = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                ListedEntry entry;
                entry.name = Utf16ToWtf8(std::u16string_view(reinterpret_cast<const char16_t*>(name.data()),
                                                             name.size()));
                entry.listed = StatusOfAttributes(info->FileAttributes);
                // The listing does not give the number of names: each counts
                // as the only one.
                entry.listed.size = static_cast<std::uint64_t>(info->EndOfFile.QuadPart);
                entry.listed.fileId = static_cast<std::uint64_t>(info->FileId.QuadPart);
                entries.push_back(std::move(entry));
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }
}

// What the listing said: no entry is looked at again before it is handled.
Outcome StatusOf(const Handle&, const ListedEntry& entry, EntryStatus& status)
{
    status = entry.listed;
    return Outcome::Done;
}

// A volume mounted inside is a reparse point, never entered: nothing on
// another file system is reached.
bool SameFileSystem(const EntryStatus&, const EntryStatus&)
{
    return true;
}

// From the open handle: still a plain folder, and still the one that was
// listed. A junction put in its place is left for the next try.
Outcome OpenChildFolder(const Handle& parent, const std::string& name, const EntryStatus& expected, bool forRemoval,
                        Handle& child)
{
    const ACCESS_MASK access = FILE_LIST_DIRECTORY | (forRemoval ? DELETE | FILE_WRITE_ATTRIBUTES : 0);
    OwnedHandle opened = OpenChild(Raw(parent), WideName(name), access, true);
    if (!opened.IsOpen()) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Outcome::Gone : Outcome::Refused;
    }
    FILE_BASIC_INFO info{};
    if (!BasicInfo(opened.Get(), info) || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (expected.fileId != 0 && FileIdOf(opened.Get()) != static_cast<std::int64_t>(expected.fileId))) {
        return Outcome::Refused;
    }
    child = Adopt(std::move(opened));
    return Outcome::Done;
}

// By the handle it was walked through, so the folder removed is the one
// that was emptied.
Outcome RemoveFolder(const Handle&, const std::string&, Handle child)
{
    return DeleteByHandle(Raw(child)) ? Outcome::Done : Outcome::Refused;
}

Outcome RemoveEntry(const Handle& parent, const std::string& name, const EntryStatus& status)
{
    const OwnedHandle handle = OpenChild(Raw(parent), WideName(name), DELETE | FILE_WRITE_ATTRIBUTES, false);
    if (!handle.IsOpen()) {
        return ::GetLastError() == ERROR_FILE_NOT_FOUND ? Outcome::Gone : Outcome::Refused;
    }
    FILE_BASIC_INFO info{};
    // A plain folder standing where a file or a link was listed is not
    // removed in passing: it would have to be walked first.
    const bool folderNow = BasicInfo(handle.Get(), info) && (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                           (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    const bool folderLink = (status.native & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if ((folderNow && !folderLink) || !DeleteByHandle(handle.Get())) {
        return Outcome::Refused;
    }
    return Outcome::Done;
}

// A folder's read-only flag does not guard what it holds: what would be
// refused is known only when it is tried.
RemovalRights RemovalIn(const Handle&)
{
    return RemovalRights{};
}

// Mount points are never entered nor looked through here.
SilentMounts SilentMountsBelow(const Handle&)
{
    return SilentMounts{};
}

// An exclusive lock on the whole file, opened as itself: a link there is
// never followed.
Handle HoldLockFile(const Handle& folder, const std::string& name, CleanHold& hold, CleanVerdict& verdict)
{
    OwnedHandle lock = OpenChild(Raw(folder), WideName(name), GENERIC_READ | GENERIC_WRITE, false, FILE_OPEN_IF);
    if (!lock.IsOpen()) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_SHARING_VIOLATION) {
            hold = CleanHold::LockHeld;
        } else if (error == ERROR_ACCESS_DENIED) {
            hold = CleanHold::NeedsAdministrator;
        } else {
            verdict = CleanVerdict::Unreadable;
        }
        return Handle();
    }
    FILE_BASIC_INFO info{};
    if (!BasicInfo(lock.Get(), info) ||
        (info.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        verdict = CleanVerdict::Unreadable;
        return Handle();
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(lock.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD,
                      &whole)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION) {
            hold = CleanHold::LockHeld;
        } else {
            verdict = CleanVerdict::Unreadable;
        }
        return Handle();
    }
    return Adopt(std::move(lock));
}

} // namespace clean_walk

CleanVerdict JudgeCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard)
{
    return clean_walk::OpenAndJudge(path, rules, guard).verdict;
}

CleanVerdict JudgeRemovableItem(const std::string& path, const GuardPlaces& guard)
{
    // Items come from a scan, whose narrow paths undo to UTF-16 exactly, and
    // are named in the form taken as written: the ordinary form would drop a
    // trailing dot or blank and judge the neighbour instead.
    const std::string extended = ExtendedWindowsPath(path);
    const std::u16string scanned = Wtf8ToUtf16(extended);
    const std::wstring full(scanned.begin(), scanned.end());
    if (full.empty()) {
        return CleanVerdict::Missing;
    }
    // The entry itself: a junction or link is judged as what it is.
    const OwnedHandle item(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!item.IsOpen()) {
        const DWORD error = ::GetLastError();
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
        return missing ? CleanVerdict::Missing : CleanVerdict::Unreadable;
    }
    const PlaceChain chain = ChainOfHandle(item.Get());
    const ResolvedGuard resolved = ResolveGuard(guard, CleanRules{});
    return IsProtectedPlace(chain, resolved) || IsSystemPlace(chain, resolved) ? CleanVerdict::Protected
                                                                              : CleanVerdict::Allowed;
}
