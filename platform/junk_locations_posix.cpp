#include "platform/junk_locations.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/account_home_posix.h"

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
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

JunkFolderSet SystemJunkFolders()
{
    const EnvironmentLookup environment = [](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = ReadEnvironmentVariable(name);
        if (std::string_view(name) == "HOME" && (!value || value->empty())) {
            return AccountHomeFolder();
        }
        return value;
    };
    return LinuxJunkFolders(environment, ReadUserDirs(environment));
}
