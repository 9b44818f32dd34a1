#include "platform/junk_locations.h"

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

} // namespace

JunkFolderSet SystemJunkFolders()
{
    return LinuxJunkFolders([](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = ReadEnvironmentVariable(name);
        if (std::string_view(name) == "HOME" && (!value || value->empty())) {
            return HomeFromAccount();
        }
        return value;
    });
}

// The library's removal opens every folder relative to its parent and refuses
// to follow a link while doing so, so a link is unlinked, never descended.
void RemoveEntryWithoutFollowingLinks(const std::filesystem::path& entry)
{
    std::filesystem::remove_all(entry);
}
