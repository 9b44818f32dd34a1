// The raw table scan over real NTFS images made by mkntfs and filled
// through ntfs-3g, against a walk of the same image mounted.
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ntfs/mft_scan.h"
#include "ntfs/raw_records.h"
#include "ntfs/raw_table.h"
#include "platform/volume_reader.h"
#include "platform/wtf8.h"
#include "scan/directory_walk.h"
#include "tests/ntfs/raw_scan_here.h"
#include "views/app_state.h"
#include "tests/ntfs/ntfs3g_volume.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Writes in chunks of at most 64 KiB, so a file of many megabytes needs little memory: 70,000
// bytes go out as 65,536 and 4,464. For 0 bytes the chunk is empty and the loop doesn't run, which
// leaves an empty file.
void WriteFile(const fs::path& path, std::size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(std::min<std::size_t>(bytes, 1 << 16), 'q');
    for (std::size_t left = bytes; left > 0; left -= std::min(left, chunk.size())) {
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(left, chunk.size())));
    }
}

// Fill uses this both to create and to delete, so the two loops name the same files: round 2 and
// number 14 give "r2_14".
std::string LateName(int round, int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "r%d_%d", round, i);
    return name;
}

// Everything the counting rules care about, once each.
void Fill(const fs::path& root)
{
    fs::create_directories(root / "a/b/c/d");
    WriteFile(root / "a/top.txt", 1500);
    WriteFile(root / "a/b/c/d/deep.pdf", 70'000);
    // A folder large enough for its index to leave the record.
    fs::create_directories(root / "big folder");
    // Sizes run from 0 to 49 over and over, so a hundred of these files are empty and the folder's
    // total is 122,500 bytes.
    for (int i = 0; i < 5000; ++i) {
        WriteFile(root / "big folder" / ("file" + std::to_string(i) + ".txt"), static_cast<std::size_t>(i % 50));
    }
    // Names in several scripts, and characters beyond the first plane.
    fs::create_directories(root / u8"Ελληνικά" / u8"日本語");
    WriteFile(root / u8"Ελληνικά" / u8"日本語" / u8"ファイル.txt", 333);
    WriteFile(root / u8"עברית.doc", 444);
    WriteFile(root / u8"emoji 😀 𝄞.mp3", 555);
    // A path past 260 characters.
    fs::path deep = root;
    // Six names of 60 characters and the separators between them make 365 characters below the
    // root, while each name stays within the limit of 255 for one component.
    for (int i = 0; i < 6; ++i) {
        deep /= std::string(60, static_cast<char>('k' + i));
    }
    fs::create_directories(deep);
    WriteFile(deep / "far away.bin", 6000);
    // Hard links across folders, of sizes no other file has.
    fs::create_directories(root / "links/one");
    fs::create_directories(root / "links/two");
    WriteFile(root / "links/one/original.bin", 12'345);
    fs::create_hard_link(root / "links/one/original.bin", root / "links/two/second.bin");
    fs::create_hard_link(root / "links/one/original.bin", root / "third.bin");
    // A file with so many long names that they need extension records.
    fs::create_directories(root / "many names");
    WriteFile(root / "many names/target", 2'222);
    // A name of 201 characters takes 496 bytes as an attribute: 24 of header, 66 fixed and 402 for
    // the name, rounded up to 8. Two of them and the record's own header don't fit in 1 KiB, so 24
    // names spread over many records.
    for (int i = 0; i < 24; ++i) {
        fs::create_hard_link(root / "many names/target",
                             root / "many names" / (std::to_string(i) + std::string(200, 'n')));
    }
    // Sparse, tiny, empty, and one with an alternate stream.
    {
        std::ofstream sparse(root / "sparse.vhd", std::ios::binary);
        // Seeking past the end and writing one byte gives a length of 62,914,561 bytes with almost
        // nothing allocated. Written in full, the file would leave hardly any room on the 64 MiB
        // image.
        sparse.seekp(60 << 20);
        sparse.put('x');
    }
    WriteFile(root / "tiny.txt", 10);
    WriteFile(root / "empty.dat", 0);
    WriteFile(root / "with stream.txt", 100);
    // ntfs-3g keeps a "user." attribute as an alternate stream. stat reports the main stream
    // alone, so the file must count as 100 bytes and not 5,100.
    const std::string stream(5000, 's');
    ::setxattr((root / "with stream.txt").c_str(), "user.Zone", stream.data(), stream.size(), 0);
    // A volume nearly full, then more records: the table can only grow in
    // pieces between the data. Then deletions.
    struct statvfs space {};
    ::statvfs(root.c_str(), &space);
    const std::uint64_t free = space.f_bavail * space.f_frsize;
    // The 6 MiB left over are enough for what follows: six chunks of 200,000 bytes and 4,200
    // records of 1 KiB come to about 5.5 million bytes out of 6,291,456.
    WriteFile(root / "filler.iso", static_cast<std::size_t>(free - (6u << 20)));
    fs::create_directories(root / "late");
    for (int round = 0; round < 6; ++round) {
        // One chunk before each batch of 700 small files takes clusters that the growing table
        // would otherwise get.
        WriteFile(root / "late" / ("chunk" + std::to_string(round) + ".bin"), 200'000);
        for (int i = 0; i < 700; ++i) {
            WriteFile(root / "late" / LateName(round, i), 1);
        }
    }
    // Removes the 200 even-numbered files below 400 of round 2. Their records stay in the table
    // but are no longer in use, so a scan that counted them would show too many files in "late".
    for (int i = 0; i < 400; i += 2) {
        fs::remove(root / "late" / LateName(2, i));
    }
}

// What a folder holds itself, without its subfolders.
struct Own {
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    bool operator==(const Own&) const = default;
};

// A file with several names: counted once, in one of their folders.
struct Linked {
    std::uint64_t size = 0;
    // One entry for each name, so a folder appears several times when it holds several names of
    // the file: "many names" is listed 25 times for its one file.
    std::vector<std::string> folders;
};

// The files in `linked` are not part of the sums in `folders`, because the walk can't know under
// which name the scan counts them. ExpectSameFolders adds them once it has seen the scan's choice.
struct Expected {
    std::map<std::string, Own> folders;  // by path below the root; "" is the root
    std::map<ino_t, Linked> linked;
};

// The mounted volume as stat sees it: regular files by their size, each
// file with several names set aside.
Expected WalkMounted(const fs::path& root)
{
    Expected expected;
    // Naming the key creates its entry, so the root is present even if no file lies directly in
    // it.
    expected.folders[""];
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        struct stat status {};
        // lstat describes a symbolic link itself and not its target. Links are neither folders nor
        // regular files, so they fall through all the branches below.
        if (::lstat(it->path().c_str(), &status) != 0) {
            ADD_FAILURE() << "cannot stat " << relative;
            continue;
        }
        const std::string folder = fs::relative(it->path().parent_path(), root).string();
        // The path of the root relative to itself is ".", while the map uses the empty string for
        // it.
        const std::string folderKey = folder == "." ? "" : folder;
        if (S_ISDIR(status.st_mode)) {
            // Enters the folder with zero counts, so that one without files of its own still
            // appears in the list of names compared later.
            expected.folders[relative];
        } else if (S_ISREG(status.st_mode) && status.st_nlink > 1) {
            // All names of a file share the inode number, so they gather in one entry, and the
            // size is set again to the same value.
            Linked& linked = expected.linked[status.st_ino];
            linked.size = static_cast<std::uint64_t>(status.st_size);
            linked.folders.push_back(folderKey);
        } else if (S_ISREG(status.st_mode)) {
            expected.folders[folderKey].bytes += static_cast<std::uint64_t>(status.st_size);
            expected.folders[folderKey].files += 1;
        }
    }
    return expected;
}

// Turns the tree's totals, which include everything below a node, into what each folder holds
// itself. Folder "a" has 71,500 bytes in total and its child "b" 70,000, which leaves the 1,500 of
// top.txt.
void CollectOwn(const FolderNode& node, const std::string& rootPath, std::map<std::string, Own>& out)
{
    Own own{node.totalBytes, node.fileCount};
    for (const auto& child : node.children) {
        own.bytes -= child->totalBytes;
        own.files -= child->fileCount;
        CollectOwn(*child, rootPath, out);
    }
    // Cuts off the root and the slash after it: with root "/m", the path "/m/a/b" becomes "a/b".
    // This needs a rootPath without a slash at its end and node paths that begin with it.
    const std::string relative = node.path == rootPath ? "" : node.path.substr(rootPath.size() + 1);
    out[relative] = own;
}

// The scan's folders equal the walk's, each file with several names
// counted in exactly one of its folders.
void ExpectSameFolders(const FolderNode& root, const std::string& rootPath, Expected expected)
{
    std::map<std::string, Own> scanned;
    CollectOwn(root, rootPath, scanned);
    std::vector<std::string> scannedNames;
    std::vector<std::string> expectedNames;
    for (const auto& [path, own] : scanned) {
        scannedNames.push_back(path);
    }
    for (const auto& [path, own] : expected.folders) {
        expectedNames.push_back(path);
    }
    // Both maps are sorted, so equal sets of folders give equal lists. A difference ends the
    // function here, and the lookups below can then rely on each folder being in both maps.
    ASSERT_EQ(scannedNames, expectedNames);
    for (const auto& [inode, linked] : expected.linked) {
        bool placed = false;
        for (const std::string& folder : linked.folders) {
            Own& own = expected.folders[folder];
            const Own& got = scanned[folder];
            // The scan counted the file in the first folder that shows a file more than accounted
            // for so far and enough extra bytes. If it put original.bin under links/two, links/one
            // has nothing extra and is passed over, and links/two takes the 12,345 bytes. Adding
            // them to `own` keeps the same surplus from being claimed by another file.
            if (!placed && got.files > own.files && got.bytes >= own.bytes + linked.size) {
                own.bytes += linked.size;
                own.files += 1;
                placed = true;
            }
        }
        EXPECT_TRUE(placed) << "the file of " << linked.size << " bytes with several names";
    }
    // This also catches a file counted under two of its names: just one folder was credited above,
    // so the other shows more than expected.
    for (const auto& [path, own] : expected.folders) {
        EXPECT_EQ(scanned[path].bytes, own.bytes) << "folder '" << path << "'";
        EXPECT_EQ(scanned[path].files, own.files) << "folder '" << path << "'";
    }
}

// Record 0's extents and a record read through them, by the parsers.
class ImageTable {
public:
    // Finds the table the way a scanner has to start: the boot sector gives the place of record 0,
    // and the data runs of record 0 give the place of all the others. If a step guarded here
    // fails, `extents` stays empty and Record returns false for every index.
    explicit ImageTable(const std::string& image)
    {
        std::string error;
        reader_ = OpenVolumeReader(image, error);
        std::vector<std::uint8_t> boot(512);
        if (reader_ == nullptr || !reader_->Read(0, boot.data(), boot.size())) {
            return;
        }
        geometry_ = *ntfs::ParseBootSector(boot);
        std::vector<std::uint8_t> record0(geometry_.recordBytes);
        reader_->Read(geometry_.tableCluster * geometry_.bytesPerCluster, record0.data(), record0.size());
        ntfs::FileRecordView view;
        // The fix-up must come first: until it has put the saved bytes back, the last two bytes of
        // each 512-byte block are not the record's own.
        if (ntfs::ApplyFixup(record0) && ntfs::ParseFileRecord(record0, view)) {
            ntfs::DecodeRunList(view.dataRuns, 0, extents);
        }
    }

    // Reads the bytes as the disk holds them, without undoing the fix-up, and reports where they
    // lie, so a caller can change them and write them back to the same place. Returns false for an
    // index beyond the known extents.
    bool Record(std::uint64_t index, std::vector<std::uint8_t>& bytes, std::uint64_t& offset) const
    {
        // Cluster of the table that holds the record: with 1 KiB records and 4 KiB clusters,
        // record 4100 lies in cluster 1025.
        const std::uint64_t vcn = index * geometry_.recordBytes / geometry_.bytesPerCluster;
        for (const ntfs::Extent& extent : extents) {
            if (vcn >= extent.vcn && vcn < extent.vcn + extent.clusters) {
                // The extent's place on the volume plus the distance into it. If an extent begins
                // at table cluster 1024 and lies at volume cluster 5000, record 4100 is 4,096
                // bytes in, at 5000 * 4096 + 4096 = 20,484,096.
                offset = static_cast<std::uint64_t>(extent.lcn) * geometry_.bytesPerCluster +
                         (index * geometry_.recordBytes - extent.vcn * geometry_.bytesPerCluster);
                bytes.resize(geometry_.recordBytes);
                return reader_->Read(offset, bytes.data(), bytes.size());
            }
        }
        return false;
    }

    std::vector<ntfs::Extent> extents;

private:
    std::unique_ptr<VolumeReader> reader_;
    ntfs::VolumeGeometry geometry_;
};

// Filling the image takes thousands of file operations, so it is done once and shared by the tests
// through static members. They must leave image_ as it is: one mounts it read-only, another
// damages a copy.
class RawImageTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A reason stored here makes SetUp skip each test, so a machine without the tools or
        // without the right to mount reports skips and not failures.
        skipReason_ = Ntfs3gVolume::Unavailable();
        if (!skipReason_.empty()) {
            return;
        }
        tree_ = new TempTree();
        image_ = (tree_->Root() / "volume.ntfs").string();
        // A space in the path, as the mount table escapes it.
        mount_ = tree_->Dir("mount point").string();
        Ntfs3gVolume volume;
        if (!Ntfs3gVolume::Format(image_, 64) || !volume.Mount(image_, mount_, false)) {
            skipReason_ = "ntfs-3g could not format or mount an image here (FUSE mounts refused?)";
            return;
        }
        Fill(mount_);
        struct stat status {};
        ::stat((fs::path(mount_) / "many names/target").c_str(), &status);
        // ntfs-3g gives the record index as the inode number, which lets a test find this file's
        // record in the raw table. It has to be asked for while the volume is mounted.
        manyNamesRecord_ = status.st_ino;
        // The tests read the image file directly, so everything must have been written to it.
        // After an unclean end the contents are uncertain and the tests are skipped.
        if (!volume.Unmount()) {
            skipReason_ = "ntfs-3g did not unmount the image cleanly";
        }
    }

    static void TearDownTestSuite()
    {
        // Deleting a null pointer does nothing, so this also holds when the suite was skipped
        // before the tree was made.
        delete tree_;
        tree_ = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason_.empty()) {
            GTEST_SKIP() << skipReason_;
        }
    }

    // Scans an image file directly, with no mount involved. `rootName` becomes the path of the
    // tree's root and the start of the paths below it; passing the mount point makes them
    // comparable with those of a walk.
    static void RawScan(const std::string& image, const std::string& rootName, AppState& app)
    {
        std::string error;
        auto reader = OpenVolumeReader(image, error);
        EXPECT_NE(reader, nullptr) << error;
        app.session.SimulateScanning(true);
        std::string reason;
        EXPECT_TRUE(RunRawMftScan(app, rootName, *reader, nullptr, reason)) << reason;
    }

    static inline std::string skipReason_;
    static inline TempTree* tree_ = nullptr;
    static inline std::string image_;
    static inline std::string mount_;
    static inline std::uint64_t manyNamesRecord_ = 0;
};

