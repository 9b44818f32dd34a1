#include "platform/junk_locations.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <userenv.h>

namespace {

// The narrow form the rest of the program uses for paths (the active code
// page, UTF-8 under the executable's manifest).
std::string Narrow(const std::wstring& wide)
{
    if (wide.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), size, nullptr,
                              nullptr);
    }
    return narrow;
}

// The Windows folder as the system knows it, not as WINDIR says.
std::string SystemWindowsFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return "C:\\Windows";
    }
    return Narrow(std::wstring(buffer, length));
}

// The profile of the account the process runs as, from its token: the
// environment may say anything, and an elevated process inherits it from the
// user it runs for.
std::string ProfileOfAccount()
{
    DWORD size = 0;
    ::GetUserProfileDirectoryW(::GetCurrentProcessToken(), nullptr, &size);
    if (size == 0) {
        return {};
    }
    std::wstring buffer(size, L'\0');
    if (!::GetUserProfileDirectoryW(::GetCurrentProcessToken(), buffer.data(), &size)) {
        return {};
    }
    buffer.resize(buffer.find(L'\0') == std::wstring::npos ? buffer.size() : buffer.find(L'\0'));
    return Narrow(buffer);
}

} // namespace

JunkFolderSet SystemJunkFolders()
{
    return WindowsJunkFolders(ReadEnvironmentVariable, {SystemWindowsFolder(), ProfileOfAccount()});
}

std::vector<JunkFolder> SystemVolumeTrashFolders()
{
    return {};
}
