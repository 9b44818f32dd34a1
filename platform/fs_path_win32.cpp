#include "platform/fs_path.h"

#include <cwchar>

#include "platform/wtf8.h"

// The library's own narrow conversion goes through the C locale (each byte
// one Latin-1 letter) or, at best, the active code page, which is UTF-8 only
// where the manifest is honoured (Windows 10 1903 and later). Our narrow
// paths are WTF-8 everywhere, so the crossing is made here, by hand, on the
// path's native UTF-16 form.
std::filesystem::path ToFsPath(std::string_view narrow)
{
    const std::u16string units = Wtf8ToUtf16(narrow);
    return std::filesystem::path(std::wstring(units.begin(), units.end()));
}

std::string FromFsPath(const std::filesystem::path& path)
{
    const std::wstring& native = path.native();
    return Utf16ToWtf8(std::u16string(native.begin(), native.end()));
}

std::FILE* OpenCFile(std::string_view narrow, const char* mode)
{
    const std::u16string name = Wtf8ToUtf16(narrow);
    const std::u16string wideMode = Wtf8ToUtf16(mode);
    return _wfopen(reinterpret_cast<const wchar_t*>(name.c_str()), reinterpret_cast<const wchar_t*>(wideMode.c_str()));
}