TEST_F(RawImageTest, TheImageHoldsAFragmentedTableAndAnAttributeList)
{
    const ImageTable table(image_);
    // Makes sure that the image really has the layouts Fill aims at. With a table in one piece, or
    // no attribute list, the other tests could pass without touching the harder code.
    EXPECT_GT(table.extents.size(), 1u);
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    ASSERT_TRUE(table.Record(manyNamesRecord_, bytes, offset));
    ntfs::FileRecordView view;
    ASSERT_TRUE(ntfs::ApplyFixup(bytes) && ntfs::ParseFileRecord(bytes, view));
    EXPECT_TRUE(view.hasAttributeList);
}

TEST_F(RawImageTest, TheRawScanEqualsTheWalkOfTheMountedImageFolderByFolder)
{
    AppState raw;
    // Runs while nothing is mounted, so the image file is complete and at rest, yet uses the mount
    // point as the root's name for the comparison below.
    RawScan(image_, mount_, raw);
    ASSERT_TRUE(raw.session.Results()->root);
    EXPECT_EQ(raw.session.Progress().skippedEntries, 0u);
    EXPECT_EQ(raw.session.StatusText(), kMftCompleteText);

    Ntfs3gVolume volume;
    // Read-only, so that mounting and walking don't change the image between the scans.
    ASSERT_TRUE(volume.Mount(image_, mount_, true));
    Expected expected;
    {
        SCOPED_TRACE("walking the mounted image");
        expected = WalkMounted(mount_);
    }
    AppState walked;
    walked.session.SimulateScanning(true);
    walked.session.WalkHere(mount_);
    // The scan worker reads a mounted NTFS volume's table itself.
    AppState chosen;
    chosen.session.Start(mount_);
    // Start works in the background. The scan has to be over before the unmount, since it needs
    // the mounted volume.
    chosen.session.Wait();
    ASSERT_TRUE(volume.Unmount());

    // Three results are held against each other: the raw scan folder by folder with the plain
    // walk, then its totals with those of the program's own walk and of the scan started on the
    // mount point.
    ExpectSameFolders(*raw.session.Results()->root, mount_, expected);
    ASSERT_TRUE(walked.session.Results()->root);
    EXPECT_EQ(raw.session.Results()->root->totalBytes, walked.session.Results()->root->totalBytes);
    EXPECT_EQ(raw.session.Results()->root->fileCount, walked.session.Results()->root->fileCount);
    EXPECT_EQ(raw.session.Progress().filesScanned, walked.session.Progress().filesScanned);
    // Equal totals alone would not show which way was taken, as a walk gives the same numbers.
    EXPECT_TRUE(chosen.session.Progress().usedMftScan);
    ASSERT_TRUE(chosen.session.Results()->root);
    EXPECT_EQ(chosen.session.Results()->root->totalBytes, raw.session.Results()->root->totalBytes);
    EXPECT_TRUE(chosen.session.Results()->fallbackReasons.empty());

    // A sparse file counts its whole length, as the walk sees it.
    ASSERT_EQ(raw.session.Results()->largeFiles.size(), 1u);
    EXPECT_EQ(raw.session.Results()->largeFiles[0].path, mount_ + "/sparse.vhd");
    // 62,914,561 bytes. The filler can't be larger, because 6 MiB were left free on a 64 MiB
    // image.
    EXPECT_EQ(raw.session.Results()->largeFiles[0].size, (60u << 20) + 1);
}

