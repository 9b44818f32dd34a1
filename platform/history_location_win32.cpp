#include "platform/history_location.h"

#include <cwchar>
#include <cstdlib>
#include <string_view>

#include "platform/wtf8.h"

namespace {

// The folder an environment variable names, without trailing separators;
// empty when it is unset.
std::string FolderFromEnvironment(const wchar_t* variable)
{
    const wchar_t* value = _wgetenv(variable);
    if (value == nullptr || value[0] == L'\0') {
        return {};
    }
    const std::wstring_view wide(value);
    std::u16string units(wide.begin(), wide.end());
    while (!units.empty() && (units.back() == u'\\' || units.back() == u'/')) {
        units.pop_back();
    }
    return Utf16ToWtf8(units);
}

} // namespace

std::string DefaultHistoryFile()
{
    const std::string local = FolderFromEnvironment(L"LOCALAPPDATA");
    return local.empty() ? std::string() : local + "\\Quillox\\history.sqlite3";
}

std::string DefaultSettingsFile()
{
    const std::string roaming = FolderFromEnvironment(L"APPDATA");
    return roaming.empty() ? std::string() : roaming + "\\Quillox\\settings.ini";
}
