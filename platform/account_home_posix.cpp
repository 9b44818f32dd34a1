/*
 * Looks up the real user id's home folder with the reentrant passwd call.
 */
#include "platform/account_home_posix.h"

#include <vector>

#include <pwd.h>
#include <unistd.h>

std::optional<std::string> AccountHomeFolder()
{
    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (bufferSize <= 0) {
        bufferSize = 16384;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    // An account without an entry gives 0 with a null result, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    // Copied because pw_dir points into the local buffer.
    return std::string(found->pw_dir);
}
