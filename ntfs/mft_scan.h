#pragma once
// The fast scanner for NTFS volumes: the folder tree rebuilt from the master
// file table by reference numbers, every file's size fetched in parallel,
// and the same totals, tree and large-file list as the directory walk.

#include <string>

#include "ntfs/size_query.h"
#include "platform/volume.h"
#include "scan/accumulate.h"
#include "scan/model.h"

inline constexpr std::uint64_t kRootRecordIndex = 5;
inline constexpr std::uint64_t kMftStatusInterval = 2000;
inline constexpr const char* kReadingTableText = "Reading Master File Table (MFT) from disk... Please wait.";
inline constexpr const char* kMftCompleteText = "MFT Scan Complete! (Parallel Speed)";

// Runs on the scan worker. Falls back to the directory walk when the table
// cannot be read. A stop before the file pass publishes nothing; a stop
// during it publishes what was counted, as "Scan stopped.". The probe, when
// given, is told of every record of the folder, link and file passes.
void RunMftScan(AppState& app, const std::string& rootPath);
void RunMftScan(AppState& app, const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query,
                const ScanProbe* probe = nullptr);
