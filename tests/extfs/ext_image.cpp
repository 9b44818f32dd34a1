/*
 * Makes ext2/3/4 images by running the e2fsprogs tools as separate programs, then edits them and
 * reads facts back. The functions share no state beyond the image file, which each call opens
 * afresh. An image is made first; its folders can then be indexed so that AddEmptyFiles, which
 * works through libext2fs instead of a tool, adds many names quickly. PatchBytes and ReadBytes go
 * below the file system and treat the image as plain bytes.
 */
#include "tests/extfs/ext_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <ext2fs/ext2fs.h>

#include "tests/support/run_program.h"

namespace fs = std::filesystem;

namespace {

// Also passed to mke2fs as -b, so the blocks NeedsOf counts are the image's own.
constexpr std::uint64_t kBlockBytes = 4096;
constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kInodeBytes = 256;  // mke2fs's own choice for all but the tiniest

// e2fsprogs lives in /usr/sbin on current systems and /sbin on older ones.
std::string ToolPath(const std::string& name)
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
        const std::string path = folder + name;
        if (::access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return name;
}

struct FolderNeeds {
    std::uint64_t blocks = 0;   // data and folder blocks, generously
    std::uint64_t entries = 0;
};

// What the image must hold: every file's allocated blocks (a sparse file's
// holes cost nothing), a block per folder and per long link, and the names.
FolderNeeds NeedsOf(const fs::path& folder)
{
    FolderNeeds needs;
    std::uint64_t nameBytes = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        struct stat status {};
        // lstat measures a link itself; stat would measure its target, and fail on a dangling
        // link.
        if (::lstat(it->path().c_str(), &status) != 0) {
            continue;
        }
        ++needs.entries;
        // An entry takes 8 bytes, the name and padding to a multiple of 4, so 16 beyond the name
        // is enough: a 10-byte name counts 26 and takes 20.
        nameBytes += it->path().filename().native().size() + 16;
        // st_blocks is in units of 512 bytes whatever the source's block size: 24 units are 12,288
        // bytes, or 3 blocks here. A file with several names is counted once per name, which only
        // adds room.
        const std::uint64_t allocated = static_cast<std::uint64_t>(status.st_blocks) * 512;
        needs.blocks += (allocated + kBlockBytes - 1) / kBlockBytes;
        if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode)) {
            needs.blocks += 1;
        }
    }
    needs.blocks += nameBytes / kBlockBytes + 1;
    return needs;
}

} // namespace

std::string MakeExtImage(const fs::path& folder, const fs::path& image, const ExtImageOptions& options)
{
    const FolderNeeds needs = NeedsOf(folder);
    // Twice what the tree needs, and room for a journal and the inode
    // tables; the image file is sparse, so the room costs little.
    const std::uint64_t inodes = needs.entries + options.extraInodes + 16;
    // For an empty folder and default options this is 1 block and 80 inodes, under 17 MiB in all,
    // so the floor of 24 MiB applies.
    const std::uint64_t bytes =
        std::max<std::uint64_t>(24 * kMiB, needs.blocks * kBlockBytes * 2 + inodes * kInodeBytes * 2 + 16 * kMiB);
    std::vector<std::string> command{ToolPath("mke2fs"), "-q", "-F", "-t", options.type, "-d", folder.string(),
                                     "-b", std::to_string(kBlockBytes), "-N", std::to_string(inodes)};
    if (!options.features.empty()) {
        std::string joined;
        for (const std::string& feature : options.features) {
            joined += (joined.empty() ? "" : ",") + feature;
        }
        command.insert(command.end(), {"-O", joined});
    }
    // The "k" makes mke2fs read the size as KiB; a bare number would be taken as file system
    // blocks.
    command.insert(command.end(), {image.string(), std::to_string(bytes / 1024) + "k"});
    const ProgramResult made = RunProgram(command);
    if (made.exitCode != 0) {
        return "mke2fs ended with " + std::to_string(made.exitCode) + ": " + made.err + made.out;
    }
    return {};
}

std::string IndexFolders(const fs::path& image)
{
    // -f is needed because e2fsck otherwise skips a file system marked clean, and -y answers its
    // questions, as nobody is there to do so.
    const ProgramResult checked = RunProgram({ToolPath("e2fsck"), "-fyD", image.string()});
    // 0: nothing changed; 1: fixed (here, indexed).
    if (checked.exitCode != 0 && checked.exitCode != 1) {
        return "e2fsck ended with " + std::to_string(checked.exitCode) + ": " + checked.out + checked.err;
    }
    return {};
}

std::string Debugfs(const fs::path& image, const std::string& request, bool write)
{
    std::vector<std::string> command{ToolPath("debugfs")};
    if (write) {
        command.push_back("-w");
    }
    // The exit code is not passed on, so a caller judges success from the returned text.
    command.insert(command.end(), {"-R", request, image.string()});
    const ProgramResult result = RunProgram(command);
    return result.out + result.err;
}

std::vector<std::uint64_t> BlocksOf(const fs::path& image, const std::string& path)
{
    const ProgramResult result = RunProgram({ToolPath("debugfs"), "-R", "blocks " + path, image.string()});
    std::vector<std::uint64_t> blocks;
    std::istringstream words(result.out);
    std::uint64_t block = 0;
    // Stops at the first word that is not a number. An empty file and a path debugfs cannot find
    // both give an empty list.
    while (words >> block) {
        blocks.push_back(block);
    }
    return blocks;
}

