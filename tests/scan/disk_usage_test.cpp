// Both sizes of a walked tree, checked folder by folder against du: the
// space on the disk against `du -B1`, the lengths against `du -b
// --apparent-size`, each less what du counts and the walk does not (the
// folders themselves). The files hold real data, so their blocks are real.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "scan/accumulate.h"
#include "scan/results_removal.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"
#include "views/app_state.h"

namespace {

namespace fs = std::filesystem;

constexpr int kTinySiblings = 3000;

void WriteData(const fs::path& path, std::uint64_t bytes)
{
    fs::create_directories(path.parent_path());
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    const std::string chunk(4096, 'q');
    for (std::uint64_t written = 0; written < bytes;) {
        const std::size_t now = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - written));
        ASSERT_EQ(std::fwrite(chunk.data(), 1, now, file), now);
        written += now;
    }
    ASSERT_EQ(std::fclose(file), 0);
}

// Real data at the start, then a long hole: the length claims far more
// than the disk holds.
void WriteSparse(const fs::path& path, std::uint64_t data, std::uint64_t length)
{
    WriteData(path, data);
    fs::resize_file(path, length);
}

struct stat StatusOf(const fs::path& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// du's figure of every folder (its subfolders included), by path.
std::map<std::string, std::uint64_t> DuPerFolder(const std::vector<std::string>& options, const std::string& root)
{
    std::vector<std::string> command{"/usr/bin/du", "-x"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(root);
    const ProgramResult du = RunProgram(command);
    EXPECT_EQ(du.exitCode, 0) << du.err;
    std::map<std::string, std::uint64_t> figures;
    std::istringstream lines(du.out);
    std::uint64_t bytes = 0;
    std::string path;
    while (lines >> bytes && lines.get() == '\t' && std::getline(lines, path)) {
        figures[path] = bytes;
    }
    return figures;
}

// What du counts of the folders themselves, at and below each folder.
struct FolderOwn {
    std::uint64_t blocks = 0;  // bytes of their blocks
    std::uint64_t length = 0;
};

FolderOwn FoldersAtAndBelow(const fs::path& folder)
{
    const struct stat own = StatusOf(folder);
    FolderOwn sum{static_cast<std::uint64_t>(own.st_blocks) * 512, static_cast<std::uint64_t>(own.st_size)};
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_directory() && !entry.is_symlink()) {
            const struct stat status = StatusOf(entry.path());
            sum.blocks += static_cast<std::uint64_t>(status.st_blocks) * 512;
            sum.length += static_cast<std::uint64_t>(status.st_size);
        }
    }
    return sum;
}

