#include "platform/history_location.h"

#include <cwchar>
#include <cstdlib>
#include <string_view>

#include "platform/wtf8.h"

std::string DefaultHistoryFile()
{
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        return {};
    }
    const std::wstring_view wide(local);
    std::u16string units(wide.begin(), wide.end());
    while (!units.empty() && (units.back() == u'\\' || units.back() == u'/')) {
        units.pop_back();
    }
    return Utf16ToWtf8(units) + "\\Quillox\\history.sqlite3";
}
