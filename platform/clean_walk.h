#pragma once
// What each system gives the cleaner's one walk (clean_walk.cpp): opening a
// location and judging it, listing an open folder, looking at one entry as
// itself, opening a child folder relative to its open parent without
// following a link, and removing an entry relative to its parent. The walk
// makes every decision; these only carry it out, each in the system's own
// way. Used by folder_clean_*.cpp and clean_walk.cpp only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/folder_clean.h"

namespace clean_walk {

// An open folder or file: a descriptor on POSIX systems, a handle on
// Windows. Closed with the object.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t native) : native_(native) {}
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : native_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            Close();
            native_ = other.Release();
        }
        return *this;
    }

    bool IsOpen() const { return native_ != kClosed; }
    std::intptr_t Native() const { return native_; }
    std::intptr_t Release()
    {
        const std::intptr_t native = native_;
        native_ = kClosed;
        return native;
    }
    void Close();  // each system's own

private:
    // -1 is no descriptor, and INVALID_HANDLE_VALUE.
    static constexpr std::intptr_t kClosed = -1;
    std::intptr_t native_ = kClosed;
};

enum class EntryKind : std::uint8_t { Folder, Link, File, Other };

// One entry as the system tells it. A link (a reparse point on Windows) is
// itself, never what it leads to.
struct EntryStatus {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
    // The space the file takes on the disk, where the system says
    // (`diskSizeKnown`): what removing its last name gives back.
    std::uint64_t diskSize = 0;
    bool diskSizeKnown = false;
    std::uint64_t links = 1;    // names of the file; 1 where the system does not say
    std::uint64_t device = 0;   // with `fileId`: which file it is
    std::uint64_t fileId = 0;   // 0 where not known
    std::uint64_t mountId = 0;  // which mount it was reached through, where `hasMountId`
    bool hasMountId = false;
    std::uint32_t owner = 0;
    std::uint32_t native = 0;  // the system's own type bits (mode, attributes)
};

// A name from a folder's listing (UTF-8 on POSIX systems as the file system
// has it, WTF-8 of the UTF-16 name on Windows), with what the listing said
// of it where the system's listing says enough.
struct ListedEntry {
    std::string name;
    EntryStatus listed;
};

enum class Outcome : std::uint8_t {
    Done,
    Gone,     // nothing by that name any more
    Refused,  // unreadable, not permitted, in use, or something else stands there now
};

// The location opened by its path (links on the way are followed: it is
// judged by what it really is) and judged; `hold` says why an allowed one
// is not emptied by this user now.
struct OpenedLocation {
    Handle folder;
    CleanVerdict verdict = CleanVerdict::Missing;
    CleanHold hold = CleanHold::None;
};
OpenedLocation OpenAndJudge(const std::string& path, const CleanRules& rules, const GuardPlaces& places);

// The open folder itself.
bool StatusOfOpen(const Handle& folder, EntryStatus& status);

// Every entry of the open folder but "." and "..". False when reading it
// failed part way (the entries before are kept).
bool ListFolder(const Handle& folder, std::vector<ListedEntry>& entries);

// The entry as it is now, never what a link leads to: Done, Gone, or
// Refused when it cannot be looked at.
Outcome StatusOf(const Handle& parent, const ListedEntry& entry, EntryStatus& status);

// Whether `entry` lies on the file system and mount that `walked` (the
// walked location, or a folder behind a mount point) was reached on.
bool SameFileSystem(const EntryStatus& walked, const EntryStatus& entry);

// Opens the folder `name` inside `parent`, never through a link, and only
// when it is still the folder `expected` describes. `forRemoval`: it will
// be removed once emptied.
Outcome OpenChildFolder(const Handle& parent, const std::string& name, const EntryStatus& expected, bool forRemoval,
                        Handle& child);

// Removes the emptied folder `child`, opened as `name` inside `parent`.
Outcome RemoveFolder(const Handle& parent, const std::string& name, Handle child);

// Removes the entry `name`, a file or a link as `status` described it; a
// folder standing there now is not removed in passing.
Outcome RemoveEntry(const Handle& parent, const std::string& name, const EntryStatus& status);

// What the system would let this user remove from one folder: nothing
// unless the folder may be written, and where only owners may remove their
// own entries, only what `user` owns.
struct RemovalRights {
    bool writable = true;
    bool ownersOnly = false;
    std::uint32_t user = 0;

    bool Allows(const EntryStatus& status) const { return writable && (!ownersOnly || status.owner == user); }
};
RemovalRights RemovalIn(const Handle& folder);

// Mount points below the walked folder whose file system may not answer
// (a network share, a FUSE mount whose daemon stopped), by path: the walk
// never looks at them, since even looking may wait for ever. Only POSIX
// systems name any; then the walk keeps the path of where it is.
struct SilentMounts {
    std::string top;  // the walked folder's path, as the system has it now
    std::vector<std::string> points;
};
SilentMounts SilentMountsBelow(const Handle& folder);

// Takes the location's lock file `name` as the program that writes there
// does, so the two never work there at once; the lock goes with the handle.
// A closed handle when it cannot be taken, with `hold` or `verdict` saying
// why.
Handle HoldLockFile(const Handle& folder, const std::string& name, CleanHold& hold, CleanVerdict& verdict);

} // namespace clean_walk
