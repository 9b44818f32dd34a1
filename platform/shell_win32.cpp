#include "platform/shell.h"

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

} // namespace

void OpenFolderInExplorer(const std::string& folder)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        handler(FileManagerRequest::OpenFolder, folder);
        return;
    }
    const std::u16string wideFolder = ShellForm(folder);
    ShellExecuteW(nullptr, L"explore", AsWide(wideFolder), nullptr, nullptr, SW_SHOWDEFAULT);
}

void RevealFileInExplorer(const std::string& file)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        handler(FileManagerRequest::RevealFile, file);
        return;
    }
    const std::u16string parameters = u"/select,\"" + ShellForm(file) + u"\"";
    ShellExecuteW(nullptr, L"open", L"explorer.exe", AsWide(parameters), nullptr, SW_SHOWDEFAULT);
}
