#include "platform/trash.h"

#include <string_view>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

// GLib keeps the freedesktop layout: the home's trash under the user's data
// folder for items on the home's file system, the file system's own trash
// folder at its top for the others, each with the record that lets a file
// manager put the item back. GLib reads the home and data folders once, at
// its first use, and keeps them.

namespace {

std::string ParentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The top folder of the file system that holds `path`: the last folder on the
// way up that still lies on the same device.
std::string TopOfFileSystem(const std::string& path, dev_t device)
{
    std::string top = ParentOf(path);
    while (top != "/") {
        const std::string above = ParentOf(top);
        struct stat status {};
        if (::stat(above.c_str(), &status) != 0 || status.st_dev != device) {
            break;
        }
        top = above;
    }
    return top;
}

} // namespace

const char* TrashActionLabel()
{
    return "Move to Trash";
}

const char* TrashPlaceName()
{
    return "the Trash";
}

std::string TrashDestination(const std::string& path)
{
    struct stat item {};
    struct stat home {};
    if (::lstat(path.c_str(), &item) != 0) {
        return "the Trash";
    }
    if (::stat(g_get_home_dir(), &home) == 0 && home.st_dev == item.st_dev) {
        return std::string(g_get_user_data_dir()) + "/Trash";
    }
    // Another file system keeps its own: a shared .Trash folder with one
    // folder per user when the administrator made one, else one of the user's.
    const std::string top = TopOfFileSystem(path, item.st_dev);
    const std::string prefix = top == "/" ? "" : top;
    const std::string uid = std::to_string(::getuid());
    struct stat shared {};
    const std::string sharedTrash = prefix + "/.Trash";
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) != 0) {
        return sharedTrash + "/" + uid;
    }
    return prefix + "/.Trash-" + uid;
}

TrashOutcome MoveToTrash(const std::string& path)
{
    TrashOutcome outcome;
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    outcome.moved = g_file_trash(file, nullptr, &error) != FALSE;
    if (!outcome.moved) {
        outcome.failure = error != nullptr ? error->message : "The system gave no reason.";
    }
    if (error != nullptr) {
        g_error_free(error);
    }
    g_object_unref(file);
    return outcome;
}
