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

// The environment read in UTF-16, in our narrow form.
std::optional<std::string> ReadWideEnvironmentVariable(const char* name)
{
    const std::optional<std::wstring> value = WideEnvironmentVariable(WidePath(name).c_str());
    if (!value) {
        return std::nullopt;
    }
    return NarrowPath(*value);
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
