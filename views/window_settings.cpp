/*
 * Turns a text file into an ordered list of named strings and back, and translates between those
 * strings and typed values. The Kept functions parse entries and give nothing when one is missing
 * or malformed, which leaves the fallback to the caller. The Keep functions change the entries in
 * memory only, so nothing reaches the disk until Write is called. PlaceIsOnAMonitor stands apart:
 * it tests a place against the monitors and reads no settings.
 */
#include "views/window_settings.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cmath>
#include <exception>
#include <locale>
#include <sstream>
#include <system_error>

#include "platform/fs_path.h"

namespace {

// These keys and words are the file format: after a change here, entries saved under the old
// spelling are no longer recognised.
constexpr const char* kSizeKey = "size";
constexpr const char* kApparent = "apparent";
constexpr const char* kOnDisk = "on-disk";
constexpr const char* kScanMethodKey = "scan-method";
constexpr const char* kFastest = "fastest";
constexpr const char* kWalkOnly = "walk";
constexpr const char* kZoomKey = "zoom";
constexpr const char* kXKey = "window-x";
constexpr const char* kYKey = "window-y";
constexpr const char* kWidthKey = "window-width";
constexpr const char* kHeightKey = "window-height";
constexpr const char* kMaximizedKey = "window-maximized";
// No window system gives a coordinate or size beyond this; a larger number
// is a damaged file.
constexpr long kLargestCoordinate = 1000000;
// How much of the strip along the window's top must show on one monitor
// for the user to grab it there.
constexpr int kGrabStripWidth = 64;
constexpr int kGrabStripHeight = 24;

std::optional<int> ReadInt(const WindowSettings& settings, const char* key)
{
    const std::optional<std::string> value = settings.Get(key);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const long number = std::stol(*value, &used);
        // The whole text has to be the number: for "120px" stol stops after 3 of 5 characters, so
        // the value is refused.
        if (used != value->size() || number < -kLargestCoordinate || number > kLargestCoordinate) {
            return std::nullopt;
        }
        return static_cast<int>(number);
    } catch (const std::exception&) {
        // stol throws both for text without a number and for one too large for a long; either
        // counts as no value.
        return std::nullopt;
    }
}

} // namespace