void ExpectAsDuCounts(const FolderNode& node, const std::map<std::string, std::uint64_t>& onDisk,
                      const std::map<std::string, std::uint64_t>& apparent)
{
    SCOPED_TRACE(node.path);
    ASSERT_TRUE(onDisk.contains(node.path));
    const FolderOwn folders = FoldersAtAndBelow(node.path);
    EXPECT_EQ(node.diskBytes, onDisk.at(node.path) - folders.blocks);
    EXPECT_EQ(node.totalBytes, apparent.at(node.path) - folders.length);
    std::uint64_t categoryDisk = 0;
    for (const std::uint64_t bytes : node.categoryDiskBytes) {
        categoryDisk += bytes;
    }
    EXPECT_EQ(categoryDisk, node.diskBytes);
    for (const auto& child : node.children) {
        ExpectAsDuCounts(*child, onDisk, apparent);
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

const FileRecord* Record(const FolderNode& folder, const std::string& name)
{
    return FindFileRecord(folder, name);
}

class DiskUsageTest : public testing::Test {
protected:
    void SetUp() override
    {
        const fs::path root = tree.Root();
        WriteSparse(root / "images/disk.img", 65536, 64ull << 20);
        WriteData(root / "images/notes.txt", 10000);
        WriteData(root / "docs/report.pdf", 123457);
        fs::create_hard_link(root / "docs/report.pdf", root / "docs/report-again.pdf");
        for (int i = 0; i < kTinySiblings; ++i) {
            WriteData(root / "cache/leaf" / ("f" + std::to_string(i) + ".tmp"), 1 + i % 97);
        }
        WriteData(root / "cache/sub/deeper/big.log", 300000);
        tree.Dir("empty");
        ::sync();  // blocks of freshly written files are all counted once written out
    }

    void Scan()
    {
        app.session.SimulateScanning(true);
        app.session.WalkHere(tree.RootString(), nullptr);
    }

    const FolderNode& Root() { return *app.session.Results()->root; }

    TempTree tree;
    AppState app;
};

TEST_F(DiskUsageTest, BothSizesMatchDuFolderByFolder)
{
    Scan();
    ExpectAsDuCounts(Root(), DuPerFolder({"-B1"}, tree.RootString()),
                     DuPerFolder({"-b", "--apparent-size"}, tree.RootString()));

    const std::uint64_t onDisk = Root().diskBytes;
    std::uint64_t categories = 0;
    for (const auto& [key, stats] : app.session.Results()->categories) {
        categories += stats.diskBytes;
    }
    EXPECT_EQ(categories, onDisk);
    // The hole is not counted: the image takes about what was written.
    const FolderNode* images = Child(Root(), "images");
    ASSERT_NE(images, nullptr);
    EXPECT_LT(images->diskBytes, 1u << 20);
    EXPECT_GT(images->totalBytes, 64u << 20);
}

TEST_F(DiskUsageTest, KeepsEveryFileWithItsSizesTimeAndFlags)
{
    Scan();
    const FolderNode* leaf = Child(*Child(Root(), "cache"), "leaf");
    ASSERT_NE(leaf, nullptr);
    ASSERT_EQ(leaf->files.size(), static_cast<std::size_t>(kTinySiblings));
    EXPECT_EQ(leaf->files.capacity(), leaf->files.size());  // reserved exactly, never grown by doubling
    std::uint64_t leafDisk = 0;
    for (const FileRecord& file : leaf->files) {
        const fs::path path = fs::path(leaf->path) / std::string(leaf->FileName(file));
        const struct stat status = StatusOf(path);
        SCOPED_TRACE(path);
        // By value: a packed record's 64-bit fields may sit off their alignment.
        EXPECT_EQ(std::uint64_t{file.size}, static_cast<std::uint64_t>(status.st_size));
        EXPECT_EQ(std::uint64_t{file.diskSize}, static_cast<std::uint64_t>(status.st_blocks) * 512);
        EXPECT_EQ(std::uint32_t{file.modified}, static_cast<std::uint32_t>(status.st_mtime));
        EXPECT_EQ(file.flags, 0u);
        EXPECT_EQ(file.Category(), FileCategory::Junk);
        leafDisk += file.diskSize;
    }
    EXPECT_EQ(leafDisk, leaf->diskBytes);
    EXPECT_EQ(leaf->modified, StatusOf(leaf->path).st_mtime);

    const FolderNode* images = Child(Root(), "images");
    const FileRecord* image = Record(*images, "disk.img");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->flags, file_flags::kSparse);
    EXPECT_EQ(std::uint64_t{image->size}, 64u << 20);
    EXPECT_EQ(Record(*images, "notes.txt")->flags, 0u);

    // Two names, one file: kept once, under the name the walk met first.
    const FolderNode* docs = Child(Root(), "docs");
    ASSERT_EQ(docs->files.size(), 1u);
    EXPECT_EQ(docs->files[0].flags, file_flags::kSeveralNames);
    EXPECT_EQ(std::uint64_t{docs->files[0].size}, 123457u);
    EXPECT_EQ(docs->fileCount, 1u);

    // The large list gives the image with what it takes on the disk.
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    const LargeFileEntry& large = app.session.Results()->largeFiles[0];
    EXPECT_EQ(large.diskSize, std::uint64_t{image->diskSize});
    EXPECT_EQ(large.flags, file_flags::kSparse);
    EXPECT_EQ(large.modified, static_cast<std::int64_t>(image->modified));
    EXPECT_GT(large.modified, 0);
}

TEST_F(DiskUsageTest, RemovingAFileTakesOutBothSizesAndItsRecord)
{
    Scan();
    const FolderNode* leaf = Child(*Child(Root(), "cache"), "leaf");
    const std::string name = "f42.tmp";
    const FileRecord kept = *Record(*leaf, name);
    const std::uint64_t rootDisk = Root().diskBytes;
    const std::uint64_t rootBytes = Root().totalBytes;
    const std::uint64_t junkDisk = app.session.Results()->categories[static_cast<int>(FileCategory::Junk)].diskBytes;
    const std::string lastName(leaf->FileName(leaf->files.back()));

    FolderNode* selected = nullptr;
    // The size the caller passes is not what counts where a record is kept.
    ASSERT_TRUE(RemoveFileFromResults(ResultsInHand{*app.session.Results(), selected}, leaf->path + "/" + name, 1));
    EXPECT_EQ(Record(*leaf, name), nullptr);
    EXPECT_EQ(leaf->files.size(), static_cast<std::size_t>(kTinySiblings - 1));
    EXPECT_EQ(Root().diskBytes, rootDisk - kept.diskSize);
    EXPECT_EQ(Root().totalBytes, rootBytes - kept.size);
    EXPECT_EQ(app.session.Results()->categories[static_cast<int>(FileCategory::Junk)].diskBytes,
              junkDisk - kept.diskSize);
    // The names after it still read as themselves.
    ASSERT_NE(Record(*leaf, lastName), nullptr);
    EXPECT_EQ(leaf->fileNames.size(), [&] {
        std::size_t sum = 0;
        for (const FileRecord& file : leaf->files) {
            sum += file.nameLength;
        }
        return sum;
    }());

    // What is left agrees with du once the file is gone from the disk too.
    fs::remove(fs::path(leaf->path) / name);
    ::sync();
    ExpectAsDuCounts(Root(), DuPerFolder({"-B1"}, tree.RootString()),
                     DuPerFolder({"-b", "--apparent-size"}, tree.RootString()));
}

TEST_F(DiskUsageTest, RemovingAFolderTakesOutBothSizes)
{
    Scan();
    FolderNode* cache = const_cast<FolderNode*>(Child(Root(), "cache"));
    FolderNode* sub = const_cast<FolderNode*>(Child(*cache, "sub"));
    const std::uint64_t cacheDisk = cache->diskBytes;
    const std::uint64_t subDisk = sub->diskBytes;
    const std::uint64_t logDisk = app.session.Results()->categories[static_cast<int>(FileCategory::Junk)].diskBytes;
    FolderNode* selected = nullptr;
    ASSERT_TRUE(RemoveFolderFromResults(ResultsInHand{*app.session.Results(), selected}, *sub));
    EXPECT_EQ(cache->diskBytes, cacheDisk - subDisk);
    EXPECT_EQ(app.session.Results()->categories[static_cast<int>(FileCategory::Junk)].diskBytes, logDisk - subDisk);
    fs::remove_all(tree.Root() / "cache/sub");
    ::sync();
    ExpectAsDuCounts(Root(), DuPerFolder({"-B1"}, tree.RootString()),
                     DuPerFolder({"-b", "--apparent-size"}, tree.RootString()));
}

} // namespace
