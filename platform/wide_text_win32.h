#pragma once
// Windows-only: the crossing between our narrow (WTF-8) text and the UTF-16
// every wide system call takes. Never the code page: a narrow call would read
// a name through the active code page, which is UTF-8 only on systems that
// honour the manifest, and cannot carry an unpaired surrogate at all.

#include <optional>
#include <string>
#include <string_view>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

// An environment variable as the process holds it, in UTF-16 (the C
// library's narrow copy is in the code page, which cannot hold every user's
// name); nullopt when it is unset.
inline std::optional<std::wstring> WideEnvironmentVariable(const wchar_t* name)
{
    std::wstring value(MAX_PATH, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
            return std::nullopt;
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);  // the size asked for, with its terminator
    }
}
