#include "platform/junk_locations.h"

#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// The home folder of the account the program runs as, for when HOME is unset.
std::optional<std::string> HomeFromAccount()
{
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) {
        bufferSize = 16384;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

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
            return HomeFromAccount();
        }
        return value;
    };
    return LinuxJunkFolders(environment, ReadUserDirs(environment));
}
