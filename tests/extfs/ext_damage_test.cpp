// Damaged and hostile ext2/3/4 images: each ends with the reason the reader
// could not go on, never with a crash, a hang or a wrong tree.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extfs/ext_scan.h"
#include "scan/scan_progress.h"
#include "tests/extfs/ext_image.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 4096;
constexpr std::uint64_t kSuperblock = 1024;
// Offsets of superblock fields.
constexpr std::uint64_t kInodesCount = 0;
constexpr std::uint64_t kMagic = 56;

void WriteData(const fs::path& path, std::uint64_t bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'd');
}

// A small tree: a folder of a few files with a subfolder, and one more
// folder beside it.
void FillSmall(const fs::path& root)
{
    for (int i = 0; i < 20; ++i) {
        WriteData(root / "dir" / ("file" + std::to_string(i) + ".txt"), 100 + i);
    }
    WriteData(root / "dir/sub/inner.bin", 5000);
    WriteData(root / "other/x.dat", 10);
}

ScanOutcome ScanImage(const fs::path& image)
{
    const std::atomic<bool> stop{false};
    ScanProgress progress;
    return ScanExtVolume(ExtVolumeTarget{image.string(), image.string(), false, {}}, ScanContext{stop, progress});
}

std::uint32_t SuperblockField(const fs::path& image, std::uint64_t offset)
{
    const std::vector<std::uint8_t> bytes = ReadBytes(image, kSuperblock + offset, 4);
    return bytes.size() == 4 ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24 : 0;
}

std::uint64_t FirstBlockOf(const fs::path& image, const std::string& path)
{
    const std::vector<std::uint64_t> blocks = BlocksOf(image, path);
    return blocks.empty() ? 0 : blocks.front();
}

void CutAt(const fs::path& image, std::uint64_t bytes)
{
    fs::resize_file(image, bytes);
}

// Where inode `number` starts in the image, as debugfs places it.
std::uint64_t InodeOffset(const fs::path& image, std::uint64_t number)
{
    const std::string placed = Debugfs(image, "imap <" + std::to_string(number) + ">");
    unsigned long long block = 0;
    unsigned offset = 0;
    const std::size_t at = placed.find("located at block ");
    if (at == std::string::npos ||
        std::sscanf(placed.c_str() + at, "located at block %llu, offset 0x%x", &block, &offset) != 2) {
        return 0;
    }
    return block * kBlock + offset;
}

// The folder `/dir` made to hold an extent index in its inode, pointing at
// its own first block, which is made an index pointing at itself.
void LoopExtents(const fs::path& image, int rootDepth)
{
    const std::uint64_t block = FirstBlockOf(image, "/dir");
    ASSERT_NE(block, 0u);
    const std::vector<std::pair<int, std::uint32_t>> root{
        {0, 0x0001F30A},                                          // magic, one entry
        {1, 0x00000004u | static_cast<std::uint32_t>(rootDepth) << 16},  // room for 4, depth
        {2, 0},
        {3, 0},                                                   // from the folder's first block
        {4, static_cast<std::uint32_t>(block)},                   // the index's block
        {5, 0},
    };
    for (const auto& [word, value] : root) {
        Debugfs(image, "sif /dir block[" + std::to_string(word) + "] " + std::to_string(value), true);
    }
    std::vector<std::uint8_t> node(kBlock, 0);
    const std::vector<std::uint8_t> header{0x0A, 0xF3, 1, 0, 0x54, 0x01, 1, 0, 0, 0, 0, 0};
    std::copy(header.begin(), header.end(), node.begin());
    const std::vector<std::uint8_t> self = Le32(static_cast<std::uint32_t>(block));
    std::copy(self.begin(), self.end(), node.begin() + 16);  // the entry's block
    PatchBytes(image, block * kBlock, node);
}

struct DamageCase {
    const char* name;
    std::vector<std::string> features;
    std::function<void(const fs::path& image)> damage;
};

const std::vector<std::string> kNoChecksums{"^metadata_csum"};

