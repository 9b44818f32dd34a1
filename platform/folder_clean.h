#pragma once
// Measuring and emptying one cleanable folder, and the judgement of whether it
// may be touched at all. Both walks go one folder at a time relative to an
// open descriptor (POSIX) or handle (Windows): a link, junction or mount point
// inside is never entered, so nothing outside the folder can be reached
// through it, and measuring counts exactly what emptying would remove.
//
// Before either walk the folder is opened and judged by what it really is
// (device and inode of the descriptor, or the final path of the handle), not
// by the text it was named with. Any one thread at a time per walk; the
// cleaner runs them on its worker.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// Where a folder may lie for it to be measured and emptied, and what inside it
// stays.
struct CleanRules {
    // A user location: it must lie strictly below the home folder (profile).
    bool insideHome = false;
    // Or exactly at one of these places, written as the system names them.
    std::vector<std::string> knownPlaces;
    // Names directly inside that belong to another program: neither counted
    // nor removed.
    std::vector<std::string> keptEntries;
    // Folders directly inside that stay themselves while what they hold goes.
    std::vector<std::string> keptFolders;
    // Where this location belongs, exactly: its row's default place, or the
    // place its variable names. Below the home they are taken as written
    // from the home down, so a link there does not move them. Only here may
    // the location be a mount of its own (a cache on a memory file system),
    // and then only when it belongs to the user. A location that need not
    // lie inside the home (a volume's trash folder) is allowed here only
    // when it belongs to the user.
    std::vector<std::string> ownPlaces;
    // The own places may lie inside the user's settings and data folders:
    // the Trash lives in the data folder.
    bool ownPlacesInSettings = false;
    // A lock file directly inside, which the program that writes there holds
    // while it works (the package manager's `lock`): emptying holds it too,
    // and does not start while another program holds it. Never counted,
    // never removed.
    std::string lockFile;
};

// The places the judgement is made against. Tests pass fixture folders; the
// program passes the user's and the system's own.
struct GuardPlaces {
    std::string home;  // home folder or profile; empty when there is none
    // The home's own document folders (Desktop, Documents, ...): never
    // emptied, nor a folder above one; the cleaner empties nothing inside
    // one either.
    std::vector<std::string> userFolders;
    // The user's settings and data folders (~/.config, ~/.local, ~/.ssh, the
    // XDG variables' folders): the cleaner empties nothing at, below or
    // above one, except a location's own place where its rules allow it (the
    // Trash in the data folder). One at or above the home names no folder
    // of its own and is passed over.
    std::vector<std::string> settings;
    // Never emptied, nor any folder above one. The home folder is always
    // treated as one of these too.
    std::vector<std::string> forbidden;
    // The operating system's own files: nothing at or below one of these is
    // moved away or emptied, and a user location there is refused whatever
    // the environment says. A place given as a link (the merged-/usr `/bin`)
    // covers the link itself and where it leads.
    std::vector<std::string> system;
};

enum class CleanVerdict : std::uint8_t {
    Allowed,
    Missing,      // nothing there, or no path at all
    Unreadable,   // there, but it may not be opened
    Protected,    // a root, a forbidden folder or a folder above one
    OutsideHome,  // not where a location of its kind belongs
};

// Why an allowed location is not emptied by this user now.
enum class CleanHold : std::uint8_t {
    None,
    NeedsAdministrator,  // this user may remove nothing there
    LockHeld,            // another program holds the location's lock file
};

// A file with other names frees nothing when one of its names goes: it
// counts nothing when measured, and when emptied its bytes count only as its
// last name goes.
struct CleanTally {
    CleanVerdict verdict = CleanVerdict::Missing;
    CleanHold hold = CleanHold::None;
    // Measuring: bytes of the regular files emptying would free.
    // Emptying: bytes of the regular files whose removal freed them.
    std::uint64_t bytes = 0;
    // Measuring: what this user may not remove (only an administrator could).
    // Emptying: what stayed because its removal was refused (in use, not
    // permitted). Then also what stayed because it lies on another file
    // system.
    std::uint64_t keptRefusedBytes = 0;
    std::uint64_t keptRefusedEntries = 0;
    std::uint64_t keptElsewhereBytes = 0;
    std::uint64_t keptElsewhereEntries = 0;
    // The folder's own listing ran to its end.
    bool complete = false;
    // The walk stopped early because it was asked to (CleanProgress::cancel).
    bool cancelled = false;
};

