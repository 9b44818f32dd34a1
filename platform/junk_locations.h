#pragma once
// The folders the Cleanup tab offers on this system and the places each is
// judged against. Building the folder sets is plain string work on an
// environment, so both systems' sets can be checked on either; reading the
// real environment is per system.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_clean.h"

struct JunkFolder {
    std::string label;
    std::string path;
    // Where it must lie to be emptied, and what inside it stays.
    CleanRules rules;
};

struct JunkFolderSet {
    std::vector<JunkFolder> folders;
    // What every location is judged against before it is measured or emptied.
    GuardPlaces guard;
};

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> ReadEnvironmentVariable(const char* name);

// The system's own folders, as the system reports them rather than as the
// environment says: the Windows folder and the user's profile.
struct WindowsSystemFolders {
    std::string windowsFolder;
    std::string profile;
};

// The four Windows locations: the Windows folder's Temp (from WINDIR), the
// user's TEMP, the prefetch cache and the update downloads. The one-argument
// form takes the system folders from the environment too.
JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment, const WindowsSystemFolders& system);
JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment);

// The Linux locations: the user's cache folder, the Trash, crash reports and
// apt's downloaded packages. `userDirsText` is the text of the user's
// user-dirs.dirs, when there is one.
JunkFolderSet LinuxJunkFolders(const EnvironmentLookup& environment, std::string_view userDirsText = {});

// The operating system's own folders on Linux: nothing at or below them is
// ever moved away or emptied.
const std::vector<std::string>& LinuxSystemFolders();

// The home's document folders: the standard names below `home`, and those
// the text of user-dirs.dirs names ("$HOME/..." or absolute paths).
std::vector<std::string> LinuxUserFolders(const std::string& home, std::string_view userDirsText);

// What lies at a path, as the system sees the entry itself (a link is never
// followed).
struct PathLook {
    bool exists = false;
    bool folder = false;
    bool link = false;
    bool sticky = false;
    std::uint32_t owner = 0;
};
using PathLookup = std::function<PathLook(const std::string& path)>;

// The mount points whose trash folders may be looked for without waiting:
// scannable mounts of a mount table (the last mounted on a point), on a
// block device or in memory. A network or user-space file system may not
// answer at all, and is passed over.
std::vector<std::string> TrashVolumeTops(std::string_view mountTable);

// The trash folders of user `uid` on those volumes, where the freedesktop
// trash layout puts them: `$top/.Trash/$uid`, when `$top/.Trash` is a sticky
// real folder, and `$top/.Trash-$uid`. One row each, "Trash on $top", which
// may be emptied only exactly there, when it is the user's and no link; one
// that is a link is still offered, to show it refused.
std::vector<JunkFolder> VolumeTrashFolders(std::string_view mountTable, std::uint32_t uid, const PathLookup& look);

// This system's set, read from the process environment now: the fixed
// locations and the guard, without looking at any volume.
JunkFolderSet SystemJunkFolders();

// The user's trash folders on this system's mounted volumes (none on
// Windows, where the shell keeps the Recycle Bin). Looks at two paths per
// volume that answers at once.
std::vector<JunkFolder> SystemVolumeTrashFolders();

// What the Cleanup tab offers: the fixed locations, then the volumes' trash
// folders.
JunkFolderSet SystemCleanupFolders();
