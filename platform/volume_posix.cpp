/*
 * Answers volume and file queries on POSIX systems. The volume object refuses each request it
 * overrides, and file facts come from one stat call, which follows links and so describes a link's
 * target.
 */
#include "platform/volume.h"

#include <sys/stat.h>

#include "platform/wtf8.h"

namespace {

// No master file table here: the probe never answers NTFS, so every scan
// takes the directory walk.
class NoRawVolumes final : public VolumeAccess {
public:
    bool FileSystemName(const std::string&, std::string&) override { return false; }
    bool Open(const std::string&) override { return false; }
    bool Enumerate(const UsnEnumRequest&, std::uint8_t*, std::uint32_t, std::uint32_t&) override { return false; }
    std::uint32_t LastError() override { return 0; }
    void Close() override {}
};

} // namespace

std::unique_ptr<VolumeAccess> OpenSystemVolumeAccess()
{
    return std::make_unique<NoRawVolumes>();
}

bool QueryFileSizeByPath(const std::u16string& path, bool /*placeholder*/, FileFacts& facts)
{
    struct stat status {};
    if (::stat(Utf16ToWtf8(path).c_str(), &status) != 0) {
        return false;
    }
    facts.size = static_cast<std::uint64_t>(status.st_size);
    // st_blocks counts units of 512 bytes whatever block size the file system uses: 8 units are
    // 4096 bytes. A sparse file can therefore occupy less than its size.
    facts.allocatedSize = static_cast<std::uint64_t>(status.st_blocks) * 512;
    facts.attributes = 0;
    facts.reparseTag = 0;
    facts.modified = static_cast<std::int64_t>(status.st_mtime);
    facts.names = static_cast<std::uint32_t>(status.st_nlink);
    return true;
}
