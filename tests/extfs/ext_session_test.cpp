// A scan of an ext4 image through the session: the reader's tree is
// published under its name, and a damaged image's reason is the root's error.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "extfs/ext_scan.h"
#include "session/scan_session.h"
#include "tests/extfs/ext_image.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

void Fill(const TempTree& tree)
{
    tree.Dir("empty");
    std::ofstream(tree.Root() / "a.txt") << std::string(1000, 'a');
    fs::create_directories(tree.Root() / "sub");
    std::ofstream(tree.Root() / "sub/b.mp3") << std::string(3000, 'b');
}

TEST(ExtSessionTest, AnImageIsPublishedAsReadRaw)
{
    const TempTree source;
    Fill(source);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ASSERT_EQ(MakeExtImage(source.Root(), image), "");

    ScanSession session;
    session.StartVolume(image.string());
    session.Wait();
    const ScanResults* results = session.Results();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->scanMethod, kExtScannerName);
    EXPECT_EQ(results->scanMethod, "raw ext4");
    EXPECT_EQ(results->rootError, "");
    ASSERT_TRUE(results->root);
    EXPECT_EQ(results->root->path, image.string());
    EXPECT_EQ(results->root->fileCount, 2u);
    EXPECT_EQ(results->root->totalBytes, 4000u);
    // The image's own lost+found besides the two folders it was made from.
    EXPECT_EQ(results->root->children.size(), 3u);
}

TEST(ExtSessionTest, ADamagedImageSaysWhy)
{
    const TempTree source;
    Fill(source);
    const TempTree work;
    const fs::path image = work.Root() / "volume.img";
    ExtImageOptions options;
    options.features = {"^metadata_csum"};
    ASSERT_EQ(MakeExtImage(source.Root(), image, options), "");
    const std::vector<std::uint64_t> blocks = BlocksOf(image, "/sub");
    ASSERT_FALSE(blocks.empty());
    PatchBytes(image, blocks.front() * 4096 + 4, Le16(8000));  // "." runs past the block

    ScanSession session;
    session.StartVolume(image.string());
    session.Wait();
    const ScanResults* results = session.Results();
    ASSERT_NE(results, nullptr);
    EXPECT_NE(results->rootError, "");
    // The folder's damage, in the library's words or the reader's.
    EXPECT_TRUE(results->rootError.find("folder") != std::string::npos ||
                results->rootError.find("directory corrupted") != std::string::npos)
        << results->rootError;
    EXPECT_EQ(results->scanMethod, "");
    ASSERT_TRUE(results->root);
    EXPECT_EQ(results->root->fileCount, 0u);
    EXPECT_EQ(session.StatusText(), results->rootError);
}

} // namespace
