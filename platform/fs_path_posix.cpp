#include "platform/fs_path.h"

// File names here are byte strings; they are kept exactly as the system gives
// them, whatever their encoding.
std::filesystem::path ToFsPath(std::string_view narrow)
{
    return std::filesystem::path(std::string(narrow));
}

std::string FromFsPath(const std::filesystem::path& path)
{
    return path.native();
}

std::FILE* OpenCFile(std::string_view narrow, const char* mode)
{
    return std::fopen(std::string(narrow).c_str(), mode);
}
