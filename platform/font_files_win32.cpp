#include "platform/font_files.h"

#include <string>

#include <windows.h>

#include "platform/wtf8.h"

namespace {

struct FontCandidate {
    const wchar_t* fileName;
    int index;
};

// Segoe UI is the system's own interface font; Tahoma is on every Windows
// as well, and Wine's Fonts folder holds its own Tahoma.
constexpr FontCandidate kInterfaceFonts[] = {
    {L"segoeui.ttf", 0},
    {L"tahoma.ttf", 0},
};

// Chinese first (it also carries kana), then Japanese and Korean for what it
// lacks; older systems have only SimSun or MS Gothic. Each is merged for the
// characters the ones before it do not have.
constexpr FontCandidate kFallbackFonts[] = {
    {L"msyh.ttc", 0},      // Microsoft YaHei
    {L"YuGothM.ttc", 0},   // Yu Gothic Medium
    {L"meiryo.ttc", 0},
    {L"malgun.ttf", 0},    // Malgun Gothic
    {L"simsun.ttc", 0},
    {L"msgothic.ttc", 0},
    {L"gulim.ttc", 0},
};
constexpr std::size_t kMaxFallbackFonts = 4;

// %WINDIR%\Fonts, or empty when the system will not say where Windows is.
std::wstring FontsFolder()
{
    wchar_t buffer[MAX_PATH];
    const UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring folder(buffer, length);
    if (folder.back() != L'\\') {
        folder += L'\\';
    }
    return folder + L"Fonts\\";
}

bool IsFile(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

FontFile AsFontFile(const std::wstring& path, int index)
{
    const std::u16string wide(path.begin(), path.end());
    return FontFile{Utf16ToWtf8(wide), index};
}

} // namespace

FontFile FindInterfaceFontFile()
{
    const std::wstring folder = FontsFolder();
    if (folder.empty()) {
        return {};
    }
    for (const FontCandidate& candidate : kInterfaceFonts) {
        const std::wstring path = folder + candidate.fileName;
        if (IsFile(path)) {
            return AsFontFile(path, candidate.index);
        }
    }
    return {};
}

std::vector<FontFile> FindFallbackFontFiles(const std::vector<char32_t>& codePoints)
{
    std::vector<FontFile> found;
    const std::wstring folder = FontsFolder();
    if (codePoints.empty() || folder.empty()) {
        return found;
    }
    // Coverage is not asked of the files here: the atlas builder takes each
    // character from the first of them that has it.
    for (const FontCandidate& candidate : kFallbackFonts) {
        const std::wstring path = folder + candidate.fileName;
        if (found.size() < kMaxFallbackFonts && IsFile(path)) {
            found.push_back(AsFontFile(path, candidate.index));
        }
    }
    return found;
}
