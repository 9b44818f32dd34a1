#pragma once
// What the window remembers between runs: a small file of `key=value` lines.
// Keys it does not know are kept as they were, so that an older program
// leaves a newer one's settings alone.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "scan/model.h"
#include "session/scan_session.h"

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

    bool operator==(const WindowSettings&) const = default;

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// The size basis the settings keep, if they keep a valid one.
std::optional<SizeBasis> KeptSizeBasis(const WindowSettings& settings);
void KeepSizeBasis(WindowSettings& settings, SizeBasis basis);

// How a scan reads the tree ("Read ext4 straight from the disk"), if the
// settings keep a valid choice.
std::optional<ScanMethodChoice> KeptScanMethodChoice(const WindowSettings& settings);
void KeepScanMethodChoice(WindowSettings& settings, ScanMethodChoice choice);

// The user's zoom of the whole interface, if the settings keep a number.
std::optional<float> KeptZoom(const WindowSettings& settings);
void KeepZoom(WindowSettings& settings, float zoom);

// Where the window was and how big: the place in the window system's
// screen coordinates, the size in logical units (so it means the same on
// a screen of another scale).
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;
    bool operator==(const WindowPlace&) const = default;
};

// A rectangle of the desktop a monitor shows, in screen coordinates.
struct MonitorArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The place the settings keep, if all its numbers are there and sane.
std::optional<WindowPlace> KeptWindowPlace(const WindowSettings& settings);
void KeepWindowPlace(WindowSettings& settings, const WindowPlace& place);

// Whether a window at `place` could be grabbed on one of `monitors`: a
// strip along its top edge, where the title bar is, lies on one of them. A
// place kept from a monitor that has gone is not used.
bool PlaceIsOnAMonitor(const WindowPlace& place, const std::vector<MonitorArea>& monitors);