TEST_F(RawImageTest, TheCommandLineScansAnImageFile)
{
    AppState raw;
    // The image's own path serves as the root's name here, since that is what the program reports
    // for the root.
    RawScan(image_, image_, raw);
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", "--volume", image_});
    // The program's error output goes into the failure message, and the test ends before it tries
    // to parse output that may not be JSON.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json.at("status"), kMftCompleteText);
    // The counter is atomic; load gives the plain number that the JSON value can be compared with.
    EXPECT_EQ(json.at("filesScanned"), raw.session.Progress().filesScanned.load());
    EXPECT_EQ(json.at("root").at("path"), image_);
    EXPECT_EQ(json.at("root").at("totalBytes"), raw.session.Results()->root->totalBytes);
}

TEST_F(RawImageTest, ADamagedCopyIsScannedWithoutACrash)
{
    const std::string copy = (tree_->Root() / "damaged.ntfs").string();
    fs::copy_file(image_, copy, fs::copy_options::overwrite_existing);
    // Takes the table's extents before any damage is done, so the loop keeps finding records
    // whatever it has already overwritten.
    const ImageTable table(copy);
    std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    // Begins after the first 16 records, which NTFS reserves for its own files and without which
    // there would be no volume to scan. Steps of 7 reach 427 records, and as 7 and 4 share no
    // factor, the four kinds of damage take turns: 16, 23, 30 and 37 give cases 0, 3, 2 and 1.
    for (std::uint64_t index = 16; index < 3000; index += 7) {
        if (!table.Record(index, bytes, offset)) {
            continue;
        }
        switch (index % 4) {
        case 0:
            std::fill(bytes.begin(), bytes.end(), 0);  // zeroed
            break;
        case 1:
            // Byte 510 belongs to the first block's tail, which must equal the record's sequence
            // number. Flipping some of its bits makes the check fail.
            bytes[510] ^= 0x5A;  // a broken fix-up
            break;
        case 2:
            std::fill(bytes.begin() + 0x38, bytes.begin() + 0x200, 0xFF);  // attributes overwritten
            break;
        default:
            // Made its own extension.
            for (int i = 0; i < 8; ++i) {
                // Offset 0x20 holds the reference to the base record, low byte first. Record 23
                // gets 17 hex and seven zero bytes, and so names itself as its base; following
                // such a reference without a check would not end.
                bytes[0x20 + i] = static_cast<std::uint8_t>(index >> (8 * i));
            }
            break;
        }
        // The bytes go back to the offset they came from, still in their on-disk form, so nothing
        // but the intended damage changes.
        file.seekp(static_cast<std::streamoff>(offset));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // Closing writes out what the stream still buffers; the scan opens the file anew and must see
    // all the damage.
    file.close();
    AppState damaged;
    RawScan(copy, "/damaged", damaged);
    ASSERT_TRUE(damaged.session.Results()->root);
    // About a quarter of the 427 records gets each kind of damage, and more than 100 must be
    // reported as skipped.
    EXPECT_GT(damaged.session.Progress().skippedEntries, 100u);
    // Fill leaves more than 9,000 files. The bound is far lower because a damaged folder record
    // can affect the files below it as well.
    EXPECT_GT(damaged.session.Progress().filesScanned, 4000u);
}

// Space on disk and marks read from the table of a volume that ntfs-3g
// filled: the allocation it reports when mounted is what the table holds,
// and the attributes and reparse tag it sets are what marks a file.
TEST(RawImageMarks, SpaceOnDiskAndMarksMatchTheMountedVolume)
{
    if (const std::string reason = Ntfs3gVolume::Unavailable(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const TempTree tree;
    const std::string image = (tree.Root() / "marks.ntfs").string();
    const fs::path mount = tree.Dir("mount");
    struct Mounted {
        std::uint64_t size = 0;
        std::uint64_t blocksBytes = 0;
    };
    // Declared outside the block below, because the numbers are taken while the volume is mounted
    // and compared after it is gone.
    std::map<std::string, Mounted> mounted;
    {
        Ntfs3gVolume volume;
        if (!Ntfs3gVolume::Format(image, 16) || !volume.Mount(image, mount.string(), false)) {
            GTEST_SKIP() << "ntfs-3g could not format or mount an image here";
        }
        WriteFile(mount / "plain.bin", 10'000);
        {
            std::ofstream sparse(mount / "sparse.img", std::ios::binary);
            // Gives a length of 8,388,609 bytes with a single one written, at the end.
            sparse.seekp(8 << 20);
            sparse.put('x');
        }
        // New files in a compressed folder are compressed.
        fs::create_directories(mount / "packed");
        // The attribute bits for a directory (0x10) and for compression (0x800). The extended
        // attribute ending in "_be" takes its value in big-endian order, hence htonl.
        const std::uint32_t compressedFolder = htonl(0x00000810);
        ASSERT_EQ(::setxattr((mount / "packed").c_str(), "system.ntfs_attrib_be", &compressedFolder,
                             sizeof compressedFolder, 0), 0);
        WriteFile(mount / "packed/notes.txt", 200'000);
        // A cloud placeholder that says so twice, with data written here
        // that it must not count, and a cloud file known by its tag alone,
        // downloaded here, that counts its space like any other.
        WriteFile(mount / "cloud.docx", 10'000);
        WriteFile(mount / "tagged.docx", 20'000);
        // Measured before its tag is set: the mount cannot describe a
        // reparse point of a kind it does not know.
        {
            struct stat status {};
            ASSERT_EQ(::stat((mount / "tagged.docx").c_str(), &status), 0);
            // st_blocks counts units of 512 bytes, whatever the volume's cluster size.
            mounted["tagged.docx"] = {static_cast<std::uint64_t>(status.st_size),
                                      static_cast<std::uint64_t>(status.st_blocks) * 512};
        }
        // The offline bit (0x1000) together with the archive bit (0x20). Just cloud.docx gets it,
        // while both files get the reparse tag below.
        const std::uint32_t offline = htonl(0x00001020);
        ASSERT_EQ(::setxattr((mount / "cloud.docx").c_str(), "system.ntfs_attrib_be", &offline, sizeof offline, 0), 0);
        for (const char* name : {"cloud.docx", "tagged.docx"}) {
            // Tag, data length, reserved, then the data.
            const std::uint8_t reparse[16] = {0x1A, 0x30, 0x00, 0x90, 8, 0, 0, 0};
            ASSERT_EQ(::setxattr((mount / name).c_str(), "system.ntfs_reparse_data", reparse, sizeof reparse, 0), 0);
        }
        for (const char* name : {"plain.bin", "sparse.img", "packed/notes.txt"}) {
            struct stat status {};
            ASSERT_EQ(::stat((mount / name).c_str(), &status), 0) << name;
            // Stored under the bare file name, since the table's records carry no path:
            // "packed/notes.txt" is looked up later as "notes.txt".
            mounted[fs::path(name).filename().string()] = {static_cast<std::uint64_t>(status.st_size),
                                                           static_cast<std::uint64_t>(status.st_blocks) * 512};
        }
        // The image is read directly from here on, so ntfs-3g must first have written everything
        // and ended.
        ASSERT_TRUE(volume.Unmount());
    }
    // The mount reports what the tests below rely on.
    ASSERT_LT(mounted["sparse.img"].blocksBytes, mounted["sparse.img"].size / 100);
    ASSERT_LT(mounted["notes.txt"].blocksBytes, mounted["notes.txt"].size);

    std::string error;
    auto reader = OpenVolumeReader(image, error);
    ASSERT_NE(reader, nullptr) << error;
    // Stays false, so the read runs to the end of the table.
    const std::atomic<bool> noStop{false};
    const MftEnumResult table = ReadRawTable(*reader, noStop);
    ASSERT_TRUE(table.succeeded) << table.errorText;
    std::map<std::string, const MftRecord*> byName;
    for (const MftRecord& record : table.records) {
        // The map points into table.records, so `table` has to outlive it and stay unchanged. If a
        // name occurs twice the later record wins; the names looked up below are each created
        // once.
        byName[Utf16ToWtf8(record.fileName)] = &record;
    }
    using namespace file_flags;
    // One file with what its record must say. The space on disk comes from the mount's own
    // figures, because it depends on the cluster size and on how well the data compressed; just
    // the placeholder has a fixed 0.
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t diskSize;
        std::uint8_t flags;
    };
    const Case cases[] = {
        {"plain.bin", 10'000, mounted["plain.bin"].blocksBytes, 0},
        {"sparse.img", (8 << 20) + 1, mounted["sparse.img"].blocksBytes, kSparse},
        {"notes.txt", 200'000, mounted["notes.txt"].blocksBytes, kCompressed},
        {"cloud.docx", 10'000, 0, kOnlineOnly},
        {"tagged.docx", 20'000, mounted["tagged.docx"].blocksBytes, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the test with the file's name in the trace if the table lacks it, before at() would
        // throw.
        ASSERT_TRUE(byName.count(c.name));
        const MftRecord& record = *byName.at(c.name);
        EXPECT_EQ(record.fileSize, static_cast<std::int64_t>(c.size));
        EXPECT_EQ(record.diskSize, c.diskSize);
        EXPECT_EQ(record.flags, c.flags);
        EXPECT_GT(record.modified, 1'600'000'000u);  // written today, not 0
    }
}

} // namespace
