#include "platform/junk_locations.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "platform/volume_list.h"

namespace {

// "/home/ann/" and ".cache" give "/home/ann/.cache"; the result is always
// narrow and slash-separated, whichever system builds it.
std::string JoinPosix(std::string base, std::string_view tail)
{
    while (base.size() > 1 && base.back() == '/') {
        base.pop_back();
    }
    if (base != "/") {
        base += '/';
    }
    base += tail;
    return base;
}

// Base-directory variables only count when they hold an absolute path;
// anything else is to be ignored, and a relative path would point wherever
// the program happened to start.
std::optional<std::string> AbsolutePosixVariable(const EnvironmentLookup& environment, const char* name)
{
    std::optional<std::string> value = environment(name);
    if (!value || value->empty() || value->front() != '/') {
        return std::nullopt;
    }
    return value;
}

// Under the user's home folder, or nothing when there is no usable home: an
// empty path cannot be listed, so such a row measures 0 B and is never emptied.
std::string UnderHome(const std::optional<std::string>& home, std::string_view tail)
{
    return home ? JoinPosix(*home, tail) : std::string();
}

} // namespace

std::optional<std::string> ReadEnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

namespace {

// Folder names below a Windows path, joined with backslashes.
std::string JoinWindows(std::string base, std::string_view tail)
{
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) {
        base.pop_back();
    }
    return base + "\\" + std::string(tail);
}

// The folders a home holds for the user's own files, under their standard
// names; a renamed or moved one is added from the user's settings.
constexpr std::string_view kUserFolderNames[] = {"Desktop",  "Documents", "Downloads", "Music",
                                                 "Pictures", "Public",    "Templates", "Videos"};

// Settings, program data, keys and mail below the home: what the base
// folders default to, and the key stores that live beside them.
constexpr std::string_view kSettingsFolderNames[] = {".config", ".local", ".ssh", ".gnupg"};

} // namespace

JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment, const WindowsSystemFolders& system)
{
    const std::optional<std::string> windir = environment("WINDIR");
    const std::optional<std::string> temp = environment("TEMP");
    const std::string windowsFolder = windir ? *windir : std::string("C:\\Windows");

    JunkFolderSet set;
    JunkFolder windowsTemp{"Windows Temp Folder", windowsFolder + "\\Temp", {}};
    windowsTemp.rules.knownPlaces = {JoinWindows(system.windowsFolder, "Temp")};
    JunkFolder userTemp{"User Temp Folder", temp ? *temp : std::string("C:\\Temp"), {}};
    userTemp.rules.insideHome = true;
    userTemp.rules.knownPlaces = {"C:\\Temp"};
    JunkFolder prefetch{"Prefetch Cache", "C:\\Windows\\Prefetch", {}};
    prefetch.rules.knownPlaces = {prefetch.path};
    JunkFolder updates{"Windows Update Downloads", "C:\\Windows\\SoftwareDistribution\\Download", {}};
    updates.rules.knownPlaces = {updates.path};
    set.folders = {windowsTemp, userTemp, prefetch, updates};

    set.guard.home = system.profile;
    if (!system.profile.empty()) {
        for (const std::string_view name : kUserFolderNames) {
            set.guard.userFolders.push_back(JoinWindows(system.profile, name));
        }
    }
    set.guard.forbidden = {windowsFolder,          system.windowsFolder,     "C:\\Windows",
                           "C:\\Program Files",    "C:\\Program Files (x86)", "C:\\ProgramData",
                           "C:\\Users"};
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432", "ProgramData", "PUBLIC"}) {
        if (const std::optional<std::string> value = environment(name); value && !value->empty()) {
            set.guard.forbidden.push_back(*value);
        }
    }
    set.guard.system = {windowsFolder, system.windowsFolder, "C:\\Windows", "C:\\Program Files",
                        "C:\\Program Files (x86)"};
    for (const char* name : {"ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"}) {
        if (const std::optional<std::string> value = environment(name); value && !value->empty()) {
            set.guard.system.push_back(*value);
        }
    }
    return set;
}

JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment)
{
    const std::optional<std::string> windir = environment("WINDIR");
    const std::optional<std::string> profile = environment("USERPROFILE");
    return WindowsJunkFolders(environment, {windir ? *windir : std::string("C:\\Windows"), profile.value_or("")});
}

const std::vector<std::string>& LinuxSystemFolders()
{
    // The installed system and the package managers' own records: a program
    // may need any file here at any moment. The merged-/usr links at the
    // root are listed as links too. /var/log, /var/cache, /opt and /srv are
    // not: a large log or cache is what people come to remove.
    static const std::vector<std::string> folders = {
        "/usr",  "/etc",   "/boot",  "/bin",          "/sbin",         "/lib",
        "/lib32", "/lib64", "/libx32", "/var/lib/dpkg", "/var/lib/apt", "/var/lib/rpm",
    };
    return folders;
}

