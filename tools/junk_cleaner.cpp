#include "tools/junk_cleaner.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>

#include "platform/fs_path.h"
#include "scan/categories.h"

namespace fs = std::filesystem;

namespace {

enum class ListingOutcome {
    NotOpened,    // missing, or refused for another reason than permission
    Interrupted,  // advancing the listing failed part way
    Completed,
};

bool IsKeptEntry(const fs::path& entry, const std::vector<std::string>& keptEntries)
{
    if (keptEntries.empty()) {
        return false;
    }
    const std::string name = FromFsPath(entry.filename());
    return std::find(keptEntries.begin(), keptEntries.end(), name) != keptEntries.end();
}

// Links are followed here, so a location that is itself a link is judged by
// the folder it would really empty. A path that cannot be resolved yields
// nothing, and such a location is left alone.
std::optional<fs::path> Resolve(const fs::path& path)
{
    if (path.empty()) {
        return std::nullopt;
    }
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(path, error);
    if (error) {
        return std::nullopt;
    }
    return resolved;
}

std::vector<fs::path> ResolveProtectedFolders(const std::vector<std::string>& folders)
{
    std::vector<fs::path> resolved;
    for (const std::string& folder : folders) {
        const fs::path path = ToFsPath(folder);
        // Kept as written too: if the two differ, neither may be emptied.
        resolved.push_back(path);
        if (std::optional<fs::path> real = Resolve(path)) {
            resolved.push_back(*real);
        }
    }
    return resolved;
}

// The non-empty components of a path, lower-cased, so "C:\Windows\" and
// "c:/windows" read alike.
std::vector<std::string> FoldedComponents(const fs::path& path)
{
    std::vector<std::string> parts;
    for (const fs::path& part : path.lexically_normal()) {
        std::string text = LowerAscii(FromFsPath(part));
        if (!text.empty() && text != ".") {
            parts.push_back(std::move(text));
        }
    }
    return parts;
}

bool IsSameOrAbove(const std::vector<std::string>& folder, const std::vector<std::string>& other)
{
    return folder.size() <= other.size() && std::equal(folder.begin(), folder.end(), other.begin());
}

ListingOutcome RemoveFolderContents(const fs::path& folder, const std::vector<std::string>& keptEntries)
{
    std::error_code error;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    if (error) {
        return ListingOutcome::NotOpened;
    }
    const fs::directory_iterator end;
    while (it != end) {
        const fs::path entry = it->path();
        if (!IsKeptEntry(entry, keptEntries)) {
            try {
                RemoveEntryWithoutFollowingLinks(entry);
            } catch (const std::exception&) {
                // In use or protected: it stays, and the listing goes on.
            }
        }
        it.increment(error);
        if (error) {
            return ListingOutcome::Interrupted;
        }
    }
    return ListingOutcome::Completed;
}

} // namespace

void BuildJunkLocations(CleanupState& state, const JunkFolderSet& folders)
{
    state.junkLocations.clear();
    for (const JunkFolder& folder : folders.folders) {
        JunkLocation location;
        location.label = folder.label;
        location.path = folder.path;
        location.keptEntries = folder.keptEntries;
        state.junkLocations.push_back(std::move(location));
    }
    state.junkSelected.assign(state.junkLocations.size(), 0);
    state.protectedFolders = folders.protectedFolders;
}

std::uint64_t MeasureFolder(const fs::path& folder, const std::vector<std::string>& keptEntries)
{
    std::uint64_t total = 0;
    std::error_code error;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        if (it.depth() == 0 && IsKeptEntry(it->path(), keptEntries)) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code typeError;
        const bool regular = it->is_regular_file(typeError);
        if (typeError && typeError != std::errc::no_such_file_or_directory) {
            break;  // the type cannot be told: the walk ends with what it has
        }
        if (!regular) {
            continue;
        }
        std::error_code sizeError;
        const std::uintmax_t size = it->file_size(sizeError);
        if (!sizeError) {
            total += size;
        }
    }
    return total;
}

void MeasureJunkLocations(CleanupState& state)
{
    for (JunkLocation& location : state.junkLocations) {
        if (location.measured) {
            continue;
        }
        location.size = MeasureFolder(ToFsPath(location.path), location.keptEntries);
        location.measured = true;
    }
    state.junkMeasured = true;
}

bool WouldWipeProtectedFolder(const fs::path& resolved, const std::vector<fs::path>& resolvedProtected)
{
    if (resolved.empty() || !resolved.has_relative_path()) {
        return true;  // nothing to judge by, or a root ("/", "C:\")
    }
    const std::vector<std::string> folder = FoldedComponents(resolved);
    if (folder.size() <= 1) {
        return true;  // "C:" alone, or a root written oddly
    }
    return std::any_of(resolvedProtected.begin(), resolvedProtected.end(), [&](const fs::path& guarded) {
        return IsSameOrAbove(folder, FoldedComponents(guarded));
    });
}

void EmptySelectedLocations(CleanupState& state)
{
    const std::vector<fs::path> guarded = ResolveProtectedFolders(state.protectedFolders);
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        if (state.junkSelected[i] == 0) {
            continue;
        }
        JunkLocation& location = state.junkLocations[i];
        const fs::path folder = ToFsPath(location.path);
        const std::optional<fs::path> resolved = Resolve(folder);
        if (!resolved || WouldWipeProtectedFolder(*resolved, guarded)) {
            continue;
        }
        const ListingOutcome outcome = RemoveFolderContents(folder, location.keptEntries);
        if (outcome == ListingOutcome::NotOpened) {
            continue;
        }
        // What could not be removed (in use, protected) is still there, and
        // the figure says so.
        location.size = MeasureFolder(folder, location.keptEntries);
        if (outcome == ListingOutcome::Completed) {
            state.junkSelected[i] = 0;
        }
    }
}

std::uint64_t SelectedBytes(const CleanupState& state)
{
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < state.junkLocations.size() && i < state.junkSelected.size(); ++i) {
        if (state.junkSelected[i] != 0) {
            total += state.junkLocations[i].size;
        }
    }
    return total;
}
