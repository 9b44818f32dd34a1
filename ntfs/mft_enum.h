#pragma once
// Reading a volume's master file table: the file-system probe, and the
// enumeration of every entry through the change-journal enumeration.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_attributes.h"
#include "platform/volume.h"
#include "scan/model.h"

inline constexpr std::uint32_t kUsnPageBytes = 524288;
inline constexpr std::size_t kInitialRecordCapacity = 500000;
// The most room given before any record is read, whatever the volume says:
// a table larger than this grows into its room as it is read.
inline constexpr std::size_t kMaxReservedRecords = std::size_t{1} << 24;

// One entry of the table. `fileRef` and `parentRef` are used whole (record
// index in the low 48 bits, sequence in the high 16).
struct MftRecord {
    std::uint64_t fileRef = 0;
    std::uint64_t parentRef = 0;
    bool isDirectory = false;
    // The number the assembly gives the folder that holds a file, once it
    // has found it; kept here, in room the record has anyway, instead of in
    // a table of its own beside millions of records.
    std::uint32_t folderNumber = 0;
    std::int64_t fileSize = 0;     // -1: not fetched yet; -2: the system would not say
    std::pmr::u16string fileName;  // one path component, exactly as the table gives it
    // The space the file takes on the volume, its time and its marks
    // (file_flags), where the table gives them or once they are fetched.
    std::uint64_t diskSize = 0;
    std::uint32_t modified = 0;  // as FileRecord keeps it
    std::uint8_t flags = 0;
};

// Blocks from the default heap, each one offered large pages (see
// AdviseLargePages): the names of a table fill their blocks from end to end.
class LargePageBlocks final : public std::pmr::memory_resource {
private:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }
};

// Where the names of one enumeration's records are kept: millions of short
// names in a few large blocks, taken without a search and given back all at
// once, so that a stopped scan lets go of its table in a moment.
class RecordNameStore {
public:
    std::pmr::memory_resource* Resource() { return &names_; }
    // Only once no record's name is in use any more.
    void Release() { names_.release(); }

private:
    static constexpr std::size_t kFirstBlockBytes = 1 << 20;
    LargePageBlocks blocks_;
    std::pmr::monotonic_buffer_resource names_{kFirstBlockBytes, &blocks_};
};

static_assert(sizeof(MftRecord) == 6 * sizeof(std::uint64_t) + sizeof(std::pmr::u16string),
              "the folder number, time and marks are meant to take no more room than one size");

// The marks (file_flags) of a file with the attributes `attributes`
// (win_attr bits) and, for a reparse point, the tag `reparseTag`. Several
// names are the caller's to add.
std::uint8_t FileFlagsFromAttributes(std::uint32_t attributes, std::uint32_t reparseTag);

struct MftEnumResult {
    bool succeeded = false;  // only when the enumeration ran to the table's end
    std::string errorText;   // "Cannot open volume." when the volume would not open
    // Declared before the records, so that it outlives them; held by
    // pointer, so that a result can move without moving the names.
    std::unique_ptr<RecordNameStore> names = std::make_unique<RecordNameStore>();
    std::vector<MftRecord> records;
    // Records that did not fit their page. Each one ended the walk of its
    // page, so what followed it there was never read either.
    std::size_t skippedRecords = 0;
    // Names of files beyond the one each file is listed under (hard links),
    // where the table tells them: left out so that every file counts once.
    std::size_t repeatedNames = 0;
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

// What one returned page said besides its records.
struct UsnPage {
    std::uint64_t next = 0;  // the next start value; 0 when the table is done
    bool malformed = false;  // a record that did not fit ended the walk early
};

// Takes the records of one returned page (the next start value in bytes 0
// to 7, then records up to `bytes`) into `records`. The page is the system's
// data: a record that is shorter than its fixed part, runs past the page, or
// whose name runs past the record is malformed and ends the walk of the
// page; a record length of 0 ends it too, as the page's own end mark.
// Takes nothing when the page says the table is done (next start 0), and
// returns nothing when the page is too short to say either.
// Names go to `names`.
std::optional<UsnPage> ReadUsnPage(const std::uint8_t* page, std::size_t bytes, std::vector<MftRecord>& records,
                                   std::pmr::memory_resource* names = std::pmr::get_default_resource());

// Gives `records` room for `count` records at once (at least the usual
// first number, at most kMaxReservedRecords), so that the table is not
// copied as it grows. Room that memory cannot give is not taken: the
// records then grow into their room as they come. The room is offered
// large pages.
void ReserveRecords(std::vector<MftRecord>& records, std::uint64_t count);

// Lets go of every record and its name.
void ReleaseRecords(MftEnumResult& result);

// True when the file system of `rootPath`'s volume is exactly "NTFS".
bool IsNtfsVolume(const std::string& rootPath);
bool IsNtfsVolume(const std::string& rootPath, VolumeAccess& volume);

// Reads every entry of the table of `rootPath`'s volume. `stopFlag` is read
// before the first request and after each page. Each page must move the
// start of the next request forward; a volume that does not is not read
// further, and the enumeration fails.
MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag);
MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag,
                                  VolumeAccess& volume);

// The device path of the volume that holds `rootPath`: \\.\C: for C:\.
std::string VolumeDevicePath(const std::string& rootPath);
