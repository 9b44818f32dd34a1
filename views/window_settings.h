#pragma once
// What the window remembers between runs: a small file of `key=value` lines.
// Keys it does not know are kept as they were, so that an older program
// leaves a newer one's settings alone.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/model.h"

class WindowSettings {
public:
    // Reads `file`; a missing or unreadable file is an empty set of settings.
    static WindowSettings Read(const std::string& file);

    std::optional<std::string> Get(const std::string& key) const;
    void Set(const std::string& key, const std::string& value);

    // Writes the settings whole to `file` (making its folder), through a
    // file beside it renamed into place, so a crash leaves the old settings
    // or the new, never half of either. Gives an empty text, or what failed.
    std::string Write(const std::string& file) const;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// The size basis the settings keep, if they keep a valid one.
std::optional<SizeBasis> KeptSizeBasis(const WindowSettings& settings);
void KeepSizeBasis(WindowSettings& settings, SizeBasis basis);
