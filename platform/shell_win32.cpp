#include "platform/shell.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/wtf8.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide strings are UTF-16");

const wchar_t* AsWide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

} // namespace

void OpenFolderInExplorer(const std::string& folder)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        handler(FileManagerRequest::OpenFolder, folder);
        return;
    }
    // The same conversion the scanners used to make the narrow path, undone.
    const std::u16string wideFolder = Wtf8ToUtf16(folder);
    ShellExecuteW(nullptr, L"explore", AsWide(wideFolder), nullptr, nullptr, SW_SHOWDEFAULT);
}

void RevealFileInExplorer(const std::string& file)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        handler(FileManagerRequest::RevealFile, file);
        return;
    }
    const std::u16string parameters = u"/select,\"" + Wtf8ToUtf16(file) + u"\"";
    ShellExecuteW(nullptr, L"open", L"explorer.exe", AsWide(parameters), nullptr, SW_SHOWDEFAULT);
}
