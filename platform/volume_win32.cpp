#include "platform/volume.h"

#include <windows.h>
#include <winioctl.h>

namespace {

constexpr DWORD kEnumUsnData = 0x000900B3;  // FSCTL_ENUM_USN_DATA

class Win32Volume final : public VolumeAccess {
public:
    ~Win32Volume() override { Close(); }

    bool FileSystemName(const std::string& rootPath, std::string& name) override
    {
        char fileSystem[32] = {};
        if (!GetVolumeInformationA(rootPath.c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                                   sizeof fileSystem)) {
            return false;
        }
        fileSystem[sizeof fileSystem - 1] = '\0';
        name = fileSystem;
        return true;
    }

    bool Open(const std::string& volumePath) override
    {
        Close();
        handle_ = CreateFileA(volumePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        return handle_ != INVALID_HANDLE_VALUE;
    }

    bool Enumerate(const UsnEnumRequest& request, std::uint8_t* page, std::uint32_t pageBytes,
                   std::uint32_t& bytesReturned) override
    {
        DWORD returned = 0;
        UsnEnumRequest in = request;
        const BOOL ok = DeviceIoControl(handle_, kEnumUsnData, &in, sizeof in, page, pageBytes, &returned, nullptr);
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
        if (!DeviceIoControl(handle_, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned,
                             nullptr) ||
            returned < sizeof data || data.BytesPerFileRecordSegment == 0 || data.MftValidDataLength.QuadPart < 0) {
            return 0;
        }
        return static_cast<std::uint64_t>(data.MftValidDataLength.QuadPart) / data.BytesPerFileRecordSegment;
    }

    void Close() override
    {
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

bool QueryFileSizeByPath(const std::u16string& path, std::uint64_t& size)
{
    const std::wstring wide(path.begin(), path.end());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
        return false;
    }
    size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    return true;
}
