#include "platform/folder_clean.h"

#include <algorithm>
#include <utility>

namespace {

CleanProbe& Probe()
{
    static CleanProbe probe;
    return probe;
}

bool AnyIsOrIsBelow(const std::vector<PlaceChain>& places, const std::string& key)
{
    return std::any_of(places.begin(), places.end(), [&](const PlaceChain& place) { return place.IsOrIsAbove(key); });
}

// A home folder that is a root, that holds a forbidden folder or that lies
// in the system's own folders would let "strictly below the home" take in
// system files: then no user location is allowed anywhere.
bool HomeIsUsable(const ResolvedGuard& guard)
{
    const PlaceChain& home = guard.home;
    return home.keys.size() >= 2 && !AnyIsOrIsBelow(guard.forbidden, home.keys.front()) &&
           !IsSystemPlace(home, guard);
}

bool Contains(const std::vector<std::string>& keys, const std::string& key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool IsRootOrUntold(const PlaceChain& location)
{
    return !location.Known() || location.keys.size() < 2 || location.fileSystemRoot;
}

// A forbidden or user folder, the home, or a folder above any of them.
bool IsGuardedFolder(const PlaceChain& location, const ResolvedGuard& guard)
{
    const std::string& self = location.keys.front();
    return AnyIsOrIsBelow(guard.forbidden, self) || AnyIsOrIsBelow(guard.userFolders, self) ||
           guard.home.IsOrIsAbove(self);
}

// A folder at or above the home stands for the whole home: as a settings
// folder or a user folder it would take in every location there.
bool NamesAFolderOfItsOwn(const PlaceChain& place, const ResolvedGuard& guard)
{
    return place.Known() && !(guard.home.Known() && guard.home.IsOrIsAbove(place.keys.front()));
}

// At, below or above one of the user's settings and data folders. A place
// strictly below one may be excused (the Trash in the data folder); a
// settings folder itself, or one that holds one, never.
bool TouchesSettings(const PlaceChain& location, const ResolvedGuard& guard, bool excuseBelow)
{
    const std::string& self = location.keys.front();
    return std::any_of(guard.settings.begin(), guard.settings.end(), [&](const PlaceChain& settings) {
        if (!NamesAFolderOfItsOwn(settings, guard)) {
            return false;
        }
        if (settings.IsOrIsAbove(self)) {
            return true;
        }
        return !excuseBelow && location.IsOrIsAbove(settings.keys.front());
    });
}

// Strictly inside one of the user's own folders (Documents, Pictures, ...).
bool InsideUserFolder(const PlaceChain& location, const ResolvedGuard& guard)
{
    return std::any_of(guard.userFolders.begin(), guard.userFolders.end(), [&](const PlaceChain& folder) {
        return NamesAFolderOfItsOwn(folder, guard) && location.IsOrIsAbove(folder.keys.front());
    });
}

char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool PlaceChain::IsOrIsAbove(const std::string& key) const
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool IsProtectedPlace(const PlaceChain& location, const ResolvedGuard& guard)
{
    return IsRootOrUntold(location) || IsGuardedFolder(location, guard);
}

bool IsSystemPlace(const PlaceChain& location, const ResolvedGuard& guard)
{
    if (!location.Known()) {
        return false;
    }
    const std::string& self = location.keys.front();
    if (Contains(guard.systemEntryKeys, self)) {
        return true;
    }
    // Below one, or holding one: moving /var/lib away takes dpkg's records.
    return AnyIsOrIsBelow(guard.system, self) ||
           std::any_of(guard.system.begin(), guard.system.end(), [&](const PlaceChain& place) {
               return place.Known() && location.IsOrIsAbove(place.keys.front());
           });
}

CleanVerdict JudgePlace(const PlaceChain& location, bool insideHome, const ResolvedGuard& guard)
{
    if (!location.Known() || location.keys.size() < 2) {
        return CleanVerdict::Protected;  // a root, or a place that cannot be told
    }
    const std::string& self = location.keys.front();
    const bool atOwnPlace = Contains(guard.ownPlaceKeys, self);
    // A mount top is a file system of its own: emptied only where its row
    // belongs and when it is the user's (a ~/.cache on tmpfs), never a
    // volume or a bind mount of something else that happens to be there.
    if (location.fileSystemRoot && !(atOwnPlace && location.ownedByUser)) {
        return CleanVerdict::Protected;
    }
    // The second line: whatever the allow-list says, these never go, nor
    // anything that holds them.
    if (IsGuardedFolder(location, guard)) {
        return CleanVerdict::Protected;
    }
    // The system's own cache folders (a Windows Temp) are known exactly;
    // anything else in the system's folders is refused, wherever a variable
    // points.
    if (Contains(guard.knownPlaceKeys, self)) {
        return CleanVerdict::Allowed;
    }
    if (IsSystemPlace(location, guard)) {
        return CleanVerdict::Protected;
    }
    // Settings, keys and mail are no cache, whichever variable points there.
    if (TouchesSettings(location, guard, guard.ownPlacesInSettings && atOwnPlace)) {
        return CleanVerdict::Protected;
    }
    if (InsideUserFolder(location, guard)) {
        return CleanVerdict::Protected;
    }
    if (insideHome) {
        const bool belowHome = HomeIsUsable(guard) &&
                               std::find(location.keys.begin() + 1, location.keys.end(), guard.home.keys.front()) !=
                                   location.keys.end();
        return belowHome ? CleanVerdict::Allowed : CleanVerdict::OutsideHome;
    }
    return atOwnPlace && location.ownedByUser ? CleanVerdict::Allowed : CleanVerdict::Protected;
}

PlaceChain ChainOfWindowsPath(std::string_view path)
{
    std::string text;
    text.reserve(path.size());
    for (const char c : path) {
        text.push_back(c == '/' ? '\\' : FoldAscii(c));
    }
    std::string_view rest = text;
    std::string root;
    if (rest.starts_with("\\\\?\\unc\\") || (rest.starts_with("\\\\") && !rest.starts_with("\\\\?\\"))) {
        // \\server\share is the root of a network path.
        rest.remove_prefix(rest.starts_with("\\\\?\\") ? 8 : 2);
        const std::size_t server = rest.find('\\');
        if (server == std::string_view::npos || server == 0) {
            return {};
        }
        std::size_t share = rest.find('\\', server + 1);
        share = share == std::string_view::npos ? rest.size() : share;
        if (share == server + 1) {
            return {};
        }
        root = "\\\\" + std::string(rest.substr(0, share));
        rest.remove_prefix(share);
    } else {
        if (rest.starts_with("\\\\?\\")) {
            rest.remove_prefix(4);
        }
        if (rest.size() < 2 || rest[1] != ':' || !(rest[0] >= 'a' && rest[0] <= 'z') ||
            (rest.size() > 2 && rest[2] != '\\')) {
            return {};
        }
        root = std::string(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    std::vector<std::string> names;
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == '\\') {
            rest.remove_prefix(1);
        }
        const std::size_t end = std::min(rest.find('\\'), rest.size());
        std::string name(rest.substr(0, end));
        rest.remove_prefix(end);
        // Win32 drops trailing dots and blanks from a name ("Windows." is
        // "Windows"); "." and ".." are never part of a final path.
        while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
            name.pop_back();
        }
        if (!name.empty()) {
            names.push_back(std::move(name));
        } else if (end > 0) {
            return {};  // "." or "..": not a final path
        }
    }
    PlaceChain chain;
    for (std::size_t count = names.size() + 1; count-- > 0;) {
        std::string key = root + "\\";
        for (std::size_t i = 0; i < count; ++i) {
            key += names[i];
            if (i + 1 < count) {
                key += '\\';
            }
        }
        chain.keys.push_back(std::move(key));
    }
    chain.fileSystemRoot = names.empty();
    return chain;
}

CleanTally MeasureCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                              CleanProgress* progress)
{
    return WalkCleanFolder(false, path, rules, guard, progress);
}

CleanTally EmptyCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                            CleanProgress* progress)
{
    return WalkCleanFolder(true, path, rules, guard, progress);
}

void SetCleanProbe(CleanProbe probe)
{
    Probe() = std::move(probe);
}

void RunCleanProbe(const std::string& name)
{
    if (Probe()) {
        Probe()(name);
    }
}
