/*
 * Supplies the Linux folder rules with live data: environment variables, the user-dirs.dirs text,
 * lstat results, the mount table and the effective user id. SystemJunkFolders passes one
 * environment wrapper to both ReadUserDirs and LinuxJunkFolders, so they work from the same home.
 * No state is kept here between calls.
 */
#include "platform/junk_locations.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/account_home_posix.h"
#include "platform/volume_list.h"

namespace {

// The user's settings for the document folders; none when there is no file.
std::string ReadUserDirs(const EnvironmentLookup& environment)
{
    std::string path;
    if (const std::optional<std::string> config = environment("XDG_CONFIG_HOME"); config && !config->empty() &&
                                                                                  config->front() == '/') {
        path = *config + "/user-dirs.dirs";
    } else if (const std::optional<std::string> home = environment("HOME"); home && !home->empty()) {
        path = *home + "/.config/user-dirs.dirs";
    } else {
        return {};
    }
    // A file that cannot be opened gives empty text, which leaves LinuxUserFolders with just the
    // standard names.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

PathLook LookAt(const std::string& path)
{
    PathLook look;
    struct stat status {};
    // Any failure, not only a missing entry, leaves exists false, so VolumeTrashFolders skips the
    // path.
    if (::lstat(path.c_str(), &status) != 0) {
        return look;
    }
    look.exists = true;
    look.folder = S_ISDIR(status.st_mode);
    look.link = S_ISLNK(status.st_mode);
    look.sticky = (status.st_mode & S_ISVTX) != 0;
    look.owner = status.st_uid;
    return look;
}

} // namespace

JunkFolderSet SystemJunkFolders()
{
    const EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = ReadEnvironmentVariable(name);
        // Only an unset or empty HOME is replaced; a relative one passes through, and
        // LinuxJunkFolders then treats it as no home.
        if (std::string_view(name) == "HOME" && (!value || value->empty())) {
            return AccountHomeFolder();
        }
        return value;
    };
    return LinuxJunkFolders(environment, ReadUserDirs(environment));
}

std::vector<JunkFolder> SystemVolumeTrashFolders()
{
    // Two look-ups per volume, on the volumes that answer at once; a hung
    // block device can still hold them up.
    return VolumeTrashFolders(ReadMountTableText(), ::geteuid(), LookAt);
}
