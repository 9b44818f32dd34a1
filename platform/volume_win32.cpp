/*
 * Gives the scan access to an NTFS volume's file table through device control calls, and looks up
 * the size, times and attributes of single files by path. A volume object holds one handle: Open
 * must succeed before Enumerate or the capacity query can get an answer, and Close or destruction
 * gives the handle back. The file lookup is independent of that handle and takes one of two
 * routes, depending on whether the caller says the file is a placeholder.
 */
#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

#include <iterator>
#include <string_view>

#include "platform/scoped_handle_win32.h"
#include "platform/wide_text_win32.h"

namespace {

constexpr DWORD kEnumUsnData = 0x000900B3;  // FSCTL_ENUM_USN_DATA

class Win32Volume final : public VolumeAccess {
public:
    ~Win32Volume() override { Close(); }

    bool FileSystemName(const std::string& rootPath, std::string& name) override
    {
        wchar_t fileSystem[32] = {};
        if (!GetVolumeInformationW(WidePath(rootPath).c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                   static_cast<DWORD>(std::size(fileSystem)))) {
            return false;
        }
        fileSystem[std::size(fileSystem) - 1] = L'\0';
        name = NarrowPath(fileSystem);
        return true;
    }

    bool Open(const std::string& volumePath) override
    {
        // Drops a handle from an earlier Open, so the object can be pointed at another volume
        // without leaking one. After a failed open handle_ holds INVALID_HANDLE_VALUE, which Close
        // recognises.
        Close();
        handle_ = CreateFileW(WidePath(volumePath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    bool Enumerate(const UsnEnumRequest& request, std::uint8_t* page, std::uint32_t pageBytes,
                   std::uint32_t& bytesReturned) override
    {
        DWORD returned = 0;
        // DeviceIoControl takes a pointer to non-const input, so it gets a copy. The caller's
        // request is not advanced here; moving the start on for the next page is up to the caller.
        UsnEnumRequest in = request;
        const BOOL ok = DeviceIoControl(handle_, kEnumUsnData, &in, sizeof in, page, pageBytes, &returned, nullptr);
        // Kept at once, because a later system call on this thread may overwrite the code. The end
        // of the table also arrives as a failure, with ERROR_HANDLE_EOF, so callers need LastError
        // to tell it from a real one.
        lastError_ = ok ? 0 : GetLastError();
        bytesReturned = returned;
        return ok != FALSE;
    }

    std::uint32_t LastError() override { return lastError_; }

    // The table's valid length over the size of one record: the records in
    // use and the free ones between them.
    std::uint64_t TableRecordCapacity() override
    {
        NTFS_VOLUME_DATA_BUFFER data{};
        DWORD returned = 0;
        // A zero record size would divide by zero below, and a negative length would turn into a
        // huge unsigned count. 0 therefore stands for an unknown capacity.
        if (!DeviceIoControl(handle_, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned,
                             nullptr) ||
            returned < sizeof data || data.BytesPerFileRecordSegment == 0 || data.MftValidDataLength.QuadPart < 0) {
            return 0;
        }
        // A valid length of 1048576 bytes with records of 1024 bytes gives 1024 records.
        return static_cast<std::uint64_t>(data.MftValidDataLength.QuadPart) / data.BytesPerFileRecordSegment;
    }

    void Close() override
    {
        // Resetting the handle makes a second Close harmless, which matters because the destructor
        // calls it as well.
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::uint32_t lastError_ = 0;
};

} // namespace

std::unique_ptr<VolumeAccess> OpenSystemVolumeAccess()
{
    return std::make_unique<Win32Volume>();
}

namespace {

std::uint64_t Combine(DWORD high, DWORD low)
{
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::uint64_t FileTimeValue(const FILETIME& time)
{
    return Combine(time.dwHighDateTime, time.dwLowDateTime);
}

// By path alone, without opening the file: all a placeholder may be asked.
// Its space on the disk stays 0 (it is marked online only anyway).
bool QueryByPathOnly(const std::wstring& path, FileFacts& facts)
{
    // The link count and the reparse tag are not set on this route, so facts keeps what the caller
    // had there.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    facts.size = Combine(data.nFileSizeHigh, data.nFileSizeLow);
    facts.allocatedSize = 0;
    facts.attributes = data.dwFileAttributes;
    facts.modified = FileTimeToUnixSeconds(FileTimeValue(data.ftLastWriteTime));
    return true;
}

} // namespace

bool QueryFileSizeByPath(const std::u16string& path, bool placeholder, FileFacts& facts)
{
    const std::wstring wide(path.begin(), path.end());
    if (placeholder) {
        return QueryByPathOnly(wide, facts);
    }
    // Opened for its attributes only, and as the reparse point itself: a
    // cloud file's provider is never asked to bring its data here, and a
    // link is described, not followed.
    const ScopedHandle file(CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                           nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    FILE_BASIC_INFO basic{};
    // Both queries must succeed before facts is written, so a failed lookup leaves it untouched.
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
        !GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic)) {
        return false;
    }
    facts.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    facts.allocatedSize = static_cast<std::uint64_t>(standard.AllocationSize.QuadPart);
    facts.attributes = basic.FileAttributes;
    facts.modified = FileTimeToUnixSeconds(static_cast<std::uint64_t>(basic.LastWriteTime.QuadPart));
    facts.names = standard.NumberOfLinks;
    // Only a reparse point has a tag to ask for. If that query fails, the lookup still succeeds
    // and reparseTag keeps its earlier value.
    if ((facts.attributes & win_attr::kReparsePoint) != 0) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
            facts.reparseTag = tag.ReparseTag;
        }
    }
    return true;
}
