#include "platform/junk_locations.h"

#include <optional>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <userenv.h>

#include "platform/wide_text_win32.h"

namespace {

// The environment read in UTF-16: the narrow copy the C library keeps is in
// the code page, which may not hold the user's name at all.
std::optional<std::string> ReadWideEnvironmentVariable(const char* name)
{
    const std::wstring wideName = WidePath(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return NarrowPath(value);
        }
        value.resize(length);  // the size asked for, with its terminator
    }
}

// The Windows folder as the system knows it, not as WINDIR says.
std::string SystemWindowsFolder()
{
    wchar_t buffer[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) {
        return "C:\\Windows";
    }
    return NarrowPath(std::wstring(buffer, length));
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
    return NarrowPath(buffer);
}

} // namespace

JunkFolderSet SystemJunkFolders()
{
    return WindowsJunkFolders(ReadWideEnvironmentVariable, {SystemWindowsFolder(), ProfileOfAccount()});
}

std::vector<JunkFolder> SystemVolumeTrashFolders()
{
    return {};
}
