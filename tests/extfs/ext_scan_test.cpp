// The ext2/3/4 reader over images made with mke2fs -d from a folder, against
// the walk of that same folder, folder by folder.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "extfs/ext_scan.h"
#include "scan/directory_walk.h"
#include "scan/scan_progress.h"
#include "tests/extfs/ext_image.h"
#include "tests/support/extension_figures.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = 4096;

void WriteData(const fs::path& path, std::uint64_t bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(4096, 'q');
    for (std::uint64_t left = bytes; left > 0;) {
        const std::uint64_t now = std::min<std::uint64_t>(left, chunk.size());
        out.write(chunk.data(), static_cast<std::streamsize>(now));
        left -= now;
    }
}

// A few blocks of data at each end and a long hole between.
void WriteSparse(const fs::path& path, std::uint64_t length)
{
    WriteData(path, 3 * kBlock);
    std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(static_cast<std::streamoff>(length - 10));
    out.write("tail data!", 10);
}

// Every rule of counting once, small: the tree each file system type is
// made from.
void FillMixed(const TempTree& tree)
{
    const fs::path root = tree.Root();
    WriteData(root / "docs/report.PDF", 10'000);
    WriteData(root / "docs/notes.txt", 1);
    WriteData(root / "docs/.profile", 77);
    WriteData(root / "media/clip.Mp4", 3 * kBlock + 5);
    WriteData(root / "media/archive.tar.gz", 20'000);
    // Both names in one folder: whichever the reader keeps, the folder's
    // figures are the same.
    WriteData(root / "links/first.bin", 12'345);
    fs::create_hard_link(root / "links/first.bin", root / "links/second.bin");
    // Large by its length, small on the disk: listed among the large files.
    WriteSparse(root / "sparse/disk.vhd", 60 * 1024 * 1024);
    WriteSparse(root / "sparse/small.img", 5 * kBlock + 100);
    // 255 bytes: ASCII, and three-byte characters.
    WriteData(root / "long" / std::string(255, 'n'), 255);
    std::string wide;
    for (int i = 0; i < 85; ++i) {
        wide += "\xE6\x96\x87";  // 文
    }
    WriteData(root / "long" / wide, 85);
    fs::create_directories(root / "long" / (std::string(251, 'f') + ".dir"));
    WriteData(root / "empty/nothing.dat", 0);
    fs::create_directories(root / "empty/folder/inside");
    for (const char* name : {"中文文件.doc", "日本語のファイル.txt", "한국어.hwp", "Кириллица.mp3",
                             "Ελληνικά.jpg", "عربي.zip", "emoji 😀🎉.png", "𝄞 music.flac"}) {
        WriteData(root / "scripts 文字" / name, 100 + std::string(name).size());
    }
    // Links are never followed: one to a folder shows as a folder holding
    // nothing, one to a file or nowhere counts nothing. A target past 60
    // bytes is kept in a block of its own rather than in the inode.
    fs::create_directories(root / "symlinks");
    fs::create_symlink("../docs", root / "symlinks/to folder");
    fs::create_symlink("../docs/report.PDF", root / "symlinks/to file");
    fs::create_symlink("missing/target", root / "symlinks/dangling");
    fs::create_symlink("./././././././././././././././././././././././././././././././././../media",
                       root / "symlinks/long to folder");
    fs::create_symlink("../symlinks", root / "symlinks/to own folder");
    fs::create_directories(root / "special");
    ::mkfifo((root / "special/pipe").c_str(), 0644);
    WriteData(root / "special/plain.log", 4);
}

// 300 folders, one in the other, with a file at the bottom and one halfway.
void FillDeep(const TempTree& tree)
{
    fs::path folder = tree.Root();
    for (int level = 0; level < 300; ++level) {
        folder /= "d" + std::to_string(level % 10);
        if (level == 150) {
            WriteData(folder / "halfway.txt", 150);
        }
    }
    WriteData(folder / "bottom.bin", 300);
}

ScanOutcome ScanImage(const fs::path& image)
{
    const std::atomic<bool> stop{false};
    ScanProgress progress;
    return ScanExtVolume(ExtVolumeTarget{image.string(), image.string(), false, {}}, ScanContext{stop, progress});
}

ScanOutcome Walk(const fs::path& folder)
{
    const std::atomic<bool> stop{false};
    ScanProgress progress;
    return ScanDirectory(folder.string(), ScanContext{stop, progress});
}

std::string Relative(const std::string& path, const std::string& root)
{
    return path == root ? std::string() : path.substr(root.size() + 1);
}

// A folder's own files: by name and length, except those with several
// names, whose kept name is the reader's choice.
struct OwnFiles {
    std::map<std::string, std::uint64_t> named;
    std::multiset<std::uint64_t> severalNames;
    bool operator==(const OwnFiles&) const = default;
};

OwnFiles OwnFilesOf(const FolderNode& folder)
{
    OwnFiles own;
    for (const FileRecord& file : folder.files) {
        if ((file.flags & file_flags::kSeveralNames) != 0) {
            own.severalNames.insert(std::uint64_t{file.size});
        } else {
            own.named.emplace(folder.FileName(file), std::uint64_t{file.size});
        }
    }
    return own;
}

// The same folders, by path below each root, with the same figures.
void ExpectSameFolder(const FolderNode& read, const std::string& readRoot, const FolderNode& walked,
                      const std::string& walkRoot)
{
    const std::string relative = Relative(walked.path, walkRoot);
    SCOPED_TRACE("folder '" + relative + "'");
    ASSERT_EQ(Relative(read.path, readRoot), relative);
    if (!relative.empty()) {
        EXPECT_EQ(read.name, walked.name);
    }
    EXPECT_EQ(read.isLink, walked.isLink);
    EXPECT_EQ(read.fileCount, walked.fileCount);
    EXPECT_EQ(read.totalBytes, walked.totalBytes);
    EXPECT_EQ(read.categoryBytes, walked.categoryBytes);
    EXPECT_EQ(read.categoryFiles, walked.categoryFiles);
    EXPECT_EQ(ExtensionMap(read.extensions), ExtensionMap(walked.extensions));
    EXPECT_TRUE(OwnFilesOf(read) == OwnFilesOf(walked));
    std::map<std::string, const FolderNode*> readChildren;
    for (const auto& child : read.children) {
        readChildren[child->name] = child.get();
    }
    std::set<std::string> walkedNames;
    for (const auto& child : walked.children) {
        walkedNames.insert(child->name);
        const auto match = readChildren.find(child->name);
        if (match == readChildren.end()) {
            ADD_FAILURE() << "missing folder " << child->name;
            continue;
        }
        EXPECT_EQ(match->second->parent, &read);
        ExpectSameFolder(*match->second, readRoot, *child, walkRoot);
    }
    for (const auto& [name, child] : readChildren) {
        // mke2fs makes lost+found in every image; the source has none.
        if (relative.empty() && name == "lost+found" && walkedNames.count(name) == 0) {
            EXPECT_EQ(child->fileCount, 0u);
            EXPECT_TRUE(child->children.empty());
            continue;
        }
        EXPECT_TRUE(walkedNames.count(name) == 1) << "a folder the walk has not: " << name;
    }
}

using LargeFiles = std::set<std::tuple<std::string, std::uint64_t, FileCategory>>;

LargeFiles LargeFilesOf(const ScanResults& results, const std::string& root)
{
    LargeFiles large;
    for (const LargeFileEntry& entry : results.largeFiles) {
        large.emplace(Relative(entry.path, root), entry.size, entry.category);
    }
    return large;
}

// Both sizes of every file the reader kept add up in every folder.
void ExpectDiskBytesAddUp(const FolderNode& folder)
{
    std::uint64_t disk = 0;
    for (const FileRecord& file : folder.files) {
        disk += file.diskSize;
    }
    for (const auto& child : folder.children) {
        disk += child->diskBytes;
        ExpectDiskBytesAddUp(*child);
    }
    EXPECT_EQ(folder.diskBytes, disk) << folder.path;
}

const FileRecord* FindFile(const FolderNode& root, const std::string& folderName, std::string_view fileName)
{
    for (const auto& child : root.children) {
        if (child->name != folderName) {
            continue;
        }
        for (const FileRecord& file : child->files) {
            if (child->FileName(file) == fileName) {
                return &file;
            }
        }
    }
    return nullptr;
}

struct ImageCase {
    const char* name;
    std::function<void(const TempTree&)> fill;
    ExtImageOptions options;
};

void PrintTo(const ImageCase& c, std::ostream* out)
{
    *out << c.name;
}

class ExtImageEqualsWalk : public testing::TestWithParam<ImageCase> {};

TEST_P(ExtImageEqualsWalk, FolderByFolder)
{
    const ImageCase& c = GetParam();
    const TempTree source;
    c.fill(source);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ASSERT_EQ(MakeExtImage(source.Root(), image, c.options), "");

    const ScanOutcome read = ScanImage(image);
    ASSERT_EQ(read.end, ScanEnd::Counted) << read.reason;
    const ScanOutcome walked = Walk(source.Root());
    ASSERT_EQ(walked.end, ScanEnd::Counted);
    ASSERT_TRUE(read.results.root && walked.results.root);
    EXPECT_EQ(read.results.root->path, image.string());
    EXPECT_EQ(read.results.rootError, "");
    ExpectSameFolder(*read.results.root, image.string(), *walked.results.root, source.RootString());
    EXPECT_EQ(LargeFilesOf(read.results, image.string()), LargeFilesOf(walked.results, source.RootString()));
    for (int category = 0; category < kCategoryCount; ++category) {
        SCOPED_TRACE(category);
        EXPECT_EQ(read.results.categories.at(category).totalBytes, walked.results.categories.at(category).totalBytes);
        EXPECT_EQ(read.results.categories.at(category).fileCount, walked.results.categories.at(category).fileCount);
    }
    ExpectDiskBytesAddUp(*read.results.root);
}

// The sizes on the disk are the image's own, so they are checked against
// what a block size of 4 KiB makes of each file.
TEST(ExtImageDiskSizes, TakenFromTheImagesBlocks)
{
    for (const char* type : {"ext2", "ext4"}) {
        SCOPED_TRACE(type);
        const TempTree source;
        FillMixed(source);
        const TempTree work;
        const fs::path image = work.Root() / "volume.img";
        ExtImageOptions options;
        options.type = type;
        ASSERT_EQ(MakeExtImage(source.Root(), image, options), "");
        const ScanOutcome read = ScanImage(image);
        ASSERT_EQ(read.end, ScanEnd::Counted) << read.reason;
        const FolderNode& root = *read.results.root;

        const FileRecord* empty = FindFile(root, "empty", "nothing.dat");
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(std::uint64_t{empty->diskSize}, 0u);
        const FileRecord* tiny = FindFile(root, "docs", "notes.txt");
        ASSERT_NE(tiny, nullptr);
        EXPECT_EQ(std::uint64_t{tiny->diskSize}, kBlock);
        const FileRecord* clip = FindFile(root, "media", "clip.Mp4");
        ASSERT_NE(clip, nullptr);
        EXPECT_EQ(std::uint64_t{clip->diskSize}, 4 * kBlock);
        const FileRecord* sparse = FindFile(root, "sparse", "disk.vhd");
        ASSERT_NE(sparse, nullptr);
        EXPECT_EQ(std::uint64_t{sparse->size}, 60u * 1024 * 1024);
        EXPECT_LT(std::uint64_t{sparse->diskSize}, 64 * kBlock);
        EXPECT_GE(std::uint64_t{sparse->diskSize}, 4 * kBlock);
        EXPECT_NE(sparse->flags & file_flags::kSparse, 0);
        const FileRecord* linked = FindFile(root, "links", "first.bin");
        if (linked == nullptr) {
            linked = FindFile(root, "links", "second.bin");
        }
        ASSERT_NE(linked, nullptr);
        EXPECT_NE(linked->flags & file_flags::kSeveralNames, 0);
        EXPECT_EQ(std::uint64_t{linked->diskSize}, 4 * kBlock);
    }
}

const FolderNode* Child(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

// The same rules in exact figures, so that a fault the walk shared would
// still show: links shown and not followed, a pipe and a second name
// counting nothing.
TEST(ExtImageRules, LinksPipesAndSecondNames)
{
    const TempTree source;
    FillMixed(source);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ASSERT_EQ(MakeExtImage(source.Root(), image), "");
    const ScanOutcome read = ScanImage(image);
    ASSERT_EQ(read.end, ScanEnd::Counted) << read.reason;
    const FolderNode& root = *read.results.root;

    const FolderNode* symlinks = Child(root, "symlinks");
    ASSERT_NE(symlinks, nullptr);
    EXPECT_EQ(symlinks->fileCount, 0u);
    std::set<std::string> shown;
    for (const auto& child : symlinks->children) {
        shown.insert(child->name);
        EXPECT_TRUE(child->isLink) << child->name;
        EXPECT_TRUE(child->children.empty()) << child->name;
        EXPECT_EQ(child->fileCount, 0u) << child->name;
    }
    EXPECT_EQ(shown, (std::set<std::string>{"long to folder", "to folder", "to own folder"}));

    const FolderNode* special = Child(root, "special");
    ASSERT_NE(special, nullptr);
    EXPECT_EQ(special->fileCount, 1u);
    EXPECT_EQ(special->totalBytes, 4u);

    const FolderNode* links = Child(root, "links");
    ASSERT_NE(links, nullptr);
    ASSERT_EQ(links->files.size(), 1u);
    EXPECT_EQ(links->totalBytes, 12'345u);
    EXPECT_NE(links->files.front().flags & file_flags::kSeveralNames, 0);

    const FolderNode* empty = Child(root, "empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->fileCount, 1u);
    EXPECT_EQ(empty->totalBytes, 0u);
    ASSERT_NE(Child(*empty, "folder"), nullptr);
    ASSERT_NE(Child(*Child(*empty, "folder"), "inside"), nullptr);

    ASSERT_EQ(read.results.largeFiles.size(), 1u);
    EXPECT_EQ(read.results.largeFiles.front().path, image.string() + "/sparse/disk.vhd");
}

// Another file system mounted below the root hides what the disk holds
// there: the folder is shown with nothing in it, as the walk shows a mount
// it does not enter, and nothing below it counts anywhere.
TEST(ExtImageRules, AMountBelowTheRootIsShownEmpty)
{
    const TempTree source;
    source.File("data/hidden/under the mount.bin", 70 * 1024 * 1024);
    source.File("data/kept.txt", 3);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ASSERT_EQ(MakeExtImage(source.Root(), image), "");
    const std::atomic<bool> stop{false};
    ScanProgress progress;
    const ScanOutcome read = ScanExtVolume(
        ExtVolumeTarget{image.string(), image.string(), false, {image.string() + "/data/hidden"}},
        ScanContext{stop, progress});
    ASSERT_EQ(read.end, ScanEnd::Counted) << read.reason;
    const FolderNode* data = Child(*read.results.root, "data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->fileCount, 1u);
    EXPECT_EQ(data->totalBytes, 3u);
    const FolderNode* hidden = Child(*data, "hidden");
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->files.empty());
    EXPECT_EQ(hidden->fileCount, 0u);
    EXPECT_TRUE(read.results.largeFiles.empty());
}

// A stop that comes while the tables are read leaves nothing to publish.
TEST(ExtImageRules, AStopBeforeTheTreeCountsNothing)
{
    const TempTree source;
    FillMixed(source);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ASSERT_EQ(MakeExtImage(source.Root(), image), "");
    const std::atomic<bool> stop{true};
    ScanProgress progress;
    const ScanOutcome outcome =
        ScanExtVolume(ExtVolumeTarget{image.string(), image.string(), false, {}}, ScanContext{stop, progress});
    EXPECT_EQ(outcome.end, ScanEnd::NothingCounted);
    EXPECT_FALSE(outcome.results.root);
}

ExtImageOptions Options(const char* type, std::vector<std::string> features = {})
{
    ExtImageOptions options;
    options.type = type;
    options.features = std::move(features);
    return options;
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ExtImageEqualsWalk,
    testing::Values(ImageCase{"MixedExt4", FillMixed, Options("ext4")},
                    ImageCase{"MixedExt4WithoutChecksums", FillMixed, Options("ext4", {"^metadata_csum"})},
                    ImageCase{"MixedExt3", FillMixed, Options("ext3")},
                    ImageCase{"MixedExt2", FillMixed, Options("ext2")},
                    ImageCase{"Deep", FillDeep, Options("ext4")},
                    ImageCase{"DeepExt2", FillDeep, Options("ext2")}),
    [](const testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// 100,000 names in one folder: an indexed folder (an htree of two levels)
// whose entries lie in hundreds of blocks.
TEST(ExtImageWideFolder, HundredThousandEntriesEqualTheWalk)
{
    constexpr int kMadeByMke2fs = 600;
    constexpr int kEntries = 100'000;
    const TempTree source;
    for (int i = 0; i < kMadeByMke2fs; ++i) {
        WriteData(source.Root() / "wide" / ("m" + std::to_string(i) + ".txt"), static_cast<std::uint64_t>(i % 7));
    }
    WriteData(source.Root() / "beside.dat", 10);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ExtImageOptions options;
    options.extraInodes = kEntries;
    ASSERT_EQ(MakeExtImage(source.Root(), image, options), "");
    // e2fsck -D indexes the folder; the rest of the names go in through the
    // index, and into the source folder alike.
    ASSERT_EQ(IndexFolders(image), "");
    std::vector<std::string> names;
    for (int i = kMadeByMke2fs; i < kEntries; ++i) {
        names.push_back("e" + std::to_string(i) + (i % 3 == 0 ? ".jpg" : ".log"));
    }
    ASSERT_EQ(AddEmptyFiles(image, "wide", names), "");
    for (const std::string& name : names) {
        std::ofstream(source.Root() / "wide" / name);
    }
    ASSERT_NE(Debugfs(image, "htree wide").find("Indirect levels: 1"), std::string::npos)
        << "the folder should be indexed in two levels";

    const ScanOutcome read = ScanImage(image);
    ASSERT_EQ(read.end, ScanEnd::Counted) << read.reason;
    const ScanOutcome walked = Walk(source.Root());
    ASSERT_EQ(walked.end, ScanEnd::Counted);
    EXPECT_EQ(read.results.root->fileCount, static_cast<std::uint64_t>(kEntries + 1));
    ExpectSameFolder(*read.results.root, image.string(), *walked.results.root, source.RootString());
}

} // namespace
