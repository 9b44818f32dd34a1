#include "platform/shell.h"

#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/windows_path.h"
#include "platform/wtf8.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

const wchar_t* AsWide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// The form the shell reads back as this very entry: the ordinary one where it
// fits the classic length, else the extended one, the only form that reaches
// an entry past 260 characters (or one whose name ends in a dot or blank).
std::u16string ShellForm(const std::string& path)
{
    const std::optional<WindowsPathParts> parts = SplitWindowsPath(path);
    return Wtf8ToUtf16(parts ? ShellParsingName(*parts) : path);
}

// ShellExecuteW answers with a number above 32 on success; below, the
// thread's last error says why, in the system's own words.
std::string ShellExecuteFailure(HINSTANCE result)
{
    if (reinterpret_cast<INT_PTR>(result) > 32) {
        return {};
    }
    const DWORD error = ::GetLastError();
    wchar_t* message = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        error != 0 ? error : static_cast<DWORD>(reinterpret_cast<INT_PTR>(result)), 0,
        reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::u16string text;
    if (length > 0 && message != nullptr) {
        text.assign(reinterpret_cast<const char16_t*>(message), length);
        // The system's messages end with a line break.
        while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ')) {
            text.pop_back();
        }
    }
    if (message != nullptr) {
        ::LocalFree(message);
    }
    if (text.empty()) {
        return "the shell refused it (error " + std::to_string(error != 0 ? error : reinterpret_cast<INT_PTR>(result)) + ")";
    }
    return Utf16ToWtf8(text);
}

} // namespace

FileManagerLaunch OpenFolderInExplorer(const std::string& folder)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        return FileManagerLaunch::Finished(handler(FileManagerRequest::OpenFolder, folder));
    }
    const std::u16string wideFolder = ShellForm(folder);
    const HINSTANCE result = ShellExecuteW(nullptr, L"explore", AsWide(wideFolder), nullptr, nullptr, SW_SHOWDEFAULT);
    return FileManagerLaunch::Finished(ShellExecuteFailure(result));
}

FileManagerLaunch RevealFileInExplorer(const std::string& file)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        return FileManagerLaunch::Finished(handler(FileManagerRequest::RevealFile, file));
    }
    const std::u16string parameters = u"/select,\"" + ShellForm(file) + u"\"";
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", L"explorer.exe", AsWide(parameters), nullptr, SW_SHOWDEFAULT);
    return FileManagerLaunch::Finished(ShellExecuteFailure(result));
}
