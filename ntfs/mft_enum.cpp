/*
 * Asks a volume for its file table one page at a time and turns each page into a growing list of
 * records. The enumeration opens the volume, reserves room, then loops: one request fills the page
 * buffer, ReadUsnPage appends its records, and the page's first eight bytes give the start of the
 * next request. Names live in the result's own store while the records only hold on to it, so
 * records must be dropped before that store is released.
 */
#include "ntfs/mft_enum.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "platform/large_pages.h"

namespace {

// Copied with memcpy because a field in a page may sit at any address, aligned or not. There is no
// bounds check: the caller makes sure that sizeof(Value) bytes are there.
template <typename Value>
Value ReadLittleEndian(const std::uint8_t* at)
{
    Value value{};
    std::memcpy(&value, at, sizeof value);  // the page is little-endian, as is every target we build for
    return value;
}

// Closes the volume on every way out of the enumeration.
class OpenVolume {
public:
    explicit OpenVolume(VolumeAccess& volume) : volume_(volume) {}
    ~OpenVolume() { volume_.Close(); }
    // Not copyable, since each copy would close the same volume again.
    OpenVolume(const OpenVolume&) = delete;
    OpenVolume& operator=(const OpenVolume&) = delete;

private:
    VolumeAccess& volume_;
};

} // namespace

std::optional<UsnPage> ReadUsnPage(const std::uint8_t* page, std::size_t bytes, std::vector<MftRecord>& records,
                                   std::pmr::memory_resource* names)
{
    using namespace usn_record;
    if (bytes < 8) {
        return std::nullopt;
    }
    UsnPage result;
    result.next = ReadLittleEndian<std::uint64_t>(page);
    if (result.next == 0) {
        return result;
    }
    for (std::size_t cursor = 8; cursor < bytes;) {
        const std::size_t left = bytes - cursor;
        const std::uint8_t* record = page + cursor;
        // Tested before the fixed part, so an end mark with as few as four bytes left still ends
        // the page quietly. One to three bytes left over count as malformed.
        if (left >= sizeof(std::uint32_t) && ReadLittleEndian<std::uint32_t>(record + kRecordLength) == 0) {
            break;
        }
        if (left < kFixedPart) {
            result.malformed = true;
            break;
        }
        const auto length = ReadLittleEndian<std::uint32_t>(record + kRecordLength);
        const auto nameLength = ReadLittleEndian<std::uint16_t>(record + kFileNameLength);
        const auto nameOffset = ReadLittleEndian<std::uint16_t>(record + kFileNameOffset);
        // A length of at least kFixedPart also keeps the cursor moving, so the loop must end. An
        // odd name length is rounded down to whole UTF-16 units: offset 60 with 9 name bytes uses
        // 8, so a length of 68 is enough.
        if (length < kFixedPart || length > left ||
            static_cast<std::size_t>(nameOffset) + nameLength / 2 * 2 > length) {
            result.malformed = true;
            break;
        }
        MftRecord entry{0, 0, false, 0, 0, std::pmr::u16string(names)};
        entry.fileRef = ReadLittleEndian<std::uint64_t>(record + kFileReferenceNumber);
        entry.parentRef = ReadLittleEndian<std::uint64_t>(record + kParentFileReferenceNumber);
        const auto attributes = ReadLittleEndian<std::uint32_t>(record + kFileAttributes);
        entry.isDirectory = (attributes & kFileAttributeDirectory) != 0;
        // The record gives no reparse tag: a cloud file is known here by its
        // recall attributes, and the size query learns the rest.
        entry.flags = FileFlagsFromAttributes(attributes, 0);
        entry.fileName.resize(nameLength / 2);
        if (!entry.fileName.empty()) {
            std::memcpy(entry.fileName.data(), record + nameOffset, entry.fileName.size() * 2);
        }
        // Moved, not copied: a moved pmr string keeps its memory resource, while a copy would take
        // its characters from the default one.
        records.push_back(std::move(entry));
        cursor += length;
    }
    return result;
}

std::uint8_t FileFlagsFromAttributes(std::uint32_t attributes, std::uint32_t reparseTag)
{
    std::uint8_t flags = 0;
    if ((attributes & win_attr::kSparseFile) != 0) {
        flags |= file_flags::kSparse;
    }
    if ((attributes & win_attr::kCompressed) != 0) {
        flags |= file_flags::kCompressed;
    }
    if (IsDataElsewhere(attributes)) {
        flags |= file_flags::kOnlineOnly;
    }
    if ((attributes & win_attr::kReparsePoint) != 0 && IsLinkReparseTag(reparseTag)) {
        flags |= file_flags::kLink;
    }
    return flags;
}

