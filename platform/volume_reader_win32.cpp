/*
 * Reads raw bytes from a Windows volume device or image file, and finds the device behind a drive
 * root. A root is first turned into a device path, that path is opened and its length asked for,
 * and the resulting reader owns the handle until it is destroyed. Reads that are not aligned go
 * through a buffer held in the reader, so two threads must not call Read on one reader at the same
 * time.
 */
#include "platform/volume_reader.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/wide_text_win32.h"
#include "platform/wtf8.h"

namespace {

// A volume opened as a device reads only whole sectors at sector offsets;
// 4096 is a multiple of every sector size a volume has.
constexpr std::uint64_t kAlignment = 4096;

class DeviceVolumeReader final : public VolumeReader {
public:
    DeviceVolumeReader(HANDLE handle, std::uint64_t size) : handle_(handle), size_(size) {}
    ~DeviceVolumeReader() override { CloseHandle(handle_); }
    DeviceVolumeReader(const DeviceVolumeReader&) = delete;
    DeviceVolumeReader& operator=(const DeviceVolumeReader&) = delete;

    bool Read(std::uint64_t offset, void* buffer, std::size_t bytes) override
    {
        // Without this exit an empty read at offset 100 would still round out to 0..4096 and touch
        // the device.
        if (bytes == 0) {
            return true;
        }
        // The range is widened to whole blocks: offset 5000 with 100 bytes gives first 4096 and
        // end 8192, and the wanted bytes then start 904 into the block. The direct path below
        // needs the offset, the end and the caller's buffer address to be aligned alike.
        const std::uint64_t first = offset / kAlignment * kAlignment;
        const std::uint64_t end = (offset + bytes + kAlignment - 1) / kAlignment * kAlignment;
        if (first == offset && end == offset + bytes && reinterpret_cast<std::uintptr_t>(buffer) % kAlignment == 0) {
            return ReadAligned(first, static_cast<char*>(buffer), bytes);
        }
        // The extra block leaves room to move the start up to an aligned address. The address is
        // worked out anew each time, since resize may move the storage; the capacity is kept for
        // later reads.
        bounce_.resize(static_cast<std::size_t>(end - first) + kAlignment);
        char* aligned = bounce_.data();
        aligned += (kAlignment - reinterpret_cast<std::uintptr_t>(aligned) % kAlignment) % kAlignment;
        if (!ReadAligned(first, aligned, static_cast<std::size_t>(end - first))) {
            return false;
        }
        std::memcpy(buffer, aligned + (offset - first), bytes);
        return true;
    }

    std::uint64_t Size() const override { return size_; }

private:
    bool ReadAligned(std::uint64_t offset, char* out, std::size_t bytes)
    {
        while (bytes > 0) {
            // A DWORD cannot hold every size_t, so long reads are cut at 1 GiB, itself a multiple
            // of 4096, which keeps the next offset and address aligned after a full chunk.
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes, 1u << 30));
            // The handle is synchronous, and the OVERLAPPED only carries the 64-bit position in
            // two halves, so no separate seek is needed.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD got = 0;
            // A successful read of 0 bytes means the end was reached; going on would loop forever.
            if (!ReadFile(handle_, out, chunk, &got, &at) || got == 0) {
                return false;
            }
            out += got;
            offset += got;
            bytes -= got;
        }
        return true;
    }

    HANDLE handle_;
    std::uint64_t size_;
    std::vector<char> bounce_;
};

std::string ErrorText(DWORD error)
{
    return "error " + std::to_string(error);
}

bool IsDriveRoot(const std::string& rootPath)
{
    // Accepts "C:", "C:\" and "C:/", but not "C:\Users": a folder's scan must not turn into one of
    // the whole volume.
    const bool letter = rootPath.size() >= 2 && rootPath[1] == ':' &&
                        ((rootPath[0] >= 'A' && rootPath[0] <= 'Z') || (rootPath[0] >= 'a' && rootPath[0] <= 'z'));
    return letter && (rootPath.size() == 2 || (rootPath.size() == 3 && (rootPath[2] == '\\' || rootPath[2] == '/')));
}

} // namespace

std::string VolumeFileProblem(const std::string& path)
{
    const std::u16string wide = Wtf8ToUtf16(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(wide.c_str()));
    // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
    // before that bit means anything.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return path + " is a folder, not a device or an image file";
    }
    return {};
}

std::unique_ptr<VolumeReader> OpenVolumeReader(const std::string& path, std::string& error)
{
    const std::u16string wide = Wtf8ToUtf16(path);
    HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        error = "cannot open " + path + (code == ERROR_ACCESS_DENIED ? ": access denied (not elevated?)" : ": " + ErrorText(code));
        return nullptr;
    }
    // A pipe or a console would keep a read waiting; only a disk or a file
    // on one holds a volume.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        error = path + " is neither a device nor a file";
        return nullptr;
    }
    std::uint64_t size = 0;
    GET_LENGTH_INFORMATION length{};
    DWORD returned = 0;
    LARGE_INTEGER fileSize{};
    // A plain image file does not answer the disk length request, so its file size is used
    // instead. If both fail, size stays 0, meaning unknown.
    if (DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &returned,
                        nullptr)) {
        size = static_cast<std::uint64_t>(length.Length.QuadPart);
    } else if (GetFileSizeEx(handle, &fileSize)) {
        size = static_cast<std::uint64_t>(fileSize.QuadPart);
    }
    return std::make_unique<DeviceVolumeReader>(handle, size);
}

bool RawVolumeForRoot(const std::string& rootPath, std::string& devicePath, std::string& /*reason*/)
{
    if (!IsDriveRoot(rootPath)) {
        return false;
    }
    // The volume query wants the trailing backslash, while the device path below must go without
    // it: "C:/" is asked about as "C:\" and opened as "\\.\C:".
    const std::string root = rootPath.substr(0, 2) + "\\";
    wchar_t fileSystem[32] = {};
    if (!GetVolumeInformationW(WidePath(root).c_str(), nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                               static_cast<DWORD>(std::size(fileSystem)))) {
        return false;
    }
    fileSystem[std::size(fileSystem) - 1] = L'\0';
    if (std::wstring_view(fileSystem) != L"NTFS") {
        return false;
    }
    devicePath = "\\\\.\\" + rootPath.substr(0, 2);
    return true;
}
