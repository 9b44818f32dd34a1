/*
 * Builds both paths from an absolute XDG variable first and the home folder second, without
 * checking that any folder exists or creating one.
 */
#include "platform/history_location.h"

#include <cstdlib>

#include "platform/account_home_posix.h"

namespace {

std::string HomeFolder()
{
    // An empty HOME fails the slash test too, so the account lookup decides.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    return AccountHomeFolder().value_or(std::string());
}

} // namespace

std::string DefaultHistoryFile()
{
    // A relative setting is to be ignored, as if it were unset.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + "/quillox/history.sqlite3";
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return {};
    }
    // A home of "/" is dropped so the result starts "/.local", not "//.local".
    return (home == "/" ? std::string() : home) + "/.local/state/quillox/history.sqlite3";
}

std::string DefaultSettingsFile()
{
    // An empty value counts as unset: its first character is the terminating null.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        return std::string(config) + "/quillox/settings.ini";
    }
    const std::string home = HomeFolder();
    if (home.empty()) {
        return {};
    }
    return (home == "/" ? std::string() : home) + "/.config/quillox/settings.ini";
}
