#pragma once
// Windows paths as the scan wrote them, in the extended-length form
// ("\\?\C:\...", "\\?\UNC\server\share\...") that the system takes as
// written. The ordinary form is rewritten on its way in (a trailing dot or
// blank of a name dropped), so `report.` would name its neighbour `report`;
// the extended form names the very entry the scan listed. Pure code on
// narrow (WTF-8) text, the same on every system.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct WindowsPathParts {
    // "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\": the top of
    // the volume, ending in a backslash.
    std::string root;
    // The names below it, each exactly as given.
    std::vector<std::string> names;

    // The root followed by the first `count` names.
    std::string Prefix(std::size_t count) const;
    std::string Full() const { return Prefix(names.size()); }
};

// Splits a full path (drive, UNC or already extended) into its volume top
// and names. "." and ".." of an ordinary path are resolved as the system
// would, but no name is trimmed; an already extended path is taken as it is.
// None for a path that does not start at a volume's top (relative, "C:x",
// "\x").
std::optional<WindowsPathParts> SplitWindowsPath(std::string_view path);

// The extended-length form of a full path, or empty when it has none.
std::string ExtendedWindowsPath(std::string_view path);

// The entry the ordinary form of `parts` would name instead (each name with
// its trailing dots and blanks dropped), in the extended form: where it
// differs from `parts.Full()`, a program that still reads the ordinary form
// would take that neighbour.
std::string OrdinaryFormNeighbour(const WindowsPathParts& parts);

// The text to give the shell for the entry: the ordinary form where the
// system reads it back as exactly this entry (no name ends in a dot or
// blank or is a device name, and it fits the classic length), since parts
// of the shell take no other; otherwise the extended form, which alone names
// such an entry at all.
std::string ShellParsingName(const WindowsPathParts& parts);

// Whether a final path ("\\?\C:\$Recycle.Bin\S-1-5-...\$R1X2Y3Z.txt") lies
// in a drive's Recycle Bin, whatever the case of its name.
bool IsInRecycleBin(std::string_view finalPath);
