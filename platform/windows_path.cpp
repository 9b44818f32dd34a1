/*
 * Parses Windows paths into a volume top and a list of names, and builds other spellings of the
 * same entry from those parts. SplitWindowsPath is the way in: it picks the kind of path by its
 * prefix, normalises the top to the extended form and leaves the rest to NamesOf. The neighbour
 * and shell functions work on the parts, comparing rebuilt text to decide whether the ordinary
 * form still names the same entry. Nothing here touches the file system, so the results depend on
 * the text alone.
 */
#include "platform/windows_path.h"

namespace {

constexpr std::string_view kExtended = "\\\\?\\";
constexpr std::string_view kExtendedUnc = "\\\\?\\UNC\\";

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The names of `rest`, split at either separator, empty names dropped.
// `resolveDots` applies "." and ".." as the ordinary form does; ".." never
// climbs above the volume's top.
std::vector<std::string> NamesOf(std::string_view rest, bool resolveDots)
{
    std::vector<std::string> names;
    while (!rest.empty()) {
        std::size_t end = 0;
        // In an extended path only the backslash separates; a "/" there stays part of the name.
        // With resolveDots, "a/.\b\..\c" yields the names a and c.
        while (end < rest.size() && !(resolveDots ? IsSeparator(rest[end]) : rest[end] == '\\')) {
            ++end;
        }
        const std::string_view name = rest.substr(0, end);
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        if (name.empty() || (resolveDots && name == ".")) {
            continue;
        }
        if (resolveDots && name == "..") {
            if (!names.empty()) {
                names.pop_back();
            }
            continue;
        }
        names.emplace_back(name);
    }
    return names;
}

// Splits "server\share\rest" into the share's top and the rest.
bool SplitShare(std::string_view text, std::string& top, std::string_view& rest, bool anySeparator)
{
    auto separator = [&](char c) { return anySeparator ? IsSeparator(c) : c == '\\'; };
    std::size_t at = 0;
    // One pass takes the server, the next the share. The final separator may be missing:
    // "server\share" appends "server\share\" and leaves rest empty. Text is appended to top, so
    // the caller puts the prefix there first; on failure top may be half filled and must be
    // dropped.
    for (int part = 0; part < 2; ++part) {
        const std::size_t start = at;
        while (at < text.size() && !separator(text[at])) {
            ++at;
        }
        if (at == start) {
            return false;  // no server or no share
        }
        top.append(text.substr(start, at - start));
        top.push_back('\\');
        if (at < text.size()) {
            ++at;
        }
    }
    rest = text.substr(at);
    return true;
}

} // namespace

std::string WindowsPathParts::Prefix(std::size_t count) const
{
    std::string path = root;
    // The root already ends in a backslash, so a separator goes only between names. A count beyond
    // the last name gives the full path.
    for (std::size_t i = 0; i < count && i < names.size(); ++i) {
        if (i > 0) {
            path.push_back('\\');
        }
        path += names[i];
    }
    return path;
}

std::optional<WindowsPathParts> SplitWindowsPath(std::string_view path)
{
    WindowsPathParts parts;
    std::string_view rest;
    bool resolveDots = true;
    // This test must come before the shorter prefix, which also matches such a path and would take
    // "UNC" for the volume.
    if (path.substr(0, kExtendedUnc.size()) == kExtendedUnc) {
        parts.root = std::string(kExtendedUnc);
        if (!SplitShare(path.substr(kExtendedUnc.size()), parts.root, rest, false)) {
            return std::nullopt;
        }
        resolveDots = false;
    } else if (path.substr(0, kExtended.size()) == kExtended) {
        // "\\?\C:\..." or "\\?\Volume{...}\...": the first name is the volume.
        const std::string_view after = path.substr(kExtended.size());
        const std::size_t slash = after.find('\\');
        // A backslash right after the prefix, or nothing at all, leaves no volume name. With no
        // backslash further on, the whole remainder is the volume: "\\?\C:" gets the root
        // "\\?\C:\".
        if (slash == 0 || after.empty()) {
            return std::nullopt;
        }
        parts.root = std::string(kExtended) + std::string(after.substr(0, slash)) + "\\";
        rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash + 1);
        resolveDots = false;
    } else if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == ':' && IsSeparator(path[2])) {
        parts.root = std::string(kExtended) + static_cast<char>(path[0]) + ":\\";
        rest = path.substr(3);
    } else if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
               !(path.size() >= 3 && (path[2] == '?' || path[2] == '.'))) {
        // Paths starting "\\?" or "\\." were kept out by the condition above, so a device path
        // such as "\\.\C:" is not read as a server named ".".
        parts.root = std::string(kExtendedUnc);
        if (!SplitShare(path.substr(2), parts.root, rest, true)) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    parts.names = NamesOf(rest, resolveDots);
    return parts;
}

