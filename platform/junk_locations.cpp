#include "platform/junk_locations.h"

#include <cstdlib>
#include <string_view>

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

JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment)
{
    const std::optional<std::string> windir = environment("WINDIR");
    const std::optional<std::string> temp = environment("TEMP");
    const std::string windowsFolder = windir ? *windir : std::string("C:\\Windows");

    JunkFolderSet set;
    set.folders = {
        {"Windows Temp Folder", windowsFolder + "\\Temp", {}},
        {"User Temp Folder", temp ? *temp : std::string("C:\\Temp"), {}},
        {"Prefetch Cache", "C:\\Windows\\Prefetch", {}},
        {"Windows Update Downloads", "C:\\Windows\\SoftwareDistribution\\Download", {}},
    };
    set.protectedFolders = {windowsFolder, "C:\\Windows"};
    if (const std::optional<std::string> profile = environment("USERPROFILE"); profile && !profile->empty()) {
        set.protectedFolders.push_back(*profile);
    }
    return set;
}

JunkFolderSet LinuxJunkFolders(const EnvironmentLookup& environment)
{
    const std::optional<std::string> home = AbsolutePosixVariable(environment, "HOME");
    const std::optional<std::string> cacheHome = AbsolutePosixVariable(environment, "XDG_CACHE_HOME");
    const std::optional<std::string> dataHome = AbsolutePosixVariable(environment, "XDG_DATA_HOME");

    JunkFolderSet set;
    set.folders = {
        {"User Cache Folder", cacheHome ? *cacheHome : UnderHome(home, ".cache"), {}},
        {"Trash", dataHome ? JoinPosix(*dataHome, "Trash") : UnderHome(home, ".local/share/Trash"), {}},
        {"Crash Reports", "/var/crash", {}},
        // apt holds its lock file here and downloads into partial/ while it runs.
        {"Package Downloads", "/var/cache/apt/archives", {"lock", "partial"}},
    };
    set.protectedFolders = {"/", "/usr", "/etc", "/var"};
    if (home) {
        set.protectedFolders.push_back(*home);
    }
    return set;
}
