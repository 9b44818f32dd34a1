#pragma once
// The fast scanner for NTFS volumes: the folder tree rebuilt from the master
// file table by reference numbers, every file's size fetched in parallel,
// and the same totals, tree and large-file list as the directory walk.

#include <array>
#include <string>
#include <string_view>

#include "ntfs/size_query.h"
#include "platform/volume.h"
#include "platform/volume_reader.h"
#include "scan/accumulate.h"
#include "scan/model.h"
#include "scan/scanner.h"

inline constexpr std::uint64_t kRootRecordIndex = 5;
inline constexpr std::uint64_t kMftStatusInterval = 2000;
inline constexpr const char* kReadingTableText = "Reading Master File Table (MFT) from disk... Please wait.";
inline constexpr const char* kMftCompleteText = "MFT Scan Complete! (Parallel Speed)";

// The passes of the table scan after the enumeration, in order, as the
// probe's beforeStep names them. Every one up to the file pass reads the
// stop request at least once per few thousand items; the paths and the fold
// come after the records are let go and run to their end, the fold cut
// down to totals once it has seen a stop.
inline constexpr std::array<std::string_view, 10> kMftSteps{
    "root", "folders", "links", "loops", "order", "file list", "sizes", "files", "paths", "fold",
};

// Runs on the scan worker. When the table cannot be read, nothing is counted
// and the reason is handed back, so that another scanner can try. A stop
// before the file pass counts nothing; a stop during it hands back what was
// counted. Either way the records and everything built from them are
// released before it returns, so a scan started next never waits for that.
// Records the table could not give whole are added to `skippedEntries`. The
// probe, when given, is told of every step and of every record of the
// folder, link and file passes.
ScanOutcome ScanChangeJournal(const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query,
                              const ScanContext& context);
// The same, as a scanner; `volume` must outlive it.
Scanner ChangeJournalScanner(std::string rootPath, VolumeAccess& volume, FileSizeQuery query);

// The same scan over the table read straight from the volume's bytes, with
// every size taken from the records.
ScanOutcome ScanRawTable(const std::string& rootPath, VolumeReader& volume, const ScanContext& context);
