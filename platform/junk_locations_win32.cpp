#include "platform/junk_locations.h"

#include <string>
#include <system_error>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

[[noreturn]] void ThrowLastError(const char* what, const std::filesystem::path& path)
{
    const DWORD error = ::GetLastError();
    throw std::filesystem::filesystem_error(what, path,
                                            std::error_code(static_cast<int>(error), std::system_category()));
}

// Temporary folders routinely hold trees deeper than MAX_PATH; the
// extended-length form lifts that limit. It takes no "." or ".." and no
// forward slashes, so the path is made full first.
std::wstring ExtendedLengthPath(const std::filesystem::path& path)
{
    const std::wstring& given = path.native();
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        ThrowLastError("cannot resolve path", path);
    }
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) {
        ThrowLastError("cannot resolve path", path);
    }
    full.resize(written);
    if (full.rfind(L"\\\\", 0) == 0) {
        return full;  // already extended-length, or a network path left as given
    }
    return L"\\\\?\\" + full;
}

std::vector<std::wstring> ListFolder(const std::wstring& folder, const std::filesystem::path& shownPath)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    const std::wstring pattern = folder + L"\\*";
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_FILE_NOT_FOUND) {
            return names;
        }
        ThrowLastError("cannot list folder", shownPath);
    }
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (::FindNextFileW(find, &data));
    const DWORD error = ::GetLastError();
    ::FindClose(find);
    if (error != ERROR_NO_MORE_FILES) {
        ::SetLastError(error);
        ThrowLastError("cannot list folder", shownPath);
    }
    return names;
}

// A reparse point (symbolic link, junction, mount point) is removed as the
// entry itself: RemoveDirectoryW and DeleteFileW act on the link, and it is
// never listed, so nothing behind it is touched.
void RemoveTree(const std::wstring& path, const std::filesystem::path& shownPath)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return;  // gone already
        }
        ThrowLastError("cannot read attributes", shownPath);
    }
    const bool isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool isLink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (isFolder && !isLink) {
        for (const std::wstring& name : ListFolder(path, shownPath)) {
            RemoveTree(path + L"\\" + name, shownPath / name);
        }
    }
    // Read-only files and folders refuse deletion until the flag is cleared.
    if (!isLink && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        ::SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    const BOOL removed = isFolder ? ::RemoveDirectoryW(path.c_str()) : ::DeleteFileW(path.c_str());
    if (!removed) {
        ThrowLastError("cannot remove", shownPath);
    }
}

} // namespace

JunkFolderSet SystemJunkFolders()
{
    return WindowsJunkFolders(ReadEnvironmentVariable);
}

void RemoveEntryWithoutFollowingLinks(const std::filesystem::path& entry)
{
    RemoveTree(ExtendedLengthPath(entry), entry);
}
