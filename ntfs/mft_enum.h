#pragma once
// Reading a volume's master file table: the file-system probe, and the
// enumeration of every entry through the change-journal enumeration.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/volume.h"

inline constexpr std::uint32_t kUsnPageBytes = 524288;
inline constexpr std::size_t kInitialRecordCapacity = 500000;

// One entry of the table. `fileRef` and `parentRef` are used whole (record
// index in the low 48 bits, sequence in the high 16).
struct MftRecord {
    std::uint64_t fileRef = 0;
    std::uint64_t parentRef = 0;
    bool isDirectory = false;
    std::int64_t fileSize = 0;  // -1: not fetched yet; -2: the system would not say
    std::u16string fileName;    // one path component, exactly as the table gives it
};

struct MftEnumResult {
    bool succeeded = false;  // only when the enumeration ran to the table's end
    std::string errorText;   // "Cannot open volume." when the volume would not open
    std::vector<MftRecord> records;
};

// Where the fields sit in a version-2 record, from its first byte.
namespace usn_record {
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kFileReferenceNumber = 8;
inline constexpr std::size_t kParentFileReferenceNumber = 16;
inline constexpr std::size_t kFileAttributes = 52;
inline constexpr std::size_t kFileNameLength = 56;
inline constexpr std::size_t kFileNameOffset = 58;
inline constexpr std::size_t kFixedPart = 60;  // everything before the name
static_assert(kFileNameOffset + 2 == kFixedPart);
} // namespace usn_record

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;

// Takes the records of one returned page (the next start value in bytes 0
// to 7, then records up to `bytes`) into `records`. The page is the system's
// data: a record that is shorter than its fixed part, runs past the page, or
// whose name runs past the record ends the walk of the page.
// Returns the next start value, or 0 (and takes nothing) when the page says
// the table is done; nothing when the page is too short to say either.
std::optional<std::uint64_t> ReadUsnPage(const std::uint8_t* page, std::size_t bytes,
                                         std::vector<MftRecord>& records);

// True when the file system of `rootPath`'s volume is exactly "NTFS".
bool IsNtfsVolume(const std::string& rootPath);
bool IsNtfsVolume(const std::string& rootPath, VolumeAccess& volume);

// Reads every entry of the table of `rootPath`'s volume. `stopFlag` is read
// before the first request and after each page.
MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag);
MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag,
                                  VolumeAccess& volume);

// The device path of the volume that holds `rootPath`: \\.\C: for C:\.
std::string VolumeDevicePath(const std::string& rootPath);
