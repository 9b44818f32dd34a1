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

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() { Reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }

    HANDLE Get() const { return handle_; }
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
    if (narrow.empty()) {
        return {};
    }
    const int size = ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        ::MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(), size);
    }
    return wide;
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
Handle OpenFolderByPath(const std::wstring& path, DWORD& error)
{
    Handle handle(::CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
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
    const Handle handle = OpenFolderByPath(full, error);
    if (handle.IsOpen()) {
        places.push_back(ChainOfHandle(handle.Get()));
    }
}

ResolvedGuard ResolveGuard(const GuardPlaces& places, const CleanRules& rules)
{
    ResolvedGuard guard;
    if (const std::wstring home = FullPath(places.home); !home.empty()) {
        DWORD error = 0;
        const Handle handle = OpenFolderByPath(home, error);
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

struct OpenedLocation {
    Handle handle;
    CleanVerdict verdict = CleanVerdict::Missing;
};

OpenedLocation OpenAndJudge(const std::string& path, const CleanRules& rules, const GuardPlaces& places)
{
    OpenedLocation opened;
    const std::wstring full = FullPath(path);
    if (full.empty()) {
        return opened;
    }
    DWORD error = 0;
    opened.handle = OpenFolderByPath(full, error);
    if (!opened.handle.IsOpen()) {
        const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                             error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH;
        opened.verdict = missing ? CleanVerdict::Missing : CleanVerdict::Unreadable;
        return opened;
    }
    FILE_BASIC_INFO info{};
    if (!BasicInfo(opened.handle.Get(), info) || (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        opened.verdict = CleanVerdict::Missing;  // a file by that name is no folder to empty
        opened.handle.Reset();
        return opened;
    }
    opened.verdict = JudgePlace(ChainOfHandle(opened.handle.Get()), rules.insideHome, ResolveGuard(places, rules));
    return opened;
}

struct ListedEntry {
    std::wstring name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    std::int64_t fileId = 0;
};

// Lists the open folder from its handle. False when reading it failed part
// way (the entries before are kept).
bool ListFolder(HANDLE folder, std::vector<ListedEntry>& entries)
{
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS infoClass = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(folder, infoClass, buffer, sizeof buffer)) {
            return ::GetLastError() == ERROR_NO_MORE_FILES;
        }
        infoClass = FileIdBothDirectoryInfo;
        for (std::size_t offset = 0;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + offset);
            const std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                entries.push_back({name, info->FileAttributes, static_cast<std::uint64_t>(info->EndOfFile.QuadPart),
                                   info->FileId.QuadPart});
            }
            if (info->NextEntryOffset == 0) {
                break;
            }
            offset += info->NextEntryOffset;
        }
    }
}