std::string ExtendedWindowsPath(std::string_view path)
{
    const std::optional<WindowsPathParts> parts = SplitWindowsPath(path);
    return parts ? parts->Full() : std::string();
}

std::string OrdinaryFormNeighbour(const WindowsPathParts& parts)
{
    WindowsPathParts neighbour;
    neighbour.root = parts.root;
    for (const std::string& name : parts.names) {
        // "report. ." is cut to "report". A name made up of dots and blanks alone has nothing left
        // and is dropped, so the neighbour can have fewer names than parts.
        const std::size_t kept = name.find_last_not_of(". ");
        if (kept != std::string::npos) {
            neighbour.names.push_back(name.substr(0, kept + 1));
        }
    }
    return neighbour.Full();
}

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9, with or without an extension, name
// devices in the ordinary form.
bool IsDeviceName(std::string_view name)
{
    // The extension goes first, then the blanks before it: "nul .txt" becomes "nul " and then
    // "nul", which folds to NUL.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') {
        name.remove_suffix(1);
    }
    std::string folded;
    for (const char c : name) {
        folded.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    if (folded == "CON" || folded == "PRN" || folded == "AUX" || folded == "NUL") {
        return true;
    }
    // COM1 matches, while COM0 and COM10 do not.
    return folded.size() == 4 && (folded.starts_with("COM") || folded.starts_with("LPT")) && folded[3] >= '1' &&
           folded[3] <= '9';
}

// The classic limit of an ordinary path, terminator included.
constexpr std::size_t kClassicPathLength = 260;

} // namespace

std::string ShellParsingName(const WindowsPathParts& parts)
{
    const std::string extended = parts.Full();
    // Any difference means that trimming would change a name, so the ordinary form would reach
    // another entry.
    if (OrdinaryFormNeighbour(parts) != extended) {
        return extended;
    }
    // Device names need their own test, because "con.txt" loses nothing to trimming and passes the
    // comparison above.
    for (const std::string& name : parts.names) {
        if (name == "." || name == ".." || IsDeviceName(name)) {
            return extended;
        }
    }
    std::string ordinary;
    if (extended.starts_with(kExtendedUnc)) {
        // "\\?\UNC\server\share\a" becomes "\\server\share\a".
        ordinary = "\\\\" + extended.substr(kExtendedUnc.size());
    } else if (extended.starts_with(kExtended) && extended.size() > kExtended.size() + 1 &&
               extended[kExtended.size() + 1] == ':') {
        ordinary = extended.substr(kExtended.size());
    } else {
        return extended;  // a volume named by its GUID has no ordinary form
    }
    // The limit counts the terminator, so 259 is the longest that passes. Length is taken in
    // bytes, which are never fewer than the UTF-16 units, so names outside ASCII can only switch
    // to the extended form sooner.
    return ordinary.size() < kClassicPathLength ? ordinary : extended;
}

bool IsInRecycleBin(std::string_view finalPath)
{
    const std::optional<WindowsPathParts> parts = SplitWindowsPath(finalPath);
    // The bin folder itself has a single name and does not count as lying in the bin.
    if (!parts || parts->names.size() < 2) {
        return false;
    }
    const std::string& top = parts->names.front();
    constexpr std::string_view kBin = "$recycle.bin";
    // Equal lengths are also what keeps the index into kBin within range below.
    if (top.size() != kBin.size()) {
        return false;
    }
    for (std::size_t i = 0; i < top.size(); ++i) {
        const char c = top[i] >= 'A' && top[i] <= 'Z' ? static_cast<char>(top[i] - 'A' + 'a') : top[i];
        if (c != kBin[i]) {
            return false;
        }
    }
    return true;
}
