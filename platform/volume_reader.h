#pragma once
// Reading a volume's raw bytes: a device such as \\.\C: on Windows (which
// needs the program elevated), a block device or an NTFS image file on
// Linux (which needs read access to it). One reader serves one scan and
// closes what it opened when it goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class VolumeReader {
public:
    virtual ~VolumeReader() = default;
    // Reads exactly `bytes` bytes at byte `offset`; false on any failure
    // or a short read. Offsets and lengths need no alignment: the reader
    // aligns them where the device asks for it.
    virtual bool Read(std::uint64_t offset, void* buffer, std::size_t bytes) = 0;
    // The volume's size in bytes; 0 when it cannot be told.
    virtual std::uint64_t Size() const = 0;
};

// Opens `path` for reading; null with the reason in `error` on failure.
// Only a device or an image file is opened: nothing that could keep the
// opening or a read waiting (a FIFO), nor a folder.
std::unique_ptr<VolumeReader> OpenVolumeReader(const std::string& path, std::string& error);

// Why `path` is not something a volume can be read from (a folder, a FIFO,
// a character device), told without opening it; empty when it may be
// tried, or when it cannot be looked at (opening it then says why).
std::string VolumeFileProblem(const std::string& path);

// The raw volume to read for a scan of `rootPath`: on Windows the device of
// a drive root (\\.\C: for C:\) on an NTFS volume; on Linux the device or
// image behind `rootPath` when it is the mount point of an NTFS volume.
// False when there is none; `reason` is set only when the root is such a
// volume but its device cannot be read.
bool RawVolumeForRoot(const std::string& rootPath, std::string& devicePath, std::string& reason);
