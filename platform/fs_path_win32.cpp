#include "platform/fs_path.h"

// The executable's manifest makes the active code page UTF-8, so the
// library's narrow conversion is UTF-8 both ways.
std::filesystem::path ToFsPath(std::string_view narrow)
{
    return std::filesystem::path(std::string(narrow));
}

std::string FromFsPath(const std::filesystem::path& path)
{
    return path.string();
}
