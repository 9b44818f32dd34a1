#pragma once
// What the Overview scans: the system drive (the default), another volume,
// or a folder the user names, and whose storage figures the header samples.
// Interface thread only; the choice lives in AppState.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/volume_list.h"
#include "views/app_state.h"

inline constexpr const char* kFolderChoiceText = "Folder...";

// A volume as the list shows it: root, label, free space, or that it does
// not respond.
std::string VolumeChoiceText(const ListedVolume& volume);

// The scan button's text for a root. On Windows the system drive keeps the
// text it always had and another drive is named as a drive; anything else,
// and every root elsewhere, is named by its path ("Scan /").
std::string ScanButtonText(const std::string& rootPath, bool systemDrive, Desktop desktop = ThisDesktop());

// The folder a typed path names: trailing separators gone, the root kept.
std::string TrimFolderPath(std::string path);

// Why `path` cannot be scanned as a folder, or empty when it can.
std::string CheckScanFolder(const std::string& path);
// The same, asked off this thread: a folder on a mount that does not answer
// within `patience` is refused as not responding instead of holding up the
// interface for good.
inline constexpr const char* kFolderNotResponding = "This folder is not responding.";
std::string CheckScanFolderWithin(const std::string& path, std::chrono::steady_clock::duration patience);

// Starts listing the volumes again, off this thread, unless a listing is on
// its way. Until the first one arrives, the list holds the volumes' roots.
void RefreshVolumeList(AppState& app);
// Takes in the listing once it has arrived, the system drive first; the
// choice stays on its volume while that is listed, else it goes back to the
// system drive. Never waits; true when a listing was taken in.
bool ReceiveVolumeList(AppState& app);
// Waits for the listing on its way up to `deadline` and takes it in.
bool WaitForVolumeList(AppState& app, std::chrono::steady_clock::time_point deadline);
// Tests list volumes of their own; an empty function restores the system's.
// The lister runs off the interface thread, as the system's listing does.
void SetVolumeListerForTesting(std::function<std::vector<ListedVolume>()> lister);

bool IsFolderChosen(const AppState& app);
bool IsSystemDriveChosen(const AppState& app);
void ChooseVolume(AppState& app, std::size_t index);
// Chooses "Folder..." with `path` as the typed text; a new text drops the
// message about the old one.
void ChooseFolder(AppState& app, const std::string& path);

// The text the list shows for the choice, and the scan button's text.
std::string ChosenChoiceText(const AppState& app);
std::string ChosenScanButtonText(const AppState& app);
// The volume or folder whose storage figures are shown.
std::string ChosenStoragePath(const AppState& app);
// Whether the storage sample asked for has gone unanswered for as long as a
// volume is given to answer.
bool StorageNotResponding(const AppState& app,
                          std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Starts a scan of the choice unless one runs. A typed folder is checked
// first; when it is refused, the reason goes to `folderError` and nothing
// starts. A volume listed as not responding is not scanned either. True
// when a scan was started.
bool StartChosenScan(AppState& app);

// Chooses the volume `path` names, or else `path` as a folder (relative to
// the working folder), and starts scanning it.
void ChooseAndScan(AppState& app, const std::string& path);

// The folder "Scan C:\ Drive" scans: the system drive, unless a test has
// pointed it at a folder of its own.
std::string OverviewScanRoot();
void SetOverviewScanRootForTesting(const std::string& root);  // empty: the system drive again
