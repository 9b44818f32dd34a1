#include "platform/history_location.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include "platform/wide_text_win32.h"

namespace {

// An environment variable as the process holds it, in UTF-16; empty when it
// is unset. The C library's narrow copy would be in the code page, which
// cannot hold every user's name.
std::wstring EnvironmentValue(const wchar_t* variable)
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(variable, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length);  // 0 when unset
            return value;
        }
        value.resize(length);  // the size asked for, with its terminator
    }
}

// Where the environment says nothing (a service, a stripped environment),
// the shell still knows the account's folder.
std::wstring ShellFolder(int folderId)
{
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, folderId | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        return {};
    }
    return buffer;
}

// The folder, without trailing separators; empty when neither knows it.
std::string AccountFolder(const wchar_t* variable, int folderId)
{
    std::wstring folder = EnvironmentValue(variable);
    if (folder.empty()) {
        folder = ShellFolder(folderId);
    }
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) {
        folder.pop_back();
    }
    return NarrowPath(folder);
}

} // namespace

std::string DefaultHistoryFile()
{
    const std::string local = AccountFolder(L"LOCALAPPDATA", CSIDL_LOCAL_APPDATA);
    return local.empty() ? std::string() : local + "\\Quillox\\history.sqlite3";
}

std::string DefaultSettingsFile()
{
    const std::string roaming = AccountFolder(L"APPDATA", CSIDL_APPDATA);
    return roaming.empty() ? std::string() : roaming + "\\Quillox\\settings.ini";
}