WindowSettings WindowSettings::Read(const std::string& file)
{
    WindowSettings settings;
    if (file.empty()) {
        return settings;
    }
    // If the file cannot be opened, the first getline fails and the settings stay empty.
    std::ifstream in(ToFsPath(file), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // A file edited on Windows, or written in text mode there, ends
        // its lines with carriage returns.
        while (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t equals = line.find('=');
        // Lines skipped here are not stored, so a later Write does not bring them back.
        if (line.empty() || line[0] == '#' || equals == std::string::npos || equals == 0) {
            continue;
        }
        // Splits at the first equals sign, so "a=b=c" gives the key "a" and the value "b=c". Of a
        // repeated key, the last value wins.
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
    // Reached only for a new key, so names stay unique and the entries keep their order.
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
    // Beside the target, so the rename stays within one file system.
    std::filesystem::path fresh = path;
    fresh += ".new";
    {
        // The enclosing block closes the stream before the rename, as Windows does not rename a
        // file held open like this.
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        for (const auto& [name, value] : entries_) {
            // A line break in a value would become a line of its own.
            if (name.find_first_of("\r\n=") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
                // Leaves out this entry alone. A name holding an equals sign would be read back
                // split in the wrong place.
                continue;
            }
            out << name << '=' << value << '\n';
        }
        // Brings out errors still hidden by buffering, such as a full disk, before the stream is
        // tested.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(fresh, error);
            return "cannot write " + FromFsPath(fresh);
        }
    }
    std::filesystem::rename(fresh, path, error);
    if (error) {
        // A separate code, so that the cleanup does not overwrite the rename's error, which is
        // reported below.
        std::error_code ignored;
        std::filesystem::remove(fresh, ignored);
        return "cannot replace " + file + ": " + error.message();
    }
    return {};
}

std::optional<SizeBasis> KeptSizeBasis(const WindowSettings& settings)
{
    const std::optional<std::string> value = settings.Get(kSizeKey);
    // An empty optional equals neither word, so a missing entry falls through to the end, as an
    // unknown word does.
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

std::optional<ScanMethodChoice> KeptScanMethodChoice(const WindowSettings& settings)
{
    const std::optional<std::string> value = settings.Get(kScanMethodKey);
    if (value == kFastest) {
        return ScanMethodChoice::Fastest;
    }
    if (value == kWalkOnly) {
        return ScanMethodChoice::WalkOnly;
    }
    return std::nullopt;
}

void KeepScanMethodChoice(WindowSettings& settings, ScanMethodChoice choice)
{
    settings.Set(kScanMethodKey, choice == ScanMethodChoice::WalkOnly ? kWalkOnly : kFastest);
}

std::optional<float> KeptZoom(const WindowSettings& settings)
{
    const std::optional<std::string> value = settings.Get(kZoomKey);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    // Written with a dot whatever the user's locale says.
    std::istringstream in(*value);
    in.imbue(std::locale::classic());
    float zoom = 0.0f;
    // Reading a plain number runs to the end of the text and sets eof; in "1.25x" the x is left
    // over, so the value is refused.
    if (!(in >> zoom) || !in.eof() || !std::isfinite(zoom)) {
        return std::nullopt;
    }
    return zoom;
}

void KeepZoom(WindowSettings& settings, float zoom)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // Rounds to hundredths: 1.337 becomes 133.7, then 134, and is written as 1.34.
    out << std::round(zoom * 100.0f) / 100.0f;
    settings.Set(kZoomKey, out.str());
}

std::optional<WindowPlace> KeptWindowPlace(const WindowSettings& settings)
{
    const auto x = ReadInt(settings, kXKey);
    const auto y = ReadInt(settings, kYKey);
    const auto width = ReadInt(settings, kWidthKey);
    const auto height = ReadInt(settings, kHeightKey);
    // A position may be negative, as on a monitor to the left of the main one, but a size may not
    // be zero or less.
    if (!x || !y || !width || !height || *width <= 0 || *height <= 0) {
        return std::nullopt;
    }
    // A missing flag, or any text but "1", means not maximized.
    return WindowPlace{*x, *y, *width, *height, settings.Get(kMaximizedKey) == "1"};
}

void KeepWindowPlace(WindowSettings& settings, const WindowPlace& place)
{
    settings.Set(kXKey, std::to_string(place.x));
    settings.Set(kYKey, std::to_string(place.y));
    settings.Set(kWidthKey, std::to_string(place.width));
    settings.Set(kHeightKey, std::to_string(place.height));
    settings.Set(kMaximizedKey, place.maximized ? "1" : "0");
}

bool PlaceIsOnAMonitor(const WindowPlace& place, const std::vector<MonitorArea>& monitors)
{
    // A window narrower than the strip has to show its whole width instead.
    const int needed = std::min(place.width, kGrabStripWidth);
    for (const MonitorArea& monitor : monitors) {
        const long left = std::max<long>(place.x, monitor.x);
        const long right = std::min<long>(static_cast<long>(place.x) + place.width, static_cast<long>(monitor.x) + monitor.width);
        const long top = std::max<long>(place.y, monitor.y);
        const long bottom = std::min<long>(static_cast<long>(place.y) + kGrabStripHeight, static_cast<long>(monitor.y) + monitor.height);
        // Each monitor is judged alone: a strip showing 40 units on each of two is refused. With a
        // monitor spanning 0 to 1920, a wide window at x 1900 shows only 20 of the 64 units
        // needed, while one at -100 and 800 wide shows 700. Vertically, any overlap with the strip
        // is enough.
        if (right - left >= needed && bottom > top) {
            return true;
        }
    }
    return false;
}
