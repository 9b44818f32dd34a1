#pragma once
// Windows-only: the crossing between our narrow (WTF-8) text and the UTF-16
// every wide system call takes. Never the code page: a narrow call would read
// a name through the active code page, which is UTF-8 only on systems that
// honour the manifest, and cannot carry an unpaired surrogate at all.

#include <string>
#include <string_view>

#include "platform/wtf8.h"

inline std::wstring WidePath(std::string_view narrow)
{
    const std::u16string units = Wtf8ToUtf16(narrow);
    return std::wstring(units.begin(), units.end());
}

inline std::string NarrowPath(std::wstring_view wide)
{
    return Utf16ToWtf8(std::u16string(wide.begin(), wide.end()));
}
