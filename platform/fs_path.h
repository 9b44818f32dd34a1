#pragma once
// Narrow strings are how the model stores every path; the file-system library
// wants its own path type. These two are the only crossing points.

#include <filesystem>
#include <string>
#include <string_view>

std::filesystem::path ToFsPath(std::string_view narrow);
std::string FromFsPath(const std::filesystem::path& path);