void* LargePageBlocks::do_allocate(std::size_t bytes, std::size_t alignment)
{
    void* block = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    AdviseLargePages(block, bytes);
    return block;
}

void LargePageBlocks::do_deallocate(void* block, std::size_t bytes, std::size_t alignment)
{
    // Size and alignment must be the ones the block was allocated with.
    std::pmr::new_delete_resource()->deallocate(block, bytes, alignment);
}

void ReserveRecords(std::vector<MftRecord>& records, std::uint64_t count)
{
    // A count of 0 asks for 500000 records, and 20000000 is cut to 16777216.
    const std::uint64_t wanted = std::clamp<std::uint64_t>(count, kInitialRecordCapacity, kMaxReservedRecords);
    if (records.capacity() < wanted) {
        try {
            records.reserve(static_cast<std::size_t>(wanted));
        } catch (const std::bad_alloc&) {
            // The failed reserve left the records as they were, so a smaller one can follow. If
            // this one fails too, its bad_alloc goes to the caller.
            records.reserve(std::max<std::size_t>(records.capacity(), kInitialRecordCapacity));
        }
    }
    AdviseLargePages(records.data(), records.capacity() * sizeof(MftRecord));
}

void ReleaseRecords(MftEnumResult& result)
{
    // Swapped with an empty vector because clear() would keep the capacity. It comes before the
    // names are released, as the strings still point into those blocks.
    std::vector<MftRecord>().swap(result.records);
    result.names->Release();
}

bool IsNtfsVolume(const std::string& rootPath)
{
    return IsNtfsVolume(rootPath, *OpenSystemVolumeAccess());
}

bool IsNtfsVolume(const std::string& rootPath, VolumeAccess& volume)
{
    std::string root = rootPath;
    // "C:" becomes "C:\"; an empty path stays empty.
    if (!root.empty() && root.back() != '\\') {
        root.push_back('\\');
    }
    std::string name;
    return volume.FileSystemName(root, name) && name == "NTFS";
}

std::string VolumeDevicePath(const std::string& rootPath)
{
    const bool driveLetter = rootPath.size() >= 2 && rootPath[1] == ':';
    // Only the second character is tested: "C:\Users" gives "\\.\C:", while a path without a colon
    // there is appended whole.
    return "\\\\.\\" + (driveLetter ? rootPath.substr(0, 2) : rootPath);
}

MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag)
{
    return EnumerateMftRecords(rootPath, stopFlag, *OpenSystemVolumeAccess());
}

MftEnumResult EnumerateMftRecords(const std::string& rootPath, const std::atomic<bool>& stopFlag,
                                  VolumeAccess& volume)
{
    MftEnumResult result;
    if (!volume.Open(VolumeDevicePath(rootPath))) {
        result.errorText = "Cannot open volume.";
        return result;
    }
    // Made only after a successful open, so a failed one is not followed by Close.
    const OpenVolume closeOnReturn(volume);
    const auto page = std::make_unique<std::uint8_t[]>(kUsnPageBytes);  // zero-filled once
    ReserveRecords(result.records, volume.TableRecordCapacity());
    UsnEnumRequest request;
    request.highUsn = 0x7FFFFFFFFFFFFFFF;
    if (stopFlag) {
        return result;
    }
    for (;;) {
        std::uint32_t bytes = 0;
        if (!volume.Enumerate(request, page.get(), kUsnPageBytes, bytes)) {
            // Running out of entries is reported as a failed call with the end-of-file error,
            // which is the good ending. Other errors leave `succeeded` false, with the records
            // read so far still in the result.
            result.succeeded = volume.LastError() == kErrorHandleEof;
            return result;
        }
        const std::size_t room = result.records.capacity();
        // The byte count is capped at the buffer's size, so the walk cannot leave the page
        // whatever count came back.
        const std::optional<UsnPage> read =
            ReadUsnPage(page.get(), std::min<std::size_t>(bytes, kUsnPageBytes), result.records, result.names->Resource());
        if (result.records.capacity() != room) {
            // Grown past what the volume said: the new room gets the same offer.
            AdviseLargePages(result.records.data(), result.records.capacity() * sizeof(MftRecord));
        }
        if (!read) {
            return result;  // a reply too short to carry its own next start: not to be trusted
        }
        if (read->next == 0) {
            result.succeeded = true;
            return result;
        }
        // Adds one per page, however many records were lost behind the bad one; the enumeration
        // goes on with the next page.
        if (read->malformed) {
            ++result.skippedRecords;
        }
        // A volume that hands back the same start again (or an earlier one)
        // would be asked the same thing forever, its records taken each time.
        if (read->next <= request.startFileReferenceNumber) {
            return result;
        }
        request.startFileReferenceNumber = read->next;
        if (stopFlag) {
            return result;
        }
    }
}
