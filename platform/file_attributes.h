#pragma once
// What Windows says about a file besides its name: the attribute bits and
// reparse tags that tell a cloud placeholder, a link, a sparse or a
// compressed file, and the file times. Our own names for the documented
// values, so that the raw table reader (which sees them in the table's
// bytes on any system) and the Windows readers share one reading of them.

#include <cstdint>

namespace win_attr {
inline constexpr std::uint32_t kReadOnly = 0x00000001;
inline constexpr std::uint32_t kDirectory = 0x00000010;
inline constexpr std::uint32_t kSparseFile = 0x00000200;
inline constexpr std::uint32_t kReparsePoint = 0x00000400;
inline constexpr std::uint32_t kCompressed = 0x00000800;
inline constexpr std::uint32_t kOffline = 0x00001000;
inline constexpr std::uint32_t kRecallOnOpen = 0x00040000;
inline constexpr std::uint32_t kRecallOnDataAccess = 0x00400000;
} // namespace win_attr

namespace reparse_tag {
inline constexpr std::uint32_t kMountPoint = 0xA0000003;
inline constexpr std::uint32_t kSymbolicLink = 0xA000000C;
// The cloud files' tags are one family: the base tag with any of sixteen
// values in bits 12 to 15.
inline constexpr std::uint32_t kCloudBase = 0x9000001A;
inline constexpr std::uint32_t kCloudFamilyMask = 0xFFFF0FFF;
} // namespace reparse_tag

inline constexpr bool IsCloudReparseTag(std::uint32_t tag)
{
    return (tag & reparse_tag::kCloudFamilyMask) == reparse_tag::kCloudBase;
}

// A file whose data is not here: reading it would fetch it from elsewhere
// (or fail offline). It takes no space on this disk, whatever its
// allocation claims.
inline constexpr bool IsDataElsewhere(std::uint32_t attributes)
{
    constexpr std::uint32_t kNotHere = win_attr::kOffline | win_attr::kRecallOnOpen | win_attr::kRecallOnDataAccess;
    return (attributes & kNotHere) != 0;
}

// A file a cloud provider looks after, its data here or not. Such a file is
// never opened for its data. A cloud tag alone does not say the data is
// away: a file the user downloaded or keeps on this device keeps its tag
// and takes its allocation like any other.
inline constexpr bool IsPlaceholder(std::uint32_t attributes, std::uint32_t reparseTag)
{
    return IsDataElsewhere(attributes) ||
           ((attributes & win_attr::kReparsePoint) != 0 && IsCloudReparseTag(reparseTag));
}

// A link the walk shows but never follows for counting.
inline constexpr bool IsLinkReparseTag(std::uint32_t tag)
{
    return tag == reparse_tag::kSymbolicLink || tag == reparse_tag::kMountPoint;
}

// File times count 100-nanosecond steps from the start of 1601 (UTC); this
// many seconds lie between then and 1970.
inline constexpr std::int64_t kFileTimeStepsPerSecond = 10000000;
inline constexpr std::int64_t kFileTimeEpochOffsetSeconds = 11644473600;

// A file time as seconds since 1970, UTC, rounded down: negative before
// 1970, and 0 for the 0 that means "never set".
inline constexpr std::int64_t FileTimeToUnixSeconds(std::uint64_t fileTime)
{
    if (fileTime == 0) {
        return 0;
    }
    return static_cast<std::int64_t>(fileTime / kFileTimeStepsPerSecond) - kFileTimeEpochOffsetSeconds;
}

// One file as a metadata query reports it, without its data being read.
struct FileFacts {
    std::uint64_t size = 0;           // its length
    std::uint64_t allocatedSize = 0;  // the space set aside for it on the volume
    std::uint32_t attributes = 0;     // win_attr bits
    std::uint32_t reparseTag = 0;     // when kReparsePoint is set and the query says
    std::int64_t modified = 0;        // seconds since 1970, UTC; 0 when unknown
    std::uint32_t names = 1;          // hard links: how many names the file has
};