std::uint64_t InodeOf(const fs::path& image, const std::string& path)
{
    const ProgramResult result = RunProgram({ToolPath("debugfs"), "-R", "stat " + path, image.string()});
    unsigned long long inode = 0;
    // Inode numbers start at 1, so 0 is free to mean "not found".
    if (std::sscanf(result.out.c_str(), "Inode: %llu", &inode) != 1) {
        return 0;
    }
    return inode;
}

std::uint32_t BlockSizeOf(const fs::path& image)
{
    // The superblock starts at byte 1024 and the field lies 24 bytes into it.
    const std::vector<std::uint8_t> field = ReadBytes(image, 1024 + 24, 4);  // s_log_block_size
    if (field.size() != 4) {
        return 0;
    }
    // The field holds a power of two over 1 KiB: 2 gives 1024 << 2 = 4096.
    return 1024u << field[0];
}

std::string AddEmptyFiles(const fs::path& image, const std::string& folder, const std::vector<std::string>& names)
{
    ext2_filsys fileSystem = nullptr;
    // Without EXT2_FLAG_64BITS the library refuses an image that has the 64bit feature.
    errcode_t code = ext2fs_open(image.c_str(), EXT2_FLAG_RW | EXT2_FLAG_64BITS, 0, 0, unix_io_manager, &fileSystem);
    if (code != 0) {
        return "cannot open the image: " + std::string(error_message(code));
    }
    std::string failure;
    ext2_ino_t folderInode = 0;
    // The bitmaps must be loaded before ext2fs_new_inode can search them. A failure here does not
    // return at once: the loop is skipped and the handle still gets closed below.
    if ((code = ext2fs_read_bitmaps(fileSystem)) != 0 ||
        (code = ext2fs_namei(fileSystem, EXT2_ROOT_INO, EXT2_ROOT_INO, folder.c_str(), &folderInode)) != 0) {
        failure = error_message(code);
    }
    const bool extents = ext2fs_has_feature_extents(fileSystem->super);
    for (std::size_t i = 0; failure.empty() && i < names.size(); ++i) {
        ext2_ino_t inodeNumber = 0;
        // ext2fs_new_inode only finds a free number and reserves nothing, so a failed link leaves
        // no inode marked as used.
        if ((code = ext2fs_new_inode(fileSystem, folderInode, LINUX_S_IFREG | 0644, nullptr, &inodeNumber)) != 0 ||
            (code = ext2fs_link(fileSystem, folderInode, names[i].c_str(), inodeNumber, EXT2_FT_REG_FILE)) != 0) {
            failure = names[i] + ": " + error_message(code);
            break;
        }
        // Marks the number as used and adjusts the free counts; without this the next turn would
        // be given the same inode.
        ext2fs_inode_alloc_stats2(fileSystem, inodeNumber, +1, 0);
        ext2_inode_large inode;
        std::memset(&inode, 0, sizeof inode);
        inode.i_mode = LINUX_S_IFREG | 0644;
        inode.i_links_count = 1;
        inode.i_atime = inode.i_ctime = inode.i_mtime = static_cast<std::uint32_t>(std::time(nullptr));
        // Inodes of 128 bytes have no room for the extra fields, so their size is recorded only in
        // larger ones.
        if (EXT2_INODE_SIZE(fileSystem->super) > EXT2_GOOD_OLD_INODE_SIZE) {
            inode.i_extra_isize = sizeof(ext2_inode_large) - EXT2_GOOD_OLD_INODE_SIZE;
        }
        if (extents) {
            // An empty extent tree in the inode, as the kernel leaves a new file.
            inode.i_flags = EXT4_EXTENTS_FL;
            auto* header = reinterpret_cast<ext3_extent_header*>(inode.i_block);
            header->eh_magic = ext2fs_cpu_to_le16(EXT3_EXT_MAGIC);
            // i_block has 60 bytes: a 12-byte header and room for 4 entries of 12 bytes. The entry
            // count and depth stay 0 from the memset.
            header->eh_max = ext2fs_cpu_to_le16(4);
        }
        if ((code = ext2fs_write_new_inode(fileSystem, inodeNumber, reinterpret_cast<ext2_inode*>(&inode))) != 0) {
            failure = names[i] + ": " + error_message(code);
        }
    }
    // Closing writes the changed bitmaps and superblock, so its error counts too, but an earlier
    // failure is the one reported. Names added before a failure stay in the image.
    code = ext2fs_close_free(&fileSystem);
    if (failure.empty() && code != 0) {
        failure = error_message(code);
    }
    return failure;
}

void PatchBytes(const fs::path& image, std::uint64_t offset, const std::vector<std::uint8_t>& bytes)
{
    // Opening with in and out together keeps the existing contents; out alone would truncate the
    // image. No metadata checksum is recomputed for the patched bytes.
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ReadBytes(const fs::path& image, std::uint64_t offset, std::size_t count)
{
    std::ifstream file(image, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    std::vector<std::uint8_t> bytes(count);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    // Cut to what was really read: asking for 4 bytes when 2 are left gives 2, and a file that
    // cannot be opened gives none.
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount())));
    return bytes;
}

std::vector<std::uint8_t> Le16(std::uint16_t value)
{
    // Each cast keeps the low 8 bits, so 0x1234 becomes 0x34, 0x12 on a host of either byte order.
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

std::vector<std::uint8_t> Le32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 24)};
}
