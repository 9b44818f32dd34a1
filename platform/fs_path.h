#pragma once
// Narrow strings are how the model stores every path; the file-system library
// wants its own path type. These two are the only crossing points.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path ToFsPath(std::string_view narrow);
std::string FromFsPath(const std::filesystem::path& path);

// std::fopen for a narrow path: on Windows the C library would read the name
// in the code page, so the name goes to the system in UTF-16 instead. errno
// tells why it failed.
std::FILE* OpenCFile(std::string_view narrow, const char* mode);
