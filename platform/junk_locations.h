#pragma once
// The folders the Cleanup tab offers on this system, the folders it must never
// empty, and the one removal it performs. Building the folder sets is plain
// string work on an environment, so both systems' sets can be checked on
// either; reading the real environment and removing entries are per system.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct JunkFolder {
    std::string label;
    std::string path;
    // Names directly inside the folder that belong to another program and
    // stay in place (neither counted nor removed).
    std::vector<std::string> keptEntries;
};

struct JunkFolderSet {
    std::vector<JunkFolder> folders;
    // Folders that must survive any emptying: a location that resolves to one
    // of them, to a folder above one of them, or to a root is never emptied.
    std::vector<std::string> protectedFolders;
};

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

std::optional<std::string> ReadEnvironmentVariable(const char* name);

// The four Windows locations: the Windows folder's Temp (from WINDIR), the
// user's TEMP, the prefetch cache and the update downloads.
JunkFolderSet WindowsJunkFolders(const EnvironmentLookup& environment);

// The Linux locations: the user's cache folder, the Trash, crash reports and
// apt's downloaded packages.
JunkFolderSet LinuxJunkFolders(const EnvironmentLookup& environment);

// This system's set, read from the process environment now.
JunkFolderSet SystemJunkFolders();

// Removes one entry: a file, a link or junction (never what it points to), or
// a folder with everything below it, never descending through a link. Throws
// std::filesystem::filesystem_error on failure, possibly after removing part.
void RemoveEntryWithoutFollowingLinks(const std::filesystem::path& entry);