// Opens `name` inside the open folder `parent`, the entry itself and never
// what a reparse point leads to.
Handle OpenChild(HANDLE parent, const std::wstring& name, ACCESS_MASK access, bool folder)
{
    static const auto create = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    if (create == nullptr) {
        return Handle();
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
               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, options, nullptr, 0);
    if (result < 0) {
        const bool gone = result == kStatusObjectNameNotFound || result == kStatusObjectPathNotFound ||
                          result == kStatusDeletePending;
        ::SetLastError(gone ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return Handle();
    }
    return Handle(handle);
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

bool Contains(const std::vector<std::string>& names, const std::wstring& name)
{
    const std::string narrow = Utf8(name.data(), name.size());
    return std::find(names.begin(), names.end(), narrow) != names.end();
}

// One walk below an opened, judged folder; measuring and emptying share it so
// they agree on what is inside. Reparse points (junctions, symbolic links,
// mount points) are never entered: emptying removes them as themselves.
class FolderWalk {
public:
    FolderWalk(bool removing, const CleanRules& rules, CleanTally& tally, CleanProgress* progress)
        : removing_(removing), rules_(rules), tally_(tally), progress_(progress)
    {
    }

    // Gives true when everything inside `folder` is gone.
    bool Walk(HANDLE folder, bool top)
    {
        std::vector<ListedEntry> entries;
        const bool listed = ListFolder(folder, entries);
        if (top) {
            tally_.complete = listed;
        }
        bool allGone = listed;
        for (const ListedEntry& entry : entries) {
            if (top && Contains(rules_.keptEntries, entry.name)) {
                continue;
            }
            if (StopAsked()) {
                return false;
            }
            allGone = Visit(folder, entry, top) && allGone;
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

    void Removed(std::uint64_t bytes)
    {
        tally_.bytes += bytes;
        if (progress_ != nullptr) {
            progress_->entriesRemoved.fetch_add(1);
            progress_->bytesFreed.fetch_add(bytes);
        }
    }

    bool Visit(HANDLE folder, const ListedEntry& entry, bool top)
    {
        const bool reparse = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool isFolder = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && !reparse;
        const std::uint64_t bytes = isFolder || reparse ? 0 : entry.size;
        if (!isFolder) {
            if (!removing_) {
                tally_.bytes += bytes;
                return false;
            }
            return RemoveEntry(folder, entry.name, bytes, (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
        }
        // Each level holds a handle and a stack frame: a folder deeper than
        // any real temporary folder is kept rather than risk either running out.
        if (depth_ >= kMaxDepth) {
            Refused(0);
            return false;
        }
        RunCleanProbe(Utf8(entry.name.data(), entry.name.size()));
        const ACCESS_MASK access = FILE_LIST_DIRECTORY | (removing_ ? DELETE | FILE_WRITE_ATTRIBUTES : 0);
        const Handle child = OpenChild(folder, entry.name, access, true);
        if (!child.IsOpen()) {
            if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
                return true;
            }
            Refused(0);
            return false;
        }
        // From the open handle: still a plain folder, and still the one that
        // was listed. A junction put in its place is left for the next try.
        FILE_BASIC_INFO info{};
        if (!BasicInfo(child.Get(), info) || (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
            (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (entry.fileId != 0 && FileIdOf(child.Get()) != entry.fileId)) {
            Refused(0);
            return false;
        }
        ++depth_;
        const bool emptied = Walk(child.Get(), false);
        --depth_;
        if (!removing_ || !emptied || (top && Contains(rules_.keptFolders, entry.name))) {
            return false;
        }
        if (DeleteByHandle(child.Get())) {
            Removed(0);
            return true;
        }
        Refused(0);
        return false;
    }

    bool RemoveEntry(HANDLE folder, const std::wstring& name, std::uint64_t bytes, bool folderLink)
    {
        const Handle handle = OpenChild(folder, name, DELETE | FILE_WRITE_ATTRIBUTES, false);
        if (!handle.IsOpen()) {
            if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
                return true;
            }
            Refused(bytes);
            return false;
        }
        FILE_BASIC_INFO info{};
        // A plain folder standing where a file or a link was listed is not
        // removed in passing: it would have to be walked first.
        const bool folderNow = BasicInfo(handle.Get(), info) &&
                               (info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                               (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
        if ((folderNow && !folderLink) || !DeleteByHandle(handle.Get())) {
            Refused(bytes);
            return false;
        }
        Removed(bytes);
        return true;
    }

    void Refused(std::uint64_t bytes)
    {
        if (removing_) {
            ++tally_.keptRefusedEntries;
            tally_.keptRefusedBytes += bytes;
        }
    }

    static constexpr int kMaxDepth = 1000;

    bool removing_;
    const CleanRules& rules_;
    CleanTally& tally_;
    CleanProgress* progress_;
    int depth_ = 0;
};

} // namespace

CleanTally WalkCleanFolder(bool removing, const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                           CleanProgress* progress)
{
    CleanTally tally;
    const OpenedLocation location = OpenAndJudge(path, rules, guard);
    tally.verdict = location.verdict;
    if (tally.verdict == CleanVerdict::Allowed) {
        FolderWalk(removing, rules, tally, progress).Walk(location.handle.Get(), true);
    }
    return tally;
}

CleanVerdict JudgeCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard)
{
    return OpenAndJudge(path, rules, guard).verdict;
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
    const Handle item(::CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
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