std::vector<DamageCase> Cases()
{
    std::vector<DamageCase> cases;
    // Cut short: nothing, before the superblock, inside it, inside the
    // group descriptors, in the root folder's inode, in a folder's block,
    // and the last block.
    for (std::uint64_t cut : {0ull, 1000ull, 1500ull, 5000ull}) {
        cases.push_back({"cut at a fixed place", {}, [cut](const fs::path& image) { CutAt(image, cut); }});
    }
    cases.push_back({"cut in the root folder's inode", {}, [](const fs::path& image) {
                         const std::uint64_t offset = InodeOffset(image, 2);
                         ASSERT_NE(offset, 0u);
                         CutAt(image, offset + 100);
                     }});
    cases.push_back({"cut in a folder's block", {}, [](const fs::path& image) {
                         CutAt(image, FirstBlockOf(image, "/dir/sub") * kBlock + 10);
                     }});
    cases.push_back({"last block cut", {}, [](const fs::path& image) { CutAt(image, fs::file_size(image) - kBlock); }});
    // The superblock: not ext at all, then fields out of range.
    for (const auto& features : {std::vector<std::string>{}, kNoChecksums}) {
        cases.push_back({"bad magic", features,
                         [](const fs::path& image) { PatchBytes(image, kSuperblock + kMagic, Le16(0x1234)); }});
    }
    const std::vector<std::pair<const char*, const char*>> fields{
        {"log_block_size", "20"},        {"blocks_per_group", "0"},   {"inodes_per_group", "0"},
        {"first_data_block", "99999"},   {"inode_size", "3"},         {"desc_size", "4000"},
        {"inodes_count", "4294967295"},  {"inodes_per_group", "4294967295"}, {"blocks_count", "1"},
        {"rev_level", "1000"},
    };
    for (const auto& [field, value] : fields) {
        for (const auto& features : {std::vector<std::string>{}, kNoChecksums}) {
            cases.push_back({"superblock field out of range", features, [field, value](const fs::path& image) {
                                 Debugfs(image, std::string("ssv ") + field + " " + value, true);
                             }});
        }
    }
    // The inode count alone grown, past what the groups hold (no checksum
    // over the superblock to give it away).
    cases.push_back({"huge inode count", kNoChecksums, [](const fs::path& image) {
                         PatchBytes(image, kSuperblock + kInodesCount, Le32(0xFFFFFFF0u));
                     }});
    // A folder block whose entries run past its end: the first entry's
    // length, then the second's.
    for (const auto& features : {std::vector<std::string>{}, kNoChecksums}) {
        for (std::uint64_t entry : {0ull, 12ull}) {
            cases.push_back({"folder entries past the block's end", features, [entry](const fs::path& image) {
                                 const std::uint64_t block = FirstBlockOf(image, "/dir/sub");
                                 ASSERT_NE(block, 0u);
                                 PatchBytes(image, block * kBlock + entry + 4, Le16(8000));
                             }});
        }
    }
    cases.push_back({"folder entry length not a multiple of four", kNoChecksums, [](const fs::path& image) {
                         PatchBytes(image, FirstBlockOf(image, "/dir/sub") * kBlock + 4, Le16(13));
                     }});
    // An entry for an inode nobody uses.
    cases.push_back({"entry for an unused inode", kNoChecksums, [](const fs::path& image) {
                         const std::uint64_t block = FirstBlockOf(image, "/dir/sub");
                         const std::uint32_t unused = SuperblockField(image, kInodesCount) - 1;
                         PatchBytes(image, block * kBlock + 24, Le32(unused));
                     }});
    cases.push_back({"entry for an inode past the last", kNoChecksums, [](const fs::path& image) {
                         const std::uint64_t block = FirstBlockOf(image, "/dir/sub");
                         PatchBytes(image, block * kBlock + 24, Le32(SuperblockField(image, kInodesCount) + 5));
                     }});
    // A folder reached twice: a second name for /dir inside itself.
    for (const auto& features : {std::vector<std::string>{}, kNoChecksums}) {
        cases.push_back({"folder loop", features,
                         [](const fs::path& image) { Debugfs(image, "link /dir /dir/sub/back", true); }});
    }
    // A ring of folders the root no longer names: /dir named inside its own
    // subfolder, and its name in the root taken away.
    for (const auto& features : {std::vector<std::string>{}, kNoChecksums}) {
        cases.push_back({"folder ring out of the root's reach", features, [](const fs::path& image) {
                             Debugfs(image, "link /dir /dir/sub/back", true);
                             Debugfs(image, "unlink /dir", true);
                         }});
    }
    // An extent index pointing at its own block.
    for (int depth : {1, 2}) {
        cases.push_back({"extent tree that loops", kNoChecksums,
                         [depth](const fs::path& image) { LoopExtents(image, depth); }});
    }
    return cases;
}

TEST(ExtDamagedImage, EachEndsWithItsReason)
{
    const TempTree source;
    FillSmall(source.Root());
    int index = 0;
    for (const DamageCase& c : Cases()) {
        SCOPED_TRACE(testing::Message() << "case " << index << ": " << c.name
                                        << (c.features.empty() ? "" : " (no checksums)"));
        const TempTree work;
        const fs::path image = work.Root() / ("damaged" + std::to_string(index++) + ".img");
        ExtImageOptions options;
        options.features = c.features;
        ASSERT_EQ(MakeExtImage(source.Root(), image, options), "");
        ASSERT_EQ(ScanImage(image).end, ScanEnd::Counted) << "the image before its damage";
        c.damage(image);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
        const ScanOutcome outcome = ScanImage(image);
        EXPECT_EQ(outcome.end, ScanEnd::CouldNotRun);
        EXPECT_NE(outcome.reason, "");
        EXPECT_EQ(outcome.reason.rfind(kExtNotReadText, 0), 0u) << outcome.reason;
        EXPECT_EQ(outcome.reason.find("Unknown code"), std::string::npos) << outcome.reason;
        EXPECT_FALSE(outcome.results.root) << "nothing is counted";
    }
}

// A file of no file system at all, and one that is not there.
TEST(ExtDamagedImage, NotAnImage)
{
    const TempTree work;
    WriteData(work.Root() / "zeros.img", 1 << 20);
    for (const fs::path& path : {work.Root() / "zeros.img", work.Root() / "absent.img", work.Root()}) {
        SCOPED_TRACE(path.string());
        const ScanOutcome outcome = ScanImage(path);
        EXPECT_EQ(outcome.end, ScanEnd::CouldNotRun);
        EXPECT_NE(outcome.reason, "");
    }
}

} // namespace
