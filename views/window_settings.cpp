#include "views/window_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/fs_path.h"

namespace {

constexpr const char* kSizeKey = "size";
constexpr const char* kApparent = "apparent";
constexpr const char* kOnDisk = "on-disk";

} // namespace

WindowSettings WindowSettings::Read(const std::string& file)
{
    WindowSettings settings;
    if (file.empty()) {
        return settings;
    }
    std::ifstream in(ToFsPath(file), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A file edited on Windows, or written in text mode there, ends
        // its lines with carriage returns.
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t equals = line.find('=');
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) {
            continue;
        }
        settings.Set(line.substr(0, equals), line.substr(equals + 1));
    }
    return settings;
}

std::optional<std::string> WindowSettings::Get(const std::string& key) const
{
    for (const auto& [name, value] : entries_) {
        if (name == key) {
            return value;
        }
    }
    return std::nullopt;
}

void WindowSettings::Set(const std::string& key, const std::string& value)
{
    for (auto& [name, kept] : entries_) {
        if (name == key) {
            kept = value;
            return;
        }
    }
    entries_.emplace_back(key, value);
}

std::string WindowSettings::Write(const std::string& file) const
{
    if (file.empty()) {
        return "no folder for settings is known";
    }
    const std::filesystem::path path = ToFsPath(file);
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) {
        return "cannot create the folder " + FromFsPath(path.parent_path()) + ": " + error.message();
    }
    std::filesystem::path fresh = path;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        for (const auto& [name, value] : entries_) {
            // A line break in a value would become a line of its own.
            if (name.find_first_of("\r\n=") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                continue;
            }
            out << name << '=' << value << '\n';
        }
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(fresh, error);
            return "cannot write " + FromFsPath(fresh);
        }
    }
    std::filesystem::rename(fresh, path, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return "cannot replace " + file + ": " + error.message();
    }
    return {};
}

std::optional<SizeBasis> KeptSizeBasis(const WindowSettings& settings)
{
    const std::optional<std::string> value = settings.Get(kSizeKey);
    if (value == kApparent) {
        return SizeBasis::Apparent;
    }
    if (value == kOnDisk) {
        return SizeBasis::OnDisk;
    }
    return std::nullopt;
}

void KeepSizeBasis(WindowSettings& settings, SizeBasis basis)
{
    settings.Set(kSizeKey, basis == SizeBasis::OnDisk ? kOnDisk : kApparent);
}
