#pragma once
// Raw access to one volume, for reading its master file table through the
// change-journal enumeration. One object serves one enumeration; it closes
// the volume when it goes, whatever happened.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_attributes.h"

inline constexpr std::uint32_t kErrorHandleEof = 38;  // the enumeration has passed the table's end

// The enumeration request, laid out as the system reads it.
struct UsnEnumRequest {
    std::uint64_t startFileReferenceNumber = 0;
    std::int64_t lowUsn = 0;
    std::int64_t highUsn = 0;
};
static_assert(sizeof(UsnEnumRequest) == 24);
static_assert(offsetof(UsnEnumRequest, startFileReferenceNumber) == 0);
static_assert(offsetof(UsnEnumRequest, lowUsn) == 8);
static_assert(offsetof(UsnEnumRequest, highUsn) == 16);

class VolumeAccess {
public:
    virtual ~VolumeAccess() = default;

    // The file-system name of the volume holding `rootPath` (which ends in a
    // backslash), such as "NTFS"; false when it cannot be read.
    virtual bool FileSystemName(const std::string& rootPath, std::string& name) = 0;

    // Opens a volume device such as \\.\C: for reading.
    virtual bool Open(const std::string& volumePath) = 0;

    // One enumeration request into `page`; false on failure, with the reason
    // in LastError().
    virtual bool Enumerate(const UsnEnumRequest& request, std::uint8_t* page, std::uint32_t pageBytes,
                           std::uint32_t& bytesReturned) = 0;

    virtual std::uint32_t LastError() = 0;

    // Once open: how many records the volume's table has room for, which
    // bounds how many the enumeration can return; 0 when it does not say.
    virtual std::uint64_t TableRecordCapacity() { return 0; }

    // Closes the volume if it is open.
    virtual void Close() = 0;
};

// The system's own volumes. Where raw volume access does not exist, the
// name is never known and no volume opens.
std::unique_ptr<VolumeAccess> OpenSystemVolumeAccess();

// What the system says of one file by its full UTF-16 path: length, space
// on the disk, attributes, time and names. The file's data is never opened;
// a file already known to be a `placeholder` is not opened at all. False on
// any failure.
bool QueryFileSizeByPath(const std::u16string& path, bool placeholder, FileFacts& facts);
