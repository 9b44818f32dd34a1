/*
 * Builds scripted replies for the enumeration tests and plays them back through VolumeAccess.
 * Entries pass through EncodeRecord and EncodePage into a list of VolumeReply, which a test takes
 * from RepliesFor or puts together by hand, broken pages included. FakeVolume hands out one reply
 * per Enumerate call, in order, and notes the calls it gets. A test sets the public switches
 * first, runs the code under test, then reads the noted paths, requests and close count. Nothing
 * resets between runs, so each test case needs a fresh object.
 */
#pragma once
// A simulated volume behind the raw-volume interface: it answers the
// file-system probe and serves enumeration pages built here, byte by byte,
// in the system's record layout, with whatever errors a test asks for.

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ntfs/mft_enum.h"
#include "platform/volume.h"

struct TableEntry {
    std::uint64_t ref;
    std::uint64_t parent;
    bool isDirectory;
    std::u16string name;
};

// One record in the version-2 layout, padded to 8 bytes as the system does.
inline std::vector<std::uint8_t> EncodeRecord(const TableEntry& entry)
{
    const std::size_t nameBytes = entry.name.size() * 2;
    // Adding 7 before the whole division rounds up: a sum of 76 becomes 83 / 8 * 8 = 80, while 80
    // stays 80. The padding bytes stay zero and are not counted in the name length.
    const std::size_t length = (usn_record::kFixedPart + nameBytes + 7) / 8 * 8;
    std::vector<std::uint8_t> record(length, 0);
    auto put = [&](std::size_t at, auto value) { std::memcpy(record.data() + at, &value, sizeof value); };
    put(usn_record::kRecordLength, static_cast<std::uint32_t>(length));
    put(4, static_cast<std::uint16_t>(2));  // major version, never read
    put(usn_record::kFileReferenceNumber, entry.ref);
    put(usn_record::kParentFileReferenceNumber, entry.parent);
    put(usn_record::kFileAttributes, static_cast<std::uint32_t>(entry.isDirectory ? 0x10 : 0x20));
    put(usn_record::kFileNameLength, static_cast<std::uint16_t>(nameBytes));
    put(usn_record::kFileNameOffset, static_cast<std::uint16_t>(usn_record::kFixedPart));
    if (nameBytes > 0) {
        std::memcpy(record.data() + usn_record::kFixedPart, entry.name.data(), nameBytes);
    }
    return record;
}

// A page is the 8-byte start value for the next request followed by the records back to back. With
// no records it is exactly 8 bytes long.
inline std::vector<std::uint8_t> EncodePage(std::uint64_t next, const std::vector<std::vector<std::uint8_t>>& records)
{
    std::vector<std::uint8_t> page(8);
    std::memcpy(page.data(), &next, 8);
    for (const auto& record : records) {
        page.insert(page.end(), record.begin(), record.end());
    }
    return page;
}

struct VolumeReply {
    bool ok = true;
    std::vector<std::uint8_t> page;
    std::uint32_t error = 0;
};

// The usual table: pages of `perPage` entries, then the end-of-table error.
inline std::vector<VolumeReply> RepliesFor(const std::vector<TableEntry>& entries, std::size_t perPage = 3)
{
    std::vector<VolumeReply> replies;
    // perPage must be at least 1, since the loop advances by it. An empty table gives just the
    // end-of-table reply.
    for (std::size_t first = 0; first < entries.size(); first += perPage) {
        std::vector<std::vector<std::uint8_t>> records;
        for (std::size_t i = first; i < entries.size() && i < first + perPage; ++i) {
            records.push_back(EncodeRecord(entries[i]));
        }
        // Next starts grow from page to page, as the walk fails on one that does not move forward:
        // four entries in pages of three give 1000, then 1003.
        replies.push_back(VolumeReply{true, EncodePage(1000 + first, records), 0});
    }
    replies.push_back(VolumeReply{false, {}, kErrorHandleEof});
    return replies;
}

class FakeVolume final : public VolumeAccess {
public:
    bool FileSystemName(const std::string& rootPath, std::string& name) override
    {
        probedRoot = rootPath;
        // The name is filled in even when the probe reports failure, so a caller that ignores the
        // return value is caught.
        name = fileSystem;
        return nameReadable;
    }
    bool Open(const std::string& volumePath) override
    {
        openedPath = volumePath;
        isOpen = opens;
        return opens;
    }
    bool Enumerate(const UsnEnumRequest& request, std::uint8_t* page, std::uint32_t pageBytes,
                   std::uint32_t& bytesReturned) override
    {
        // The request is stored before the hook runs, so the hook sees 1 for the first call, and
        // whatever it changes takes effect before the reply is picked.
        requests.push_back(request);
        if (onEnumerate) {
            onEnumerate(requests.size());
        }
        // Running out of replies looks like the end of the table, so a walk that asks too often
        // still ends.
        if (requests.size() > replies.size()) {
            lastError = kErrorHandleEof;
            return false;
        }
        const VolumeReply& reply = replies[requests.size() - 1];
        if (!reply.ok) {
            lastError = reply.error;
            return false;
        }
        // A page larger than the caller's buffer is cut to fit, never written past it.
        bytesReturned = static_cast<std::uint32_t>(std::min<std::size_t>(reply.page.size(), pageBytes));
        std::memcpy(page, reply.page.data(), bytesReturned);
        return true;
    }
    std::uint32_t LastError() override { return lastError; }
    void Close() override
    {
        // Counts only a close that follows a successful open; a repeated close or one after a
        // failed open adds nothing.
        if (isOpen) {
            ++closes;
        }
        isOpen = false;
    }

    std::string fileSystem = "NTFS";
    bool nameReadable = true;
    bool opens = true;
    std::vector<VolumeReply> replies;
    std::function<void(std::size_t requestNumber)> onEnumerate;

    std::string probedRoot;
    std::string openedPath;
    std::vector<UsnEnumRequest> requests;
    bool isOpen = false;
    int closes = 0;
    std::uint32_t lastError = 0;
};