// What an emptying has done so far, for a progress line drawn while it runs,
// and the request to stop between two entries. Written by the walk's thread,
// read by any.
struct CleanProgress {
    std::atomic<std::uint64_t> entriesRemoved{0};
    std::atomic<std::uint64_t> bytesFreed{0};
    std::atomic<bool> cancel{false};
};

// Opens `path`, judges it and, when allowed, sums what emptying would free.
// A location this user may not write is still measured, and held as needing
// an administrator.
CleanTally MeasureCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                              CleanProgress* progress = nullptr);

// Opens `path`, judges it and, when allowed, removes everything inside it but
// the kept entries and kept folders, holding the lock file while it does.
// The folder itself always stays.
CleanTally EmptyCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                            CleanProgress* progress = nullptr);

// Each system's walk behind the two above: opens `path`, judges it and,
// when allowed, measures (`removing` false) or empties it. `progress`, when
// given, counts each removal as it happens and is asked before each entry
// whether to stop.
CleanTally WalkCleanFolder(bool removing, const std::string& path, const CleanRules& rules, const GuardPlaces& guard,
                           CleanProgress* progress = nullptr);

// Only the judgement: opens `path` and says whether it may be emptied. Never
// lists or changes anything.
CleanVerdict JudgeCleanFolder(const std::string& path, const CleanRules& rules, const GuardPlaces& guard);

// A place as the judgement sees it: its own key first, then the key of each
// folder above it, up to the root. Keys are equal exactly when the folders
// are the same (device and inode on POSIX, the folded final path on Windows).
struct PlaceChain {
    std::vector<std::string> keys;
    bool fileSystemRoot = false;  // the top of a file system or a mount
    bool ownedByUser = false;     // the folder belongs to the user running this

    bool Known() const { return !keys.empty(); }
    bool IsOrIsAbove(const std::string& key) const;
};

// The places the judgement runs against, each already resolved to a chain.
// Places that do not exist have empty chains.
struct ResolvedGuard {
    PlaceChain home;
    std::vector<PlaceChain> userFolders;
    std::vector<PlaceChain> forbidden;
    std::vector<PlaceChain> system;
    std::vector<PlaceChain> settings;
    // Keys of the system places' own entries where they are links, so the
    // link itself is covered as well as where it leads.
    std::vector<std::string> systemEntryKeys;
    std::vector<std::string> knownPlaceKeys;  // keys of the rules' known places
    std::vector<std::string> ownPlaceKeys;    // keys of the rules' own places
    bool ownPlacesInSettings = false;         // as the rules say
};

// The decision itself, on plain values, so every case can be checked on any
// system. `insideHome`, the known places and the own places come from the
// rules. Only the cleaner asks it: besides what IsProtectedPlace refuses
// (as Move to Trash does), it refuses the settings folders and anything
// inside the user's own folders.
CleanVerdict JudgePlace(const PlaceChain& location, bool insideHome, const ResolvedGuard& guard);

// The line nothing may cross, whatever else allows it: a root or mount top,
// a place that cannot be told, a forbidden or user folder, the home, or a
// folder above any of them.
bool IsProtectedPlace(const PlaceChain& location, const ResolvedGuard& guard);

// At, below or above one of the system's own folders, or one of their links
// itself.
bool IsSystemPlace(const PlaceChain& location, const ResolvedGuard& guard);

// Judges one file or folder that is to be moved away whole (to the Trash),
// wherever it lies: Allowed unless it is missing, cannot be opened, is
// protected or is part of the system. The entry itself is judged, never what
// a link there points to.
CleanVerdict JudgeRemovableItem(const std::string& path, const GuardPlaces& guard);

// POSIX systems: the same judgement of the entry `name` inside the folder
// already open as `parentFd`, so that what is judged is what was reached.
CleanVerdict JudgeRemovableEntry(int parentFd, const char* name, const GuardPlaces& guard);

// The chain of a Windows final path ("\\?\C:\Users\ann\AppData\Local\Temp",
// "\\?\UNC\server\share\x"), folded to lower case so that spellings of the
// same name compare equal. Empty for a path that is not absolute.
PlaceChain ChainOfWindowsPath(std::string_view path);

// Tests only: called with each folder's name just before the walks open it,
// so a test can swap the folder for a link at that very moment. Empty in the
// program.
using CleanProbe = std::function<void(const std::string& name)>;
void SetCleanProbe(CleanProbe probe);

// The walks call this with each folder's name before opening it.
void RunCleanProbe(const std::string& name);
