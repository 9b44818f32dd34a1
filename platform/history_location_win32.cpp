#include "platform/history_location.h"

#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlobj.h>

#include "platform/wide_text_win32.h"

namespace {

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
    std::wstring folder = WideEnvironmentVariable(variable).value_or(std::wstring());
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
