/*
 * Keeps the list of volumes to scan and the user's choice among them, and turns that choice into
 * button texts, a storage path and the root of a scan. The choice is an index into the list, where
 * one past the last entry means a typed folder. The list is first filled with bare roots, while a
 * pending call gathers labels and free space; its answer replaces the list once received. Starting
 * a scan checks a folder, or refuses a volume that does not respond, before the session gets the
 * root.
 */
#include "views/scan_target.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "platform/fs_path.h"
#include "platform/volume_gather.h"
#include "platform/system_drive.h"
#include "views/app_state.h"
#include "views/desktop_words.h"

namespace {

// Elsewhere a backslash is an ordinary character in a file name, so it must not be trimmed or
// matched as a separator there.
constexpr bool kBackslashPaths = std::filesystem::path::preferred_separator == '\\';

// One lister shared by the whole program. While it is empty, callers ask the system instead.
std::function<std::vector<ListedVolume>()>& VolumeLister()
{
    static std::function<std::vector<ListedVolume>()> lister;
    return lister;
}

bool IsSeparator(char c)
{
    return c == '/' || (kBackslashPaths && c == '\\');
}

// "D:\" and the like.
bool IsDriveRoot(const std::string& path)
{
    // The length must be exactly three: "D:\" passes, while "D:" and "D:\x" do not.
    const bool letter = path.size() == 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// Drive letters and folder names on Windows are the same in either case.
bool SamePath(const std::string& a, const std::string& b)
{
    if (!kBackslashPaths) {
        return a == b;
    }
    // Only the letters A to Z are folded, so "D:\" equals "d:\"; all other bytes must match as
    // they are.
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Null for a chosen folder and for an empty list. The pointer goes stale when the list is
// replaced, so it must not be kept across TakeVolumeList.
const ListedVolume* ChosenVolume(const AppState& app)
{
    return app.chosenVolume < app.scanVolumes.size() ? &app.scanVolumes[app.chosenVolume] : nullptr;
}

// Puts `listed` in place of the list, the system drive first. The choice
// stays on its volume while that is listed, else it goes back to the
// system drive.
void TakeVolumeList(AppState& app, std::vector<ListedVolume> listed)
{
    const ListedVolume* previous = ChosenVolume(app);
    const std::string chosenRoot = previous != nullptr ? previous->rootPath : std::string();
    // Must be read while the old list is in place, since the folder choice is recognised by that
    // list's size.
    const bool folderChosen = IsFolderChosen(app);

    const std::string system = SystemDrivePath();
    auto systemEntry = std::find_if(listed.begin(), listed.end(),
                                    [&](const ListedVolume& volume) { return SamePath(volume.rootPath, system); });
    std::vector<ListedVolume> volumes;
    if (systemEntry != listed.end()) {
        volumes.push_back(std::move(*systemEntry));
        // The moved-from entry has to go, or it would be moved along with the others below and
        // show up as a second, emptied volume.
        listed.erase(systemEntry);
    } else {
        // Listed or not, the system drive can always be chosen.
        ListedVolume drive;
        drive.rootPath = system;
        volumes.push_back(std::move(drive));
    }
    std::move(listed.begin(), listed.end(), std::back_inserter(volumes));
    app.scanVolumes = std::move(volumes);

    if (folderChosen) {
        // The folder's index follows the size of the list. If the list grows from 2 to 3 entries,
        // an index left at 2 would suddenly mean the third volume.
        app.chosenVolume = app.scanVolumes.size();
        return;
    }
    const auto kept = std::find_if(app.scanVolumes.begin(), app.scanVolumes.end(),
                                   [&](const ListedVolume& volume) { return volume.rootPath == chosenRoot; });
    app.chosenVolume = kept != app.scanVolumes.end() ? static_cast<std::size_t>(kept - app.scanVolumes.begin()) : 0;
}

// Until the volumes have answered, the list holds their roots alone, read
// from where the system keeps them without asking any volume.
void EnsureVolumeList(AppState& app)
{
    if (!app.scanVolumes.empty()) {
        return;
    }
    std::vector<std::string> rootPaths;
    if (VolumeLister()) {
        // A test's volumes stand in for the system's roots too.
        for (const ListedVolume& volume : VolumeLister()()) {
            rootPaths.push_back(volume.rootPath);
        }
    } else {
        rootPaths = ListVolumeRoots();
    }
    std::vector<ListedVolume> roots;
    for (std::string& root : rootPaths) {
        ListedVolume volume;
        volume.rootPath = std::move(root);
        roots.push_back(std::move(volume));
    }
    TakeVolumeList(app, std::move(roots));
    // This calls EnsureVolumeList again, but does not loop: TakeVolumeList always leaves at least
    // the system drive, so the inner call returns at once. Filling the list must therefore come
    // first.
    RefreshVolumeList(app);
}

} // namespace

std::string VolumeChoiceText(const ListedVolume& volume)
{
    std::string text = volume.rootPath;
    if (!volume.label.empty()) {
        text += " (" + volume.label + ")";
    }
    if (volume.notResponding) {
        text += " - not responding";
    } else if (volume.freeKnown) {
        text += " - " + FormatSize(volume.freeBytes) + " free";
    }
    return text;
}

std::string ScanButtonText(const std::string& rootPath, bool systemDrive, Desktop desktop)
{
    if (systemDrive) {
        return SystemDriveScanText(desktop, rootPath.empty() ? std::string(SystemDrivePath()) : rootPath);
    }
    if (desktop == Desktop::Windows && IsDriveRoot(rootPath)) {
        return "Scan " + rootPath + " Drive";
    }
    return rootPath.empty() ? "Scan Folder" : "Scan " + rootPath;
}

std::string TrimFolderPath(std::string path)
{
    // "/srv/" becomes "/srv", while "/" stays whole. "D:\" keeps its separator too, because "D:"
    // alone means the current folder of that drive.
    while (path.size() > 1 && IsSeparator(path.back()) && !IsDriveRoot(path)) {
        path.pop_back();
    }
    return path;
}

// Returns the reason the folder cannot be scanned, or an empty string when nothing speaks against
// it. Links are followed, so a link to a folder passes.
std::string CheckScanFolder(const std::string& path)
{
    if (path.empty()) {
        return "Type the path of a folder to scan.";
    }
    const std::filesystem::path folder = ToFsPath(path);
    if (!folder.is_absolute()) {
        return "Type the full path of the folder, from the top.";
    }
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    // Tested before `error`, which may also be set for a missing folder and would give the vaguer
    // message.
    if (status.type() == std::filesystem::file_type::not_found) {
        return "This folder does not exist.";
    }
    if (error) {
        return "This folder cannot be reached: " + error.message();
    }
    if (status.type() != std::filesystem::file_type::directory) {
        return "This is not a folder.";
    }
    return {};
}

std::string CheckScanFolderWithin(const std::string& path, std::chrono::steady_clock::duration patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The path is captured by copy, so the check does not depend on the caller's string if the
    // wait is given up.
    PendingCall<std::string> check([path] { return CheckScanFolder(path); });
    if (!check.WaitUntil(deadline)) {
        return kFolderNotResponding;
    }
    return check.Take();
}

void RefreshVolumeList(AppState& app)
{
    // On an empty list this already starts a listing, and the test below then returns.
    EnsureVolumeList(app);
    if (app.volumeListing.Started()) {
        return;  // the answer on its way is as fresh as a new one would be
    }
    // Copied before the call is made, so that setting another lister later does not change a
    // listing under way.
    const auto lister = VolumeLister();
    app.volumeListing =
        PendingCall<std::vector<ListedVolume>>([lister] { return lister ? lister() : GatherVolumes(); });
}

bool ReceiveVolumeList(AppState& app)
{
    if (!app.volumeListing.Answered()) {
        return false;
    }
    TakeVolumeList(app, app.volumeListing.Take());
    return true;
}

bool WaitForVolumeList(AppState& app, std::chrono::steady_clock::time_point deadline)
{
    // The answer is taken in only if it came in time; otherwise the list stays as it was.
    return app.volumeListing.WaitUntil(deadline) && ReceiveVolumeList(app);
}

void SetVolumeListerForTesting(std::function<std::vector<ListedVolume>()> lister)
{
    // An empty function brings back the system's own listing.
    VolumeLister() = std::move(lister);
}

bool IsFolderChosen(const AppState& app)
{
    // The list must not be empty: before it is filled, index 0 would equal the size 0 and pass for
    // a folder.
    return app.chosenVolume >= app.scanVolumes.size() && !app.scanVolumes.empty();
}

bool IsSystemDriveChosen(const AppState& app)
{
    // Before the volumes are first listed, the choice is the default.
    return app.scanVolumes.empty() || app.chosenVolume == 0;
}

void ChooseVolume(AppState& app, std::size_t index)
{
    EnsureVolumeList(app);
    // An index past the end is cut to the size, which chooses the folder: with three volumes, 7
    // becomes 3.
    app.chosenVolume = std::min(index, app.scanVolumes.size());
    app.folderError.clear();
}

void ChooseFolder(AppState& app, const std::string& path)
{
    EnsureVolumeList(app);
    // Compared before the new path is stored. Choosing the same folder again keeps its error on
    // show, while a real change clears it.
    if (!IsFolderChosen(app) || path != app.chosenFolder) {
        app.folderError.clear();
    }
    app.chosenVolume = app.scanVolumes.size();
    app.chosenFolder = path;
}

std::string ChosenChoiceText(const AppState& app)
{
    if (IsFolderChosen(app)) {
        return kFolderChoiceText;
    }
    const ListedVolume* volume = ChosenVolume(app);
    return volume != nullptr ? VolumeChoiceText(*volume) : std::string(SystemDrivePath());
}

std::string ChosenScanButtonText(const AppState& app)
{
    if (IsFolderChosen(app)) {
        return ScanButtonText(TrimFolderPath(app.chosenFolder), false);
    }
    const ListedVolume* volume = ChosenVolume(app);
    // With no list yet the root is empty and the system drive counts as chosen, so ScanButtonText
    // fills in that drive's path.
    return ScanButtonText(volume != nullptr ? volume->rootPath : std::string(), IsSystemDriveChosen(app));
}

std::string ChosenStoragePath(const AppState& app)
{
    if (IsFolderChosen(app)) {
        // A relative text would be measured from wherever the program runs.
        const std::string folder = TrimFolderPath(app.chosenFolder);
        return ToFsPath(folder).is_absolute() ? folder : std::string();
    }
    const ListedVolume* volume = ChosenVolume(app);
    return volume != nullptr && !IsSystemDriveChosen(app) ? volume->rootPath : std::string(SystemDrivePath());
}

bool StorageNotResponding(const AppState& app, std::chrono::steady_clock::time_point now)
{
    // The asking time counts only while a query is under way without an answer.
    return app.storageQuery.Started() && !app.storageQuery.Answered() && now - app.storageAskedAt >= kVolumeAnswerTime;
}

bool StartChosenScan(AppState& app)
{
    if (app.session.IsScanning()) {
        return false;
    }
    EnsureVolumeList(app);
    std::string root;
    if (IsFolderChosen(app)) {
        root = TrimFolderPath(app.chosenFolder);
        // Waits for at most kVolumeAnswerTime. A folder that passes also clears the error of an
        // earlier attempt.
        app.folderError = CheckScanFolderWithin(root, kVolumeAnswerTime);
        if (!app.folderError.empty()) {
            return false;
        }
    } else if (IsSystemDriveChosen(app)) {
        root = OverviewScanRoot();
    } else {
        // Not null here: the list is filled, and with neither the folder nor entry 0 chosen, the
        // index lies between 1 and the last entry.
        const ListedVolume* volume = ChosenVolume(app);
        if (volume->notResponding) {
            // Its scan would only wait on it; the list says why nothing starts.
            return false;
        }
        root = volume->rootPath;
    }
    app.session.Start(root);
    // The session is asked whether a scan runs, so a start that did not take hold returns false.
    return app.session.IsScanning();
}

void ChooseAndScan(AppState& app, const std::string& path)
{
    EnsureVolumeList(app);
    std::string full = path;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(ToFsPath(path), error);
    // An empty path stays empty, so the folder check can ask for one. Otherwise "/srv/a/../b/"
    // becomes "/srv/b/" by text alone, without following links, and then "/srv/b" once trimmed.
    if (!error && !path.empty()) {
        full = FromFsPath(absolute.lexically_normal());
    }
    full = TrimFolderPath(full);
    // A path that is a listed root selects that volume, so it is treated like a pick from the list
    // and not as a typed folder.
    const auto volume = std::find_if(app.scanVolumes.begin(), app.scanVolumes.end(),
                                     [&](const ListedVolume& listed) { return SamePath(listed.rootPath, full); });
    if (volume != app.scanVolumes.end()) {
        ChooseVolume(app, static_cast<std::size_t>(volume - app.scanVolumes.begin()));
    } else {
        ChooseFolder(app, full);
    }
    // If no scan starts, the new choice still stands, and for a folder that failed its check
    // `folderError` holds the reason.
    StartChosenScan(app);
}

namespace {

std::string& ScanRootOverride()
{
    static std::string root;
    return root;
}

} // namespace

std::string OverviewScanRoot()
{
    const std::string& root = ScanRootOverride();
    return root.empty() ? std::string(SystemDrivePath()) : root;
}

void SetOverviewScanRootForTesting(const std::string& root)
{
    // An empty text puts the system drive back as the root.
    ScanRootOverride() = root;
}