std::vector<std::string> LinuxUserFolders(const std::string& home, std::string_view userDirsText)
{
    std::vector<std::string> folders;
    if (home.empty()) {
        return folders;
    }
    for (const std::string_view name : kUserFolderNames) {
        folders.push_back(JoinPosix(home, name));
    }
    // Lines read XDG_DOCUMENTS_DIR="$HOME/Documents" or name an absolute
    // path; one set to the home itself means the folder is switched off.
    while (!userDirsText.empty()) {
        const std::size_t end = std::min(userDirsText.find('\n'), userDirsText.size());
        std::string_view line = userDirsText.substr(0, end);
        userDirsText.remove_prefix(std::min(end + 1, userDirsText.size()));
        const std::size_t equals = line.find('=');
        if (line.starts_with('#') || equals == std::string_view::npos || !line.substr(0, equals).ends_with("_DIR")) {
            continue;
        }
        std::string_view value = line.substr(equals + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
            continue;
        }
        value = value.substr(1, value.size() - 2);
        std::string folder;
        if (value.starts_with("$HOME/")) {
            folder = JoinPosix(home, value.substr(6));
        } else if (value.starts_with('/')) {
            folder = std::string(value);
        }
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        if (!folder.empty() && folder != home &&
            std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

JunkFolderSet LinuxJunkFolders(const EnvironmentLookup& environment, std::string_view userDirsText)
{
    const std::optional<std::string> home = AbsolutePosixVariable(environment, "HOME");
    const std::optional<std::string> cacheHome = AbsolutePosixVariable(environment, "XDG_CACHE_HOME");
    const std::optional<std::string> dataHome = AbsolutePosixVariable(environment, "XDG_DATA_HOME");

    JunkFolderSet set;
    JunkFolder cache{"User Cache Folder", cacheHome ? *cacheHome : UnderHome(home, ".cache"), {}};
    cache.rules.insideHome = true;
    if (home) {
        cache.rules.ownPlaces.push_back(UnderHome(home, ".cache"));
    }
    if (cacheHome) {
        cache.rules.ownPlaces.push_back(*cacheHome);
    }
    JunkFolder trash{"Trash", dataHome ? JoinPosix(*dataHome, "Trash") : UnderHome(home, ".local/share/Trash"), {}};
    trash.rules.insideHome = true;
    // The Trash's own layout stays; what was thrown away goes.
    trash.rules.keptFolders = {"files", "info"};
    // It lives in the data folder, which is otherwise never emptied.
    if (!trash.path.empty()) {
        trash.rules.ownPlaces = {trash.path};
        trash.rules.ownPlacesInSettings = true;
    }
    JunkFolder crashes{"Crash Reports", "/var/crash", {}};
    crashes.rules.knownPlaces = {crashes.path};
    JunkFolder packages{"Package Downloads", "/var/cache/apt/archives", {}};
    packages.rules.knownPlaces = {packages.path};
    // apt holds its lock file here and downloads into partial/ while it runs.
    packages.rules.keptEntries = {"lock", "partial"};
    packages.rules.lockFile = "lock";
    set.folders = {cache, trash, crashes, packages};

    if (home) {
        std::string folder = *home;
        while (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        }
        set.guard.home = folder;
        set.guard.userFolders = LinuxUserFolders(folder, userDirsText);
        for (const std::string_view name : kSettingsFolderNames) {
            set.guard.settings.push_back(JoinPosix(folder, name));
        }
    }
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        if (const std::optional<std::string> value = AbsolutePosixVariable(environment, name)) {
            set.guard.settings.push_back(*value);
        }
    }
    set.guard.forbidden = {"/", "/usr", "/etc", "/var", "/boot", "/opt", "/home"};
    set.guard.system = {LinuxSystemFolders().begin(), LinuxSystemFolders().end()};
    return set;
}

std::vector<std::string> TrashVolumeTops(std::string_view mountTable)
{
    std::vector<std::string> tops;
    std::vector<std::string_view> seen;
    const std::vector<MountEntry> mounts = ParseMountTable(mountTable);
    // From the last: a later mount on the same point hides the earlier one,
    // whether or not the later one is looked at.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        const MountEntry& mount = *it;
        if (std::find(seen.begin(), seen.end(), mount.mountPoint) != seen.end()) {
            continue;
        }
        seen.push_back(mount.mountPoint);
        // A removable disk under a user-space NTFS driver is where a trashed
        // file most often lands; its driver answers as long as the disk is in.
        const bool answers = AnswersWithoutWaiting(mount) || mount.fileSystem == "fuseblk";
        if (answers && IsScannableMount(mount)) {
            tops.push_back(mount.mountPoint);
        }
    }
    std::reverse(tops.begin(), tops.end());
    return tops;
}

std::vector<JunkFolder> VolumeTrashFolders(std::string_view mountTable, std::uint32_t uid, const PathLookup& look)
{
    std::vector<JunkFolder> folders;
    const std::string user = std::to_string(uid);
    for (const std::string& top : TrashVolumeTops(mountTable)) {
        std::vector<std::string> candidates;
        // A shared .Trash that anyone could have replaced or that is not
        // sticky is not used at all, as the layout says.
        const PathLook shared = look(JoinPosix(top, ".Trash"));
        if (shared.exists && shared.folder && !shared.link && shared.sticky) {
            candidates.push_back(JoinPosix(top, ".Trash/" + user));
        }
        candidates.push_back(JoinPosix(top, ".Trash-" + user));
        for (const std::string& path : candidates) {
            const PathLook entry = look(path);
            if (!entry.exists || !(entry.folder || entry.link)) {
                continue;
            }
            JunkFolder trash{"Trash on " + top, path, {}};
            trash.rules.ownPlaces = {path};
            trash.rules.keptFolders = {"files", "info"};
            folders.push_back(std::move(trash));
        }
    }
    return folders;
}

JunkFolderSet SystemCleanupFolders()
{
    JunkFolderSet set = SystemJunkFolders();
    std::vector<JunkFolder> volumes = SystemVolumeTrashFolders();
    set.folders.insert(set.folders.end(), volumes.begin(), volumes.end());
    return set;
}
