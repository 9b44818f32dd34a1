/*
 * Runs the directory walk over real temporary trees and checks what the session publishes. Most
 * tests build a tree, call Scan and then compare folder totals, counters and status text with
 * figures worked out by hand. Two shared helpers go through whole trees: one checks rules that
 * hold for any scan, the other compares with the plain walk. A ScanProbe callback lets tests look
 * in, or request a stop, just before an entry is handled.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "views/app_state.h"
#include "platform/dir_reader.h"
#include "tests/support/extension_figures.h"
#include "scan/directory_walk.h"
#include "tests/scan/reference_walk.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Runs the walk on the calling thread, as the worker would.
void Scan(AppState& app, const std::string& root, const ScanProbe* probe = nullptr)
{
    // Raised first, so that finding IsScanning false after the walk shows that the run itself took
    // the flag down.
    app.session.SimulateScanning(true);
    app.session.WalkHere(root, probe);
}

// Looks among the direct children only and gives null when the name is missing, so callers assert
// before they dereference. The folder still belongs to the published tree and lives only as long
// as that does.
const FolderNode* Child(const FolderNode& folder, const std::string& name)
{
    for (const auto& child : folder.children) {
        if (child->name == name) {
            return child.get();
        }
    }
    return nullptr;
}

// Every published tree keeps these, whatever was scanned.
void ExpectTreeInvariants(const FolderNode& node)
{
    SCOPED_TRACE(node.path);
    // Each file's bytes go to exactly one category, so the categories add up to the total with
    // nothing left over.
    EXPECT_EQ(std::accumulate(node.categoryBytes.begin(), node.categoryBytes.end(), std::uint64_t{0}), node.totalBytes);
    std::uint64_t extensionSum = 0;
    for (const auto& [extension, bytes] : ExtensionMap(node.extensions)) {
        extensionSum += bytes;
    }
    // Not an equality, because files without an extension have no key. A folder with 7000 bytes of
    // .pdf, 77 of .gz and a 5-byte .profile has 7082 in total but only 7077 here.
    EXPECT_LE(extensionSum, node.totalBytes);
    // Asks for keys, not bytes: a folder whose files are all empty still has a dominant extension
    // if one of them carries an extension.
    EXPECT_EQ(node.extensions.Dominant().empty(), ExtensionMap(node.extensions).empty());
    std::uint64_t childBytes = 0;
    std::uint64_t childFiles = 0;
    for (const auto& child : node.children) {
        EXPECT_EQ(child->parent, &node);
        childBytes += child->totalBytes;
        childFiles += child->fileCount;
        ExpectTreeInvariants(*child);
    }
    // The folder may hold files of its own besides those of its children, so its totals can be
    // larger than their sum but never smaller.
    EXPECT_GE(node.totalBytes, childBytes);
    EXPECT_GE(node.fileCount, childFiles);
}

// Compares two trees folder by folder. Children are paired by position, so a different order
// counts as a difference even when the same folders are there.
void ExpectSameTree(const FolderNode& actual, const FolderNode& expected)
{
    SCOPED_TRACE(expected.path);
    EXPECT_EQ(actual.name, expected.name);
    EXPECT_EQ(actual.path, expected.path);
    EXPECT_EQ(actual.totalBytes, expected.totalBytes);
    EXPECT_EQ(actual.fileCount, expected.fileCount);
    EXPECT_EQ(actual.categoryBytes, expected.categoryBytes);
    EXPECT_EQ(ExtensionMap(actual.extensions), ExtensionMap(expected.extensions));
    EXPECT_EQ(actual.extensions.Dominant(), expected.extensions.Dominant());
    // An ASSERT, since the loop indexes both lists and would read past the shorter one. It leaves
    // only this call; sibling folders are still compared.
    ASSERT_EQ(actual.children.size(), expected.children.size());
    for (std::size_t i = 0; i < expected.children.size(); ++i) {
        ExpectSameTree(*actual.children[i], *expected.children[i]);
    }
}

// The case of the text is kept, as .JPG shows. A dot in first place starts no extension, so
// .profile has none, while ..hidden has its last dot in second place and gives .hidden. The name
// of two dots is an exception and gives nothing.
TEST(WalkExtensionTest, TakesTheTextFromTheLastDot)
{
    const std::map<std::string, std::string> cases{
        {"photo.JPG", ".JPG"}, {"archive.tar.gz", ".gz"}, {".profile", ""}, {"README", ""},
        {".", ""},             {"..", ""},                {"name.", "."},  {"..hidden", ".hidden"},
    };
    for (const auto& [name, extension] : cases) {
        EXPECT_EQ(WalkExtension(name), extension) << name;
    }
}

TEST(DirectoryWalkTest, EmptyRootPublishesZeroTotals)
{
    TempTree tree;
    AppState app;
    Scan(app, tree.RootString());
    ASSERT_NE(app.session.Results()->root, nullptr);
    // The root is named by its full path, unlike the folders below it, which carry just their own
    // name.
    EXPECT_EQ(app.session.Results()->root->name, tree.RootString());
    EXPECT_EQ(app.session.Results()->root->totalBytes, 0u);
    EXPECT_TRUE(app.session.Results()->root->children.empty());
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    EXPECT_FALSE(app.session.IsScanning());
}

TEST(DirectoryWalkTest, MissingRootPublishesAnEmptyResultAndCountsIt)
{
    TempTree tree;
    AppState app;
    Scan(app, (tree.Root() / "missing").string());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 0u);
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    // The root that cannot be listed is itself the one skipped entry. The run still ends as
    // complete, so this counter is the only sign that something was not read.
    EXPECT_EQ(app.session.Progress().skippedEntries, 1u);
}

// On Windows a link to a file counts as its target; elsewhere links are
// never followed for counting. Everywhere a file counts once, at the first
// of its names the walk meets, as du and the table scan count it.
#ifdef _WIN32
constexpr bool kLinkToFileCounts = true;
#else
constexpr bool kLinkToFileCounts = false;
#endif

TEST(DirectoryWalkTest, CountsFilesFoldersAndLinksExactly)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    TempTree tree;
    tree.File("root.txt", 1000);
    tree.File("docs/a.pdf", 3000);
    tree.File("docs/deep/b.PDF", 4000);
    tree.File("docs/.profile", 5);
    tree.File("docs/archive.tar.gz", 77);
    // 52428800 is 50 * 1024 * 1024, the limit itself. This file counts as Media but is not listed
    // as large; the next one, a byte bigger, is.
    tree.File("media/at-threshold.mp4", 52428800);
    tree.File("media/above.mkv", 52428801);
    const fs::path target = tree.File("media/target.bin", 600);
    tree.Symlink("media/link-to-file", target);
    tree.Symlink("dir-link", tree.Root() / "docs");
    tree.HardLink("docs/hard-link.pdf", tree.Root() / "docs/a.pdf");
    tree.Dir("empty");

    AppState app;
    Scan(app, tree.RootString());
    const FolderNode& root = *app.session.Results()->root;
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    EXPECT_EQ(app.session.Progress().skippedEntries, 0u);

    // docs: a.pdf, hard link to it, deep/b.PDF, .profile, archive.tar.gz.
    const FolderNode* docs = Child(root, "docs");
    ASSERT_NE(docs, nullptr);
    // a.pdf with 3000 and b.PDF with 4000. The hard link shares the data of a.pdf and adds
    // nothing; counted again it would make this 10000.
    const std::uint64_t pdfBytes = 7000u;
    EXPECT_EQ(docs->path, (tree.Root() / "docs").string());
    EXPECT_EQ(docs->fileCount, 4u);
    EXPECT_EQ(docs->totalBytes, pdfBytes + 5u + 77u);
    EXPECT_EQ(docs->categoryBytes[static_cast<int>(FileCategory::Document)], pdfBytes);
    EXPECT_EQ(docs->categoryBytes[static_cast<int>(FileCategory::Other)], 82u);
    // The .PDF of the deeper folder is folded into the .pdf key, and .profile gives no key at all.
    // Both names of the linked file end in .pdf, so the result does not depend on which one the
    // walk meets first.
    EXPECT_EQ(ExtensionMap(docs->extensions), (std::map<std::string, std::uint64_t>{{".gz", 77}, {".pdf", pdfBytes}}));
    EXPECT_EQ(app.session.Progress().repeatedNamesLeftOut, 1u);
    EXPECT_EQ(docs->extensions.Dominant(), ".pdf");
    EXPECT_EQ(Child(*docs, "deep")->totalBytes, 4000u);

    // The link to a folder is a folder of its own, empty and not entered.
    const FolderNode* dirLink = Child(root, "dir-link");
    ASSERT_NE(dirLink, nullptr);
    EXPECT_EQ(dirLink->totalBytes, 0u);
    EXPECT_TRUE(dirLink->children.empty());
    EXPECT_TRUE(dirLink->isLink);
    EXPECT_FALSE(docs->isLink);
    ASSERT_NE(Child(root, "empty"), nullptr);

    const FolderNode* media = Child(root, "media");
    EXPECT_EQ(media->fileCount, kLinkToFileCounts ? 4u : 3u);
    EXPECT_EQ(media->totalBytes, 52428800u + 52428801u + 600u + (kLinkToFileCounts ? 600u : 0u));

    // One file in the root, four in docs and three in media make 8; where a link to a file counts
    // as its target, media has one more.
    EXPECT_EQ(root.fileCount, kLinkToFileCounts ? 9u : 8u);
    EXPECT_EQ(app.session.Progress().filesScanned, kLinkToFileCounts ? 9u : 8u);
    ASSERT_EQ(app.session.Results()->largeFiles.size(), 1u);
    EXPECT_EQ(app.session.Results()->largeFiles[0].path, (tree.Root() / "media/above.mkv").string());
    EXPECT_EQ(app.session.Results()->largeFiles[0].category, FileCategory::Media);
    // Both videos are in the category figures, although only one of them passed the limit for the
    // large file list.
    EXPECT_EQ(app.session.Results()->categories[static_cast<int>(FileCategory::Media)].fileCount, 2u);
    ExpectTreeInvariants(root);
}

// Three names of one file in two folders, whichever the system lists first:
// the file counts once, under one name that is marked as one of several, and
// the other two are counted as left out.
TEST(DirectoryWalkTest, AFileWithSeveralNamesCountsOnceAndIsMarked)
{
    TempTree tree;
    const fs::path first = tree.File("a/one.bin", 1000);
    tree.HardLink("a/two.bin", first);
    tree.HardLink("b/three.bin", first);
    tree.File("b/plain.bin", 10);

    AppState app;
    Scan(app, tree.RootString());
    const FolderNode& root = *app.session.Results()->root;
    EXPECT_EQ(root.fileCount, 2u);
    // 1000 bytes once for the three linked names plus 10 for plain.bin. Counting each name would
    // give 3010.
    EXPECT_EQ(root.totalBytes, 1010u);
    EXPECT_EQ(app.session.Progress().filesScanned, 2u);
    EXPECT_EQ(app.session.Progress().repeatedNamesLeftOut, 2u);
    std::map<std::string, std::uint8_t> flagsByName;
    for (const char* folder : {"a", "b"}) {
        const FolderNode* node = Child(root, folder);
        ASSERT_NE(node, nullptr);
        for (const FileRecord& file : node->files) {
            // A record holds no name of its own, only an offset and a length into the text its
            // folder keeps for all its files.
            flagsByName[node->fileNames.substr(file.nameOffset, file.nameLength)] = file.flags;
        }
    }
    ASSERT_EQ(flagsByName.size(), 2u);
    EXPECT_EQ(flagsByName["plain.bin"], 0u);
    // With the ordinary file removed, the single entry left is the name under which the linked
    // file was counted. Which of the three it is depends on the listing order, so any of them is
    // accepted.
    flagsByName.erase("plain.bin");
    const std::string counted = flagsByName.begin()->first;
    EXPECT_TRUE(counted == "one.bin" || counted == "two.bin" || counted == "three.bin") << counted;
    EXPECT_EQ(flagsByName.begin()->second, file_flags::kSeveralNames);
}

TEST(DirectoryWalkTest, ChildrenComeInTheOrderTheSystemListsThem)
{
    TempTree tree;
    for (int i = 0; i < 40; ++i) {
        // 37 and 41 share no factor, so the 40 names are all different, and they are made out of
        // order: d0, d37, d33, d29 and so on. A walk that sorted its children could then hardly
        // pass by luck.
        tree.Dir("d" + std::to_string(i * 37 % 41));
    }
    std::vector<std::string> listed;
    // Relies on an unchanged folder being listed in the same order twice, so nothing may be added
    // to the tree between this loop and the scan.
    for (const fs::directory_entry& entry : fs::directory_iterator(tree.Root())) {
        listed.push_back(entry.path().filename().string());
    }
    AppState app;
    Scan(app, tree.RootString());
    std::vector<std::string> published;
    for (const auto& child : app.session.Results()->root->children) {
        published.push_back(child->name);
    }
    EXPECT_EQ(published, listed);
}

TEST(DirectoryWalkTest, UnreadableEntriesAreSkippedAndTheRestCounted)
{
#ifdef _WIN32
    GTEST_SKIP() << "link loops and folders without permissions are made with POSIX calls";
#else
    TempTree tree;
    tree.File("before/a.txt", 10);
    tree.Symlink("loop-a", tree.Root() / "loop-b");
    tree.Symlink("loop-b", tree.Root() / "loop-a");
    tree.Symlink("dangling", tree.Root() / "nothing-here");
    tree.File("after/b.txt", 20);
    bool lockedOut = false;
    // The superuser can read a folder whatever its permission bits say, so the locked folder is
    // made only for ordinary users and the expected number of skipped entries follows from that.
    if (::geteuid() != 0) {
        tree.File("locked/hidden.txt", 1000);
        fs::permissions(tree.Root() / "locked", fs::perms::none);
        lockedOut = true;
    }

    AppState app;
    Scan(app, tree.RootString());
    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    // 10 and 20 from the two readable files. The 1000 bytes in the locked folder must not appear,
    // though the folder itself is still in the tree.
    EXPECT_EQ(app.session.Results()->root->totalBytes, 30u);
    EXPECT_EQ(app.session.Results()->root->fileCount, 2u);
    // Links that loop or lead nowhere hide no bytes: they are not counted,
    // and nothing is missing from the figures because of them.
    EXPECT_EQ(app.session.Progress().skippedEntries, lockedOut ? 1u : 0u);
    if (lockedOut) {
        const FolderNode* locked = Child(*app.session.Results()->root, "locked");
        ASSERT_NE(locked, nullptr);
        EXPECT_EQ(locked->totalBytes, 0u);
    }
#endif
}

TEST(DirectoryWalkTest, FoldersOnAnotherVolumeAreListedButNotEnterable)
{
#ifdef _WIN32
    // There another volume is reached only through a mount point, a reparse
    // point that the walk never enters; no volume number is compared.
    GTEST_SKIP() << "volumes are told apart by device number on POSIX only";
#endif
    TempTree tree;
    tree.File("sub/a.txt", 1);
    VolumeIdentity volume;
    ASSERT_TRUE(IdentifyRootVolume(tree.RootString(), volume));
    const std::atomic<bool> noStop{false};
    const DirListing same = ListDirectory(tree.RootString(), volume, noStop);
    ASSERT_EQ(same.entries.size(), 1u);
    EXPECT_TRUE(same.entries[0].enterable);

    // A device number that is off by one makes the same folder look as if it lay on another volume
    // than the root, so the test needs no second mount. The entry must still be reported as a
    // directory, only not as one to go into.
    VolumeIdentity elsewhere{volume.device + 1};
    const DirListing other = ListDirectory(tree.RootString(), elsewhere, noStop);
    ASSERT_EQ(other.entries.size(), 1u);
    EXPECT_EQ(other.entries[0].kind, EntryKind::Directory);
    EXPECT_FALSE(other.entries[0].enterable);
}

// A tree with many folders, empty files and equal sizes, so that the order
// of children, the ties of the dominant extension and the fold of totals
// are all exercised against the plain walk.
void BuildRandomTree(const TempTree& tree, unsigned seed, int folders, int files)
{
    std::mt19937 random(seed);
    // The empty string stands for the root, so folders and files can land directly in it.
    std::vector<std::string> paths{""};
    for (int i = 1; i < folders; ++i) {
        const std::string& parent = paths[random() % paths.size()];
        // parent refers into the vector that grows here. The new path is put together before the
        // vector can move its elements, but parent must not be used after this line.
        paths.push_back(parent + (parent.empty() ? "" : "/") + "f" + std::to_string(i));
        tree.Dir(paths.back());
    }
    const char* names[] = {"a.txt", "b.log", "c.TXT", "d.jpg", "e", ".rc", "f.tar.gz", "g.Log", "h.jpeg"};
    // The repeated sizes make ties common and a third of the files empty. The last one is a byte
    // over the large file limit, so about one file in six is listed as large.
    const std::uint64_t sizes[] = {0, 0, 10, 10, 20, 52428801};
    for (int i = 0; i < files; ++i) {
        const std::string& folder = paths[random() % paths.size()];
        // The number in front keeps names unique within a folder. It also gives .rc a real
        // extension, since 12.rc no longer starts with its dot, while a name like 12e still has
        // none.
        tree.File(folder + (folder.empty() ? "" : "/") + std::to_string(i) + names[random() % 9],
                  sizes[random() % 6]);
    }
}

TEST(DirectoryWalkTest, PublishesExactlyWhatThePlainWalkPublishes)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TempTree tree;
        BuildRandomTree(tree, seed, 150, 1500);
        // Both walks read the same tree from the disk, so the children can be compared in order.
        const ScanResults expected = ReferenceWalk(tree.RootString());
        AppState app;
        Scan(app, tree.RootString());
        ExpectSameTree(*app.session.Results()->root, *expected.root);
        ExpectTreeInvariants(*app.session.Results()->root);
        for (int key = 0; key < kCategoryCount; ++key) {
            EXPECT_EQ(app.session.Results()->categories[key].totalBytes, expected.categories.at(key).totalBytes);
            EXPECT_EQ(app.session.Results()->categories[key].fileCount, expected.categories.at(key).fileCount);
        }
        std::vector<std::string> expectedLarge;
        for (const LargeFileEntry& file : expected.largeFiles) {
            expectedLarge.push_back(file.path);
        }
        std::vector<std::string> publishedLarge;
        for (const LargeFileEntry& file : app.session.Results()->largeFiles) {
            publishedLarge.push_back(file.path);
        }
        // All large files of these trees have the same size, which leaves their order open, so
        // both lists are sorted by path before comparing.
        std::sort(expectedLarge.begin(), expectedLarge.end());
        std::sort(publishedLarge.begin(), publishedLarge.end());
        if (expectedLarge.size() > kMaxLargeFiles) {
            EXPECT_EQ(publishedLarge.size(), kMaxLargeFiles);  // all of one size: any hundred of them
        } else {
            EXPECT_EQ(publishedLarge, expectedLarge);
        }
    }
}

TEST(DirectoryWalkTest, StatusShowsEachEntryWhileTheCountIsAMultipleOfTheInterval)
{
    TempTree tree;
    BuildRandomTree(tree, 9, 20, 450);
    AppState app;
    std::vector<std::string> paths;
    std::vector<std::size_t> countBefore;
    std::vector<std::string> statusBefore;
    ScanProbe probe;
    // Called before the entry is handled, so the status seen here is still the one left by earlier
    // entries. The count is the one that decides whether this entry's own path will be shown.
    probe.beforeEntry = [&](std::string_view path) {
        paths.emplace_back(path);
        countBefore.push_back(app.session.Progress().filesScanned);
        statusBefore.push_back(app.session.StatusText());
    };
    Scan(app, tree.RootString(), &probe);

    // 450 files and 19 folders below the root are announced, 469 entries in all.
    ASSERT_GT(paths.size(), 450u);
    std::string expected;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        ASSERT_EQ(statusBefore[i], expected) << "entry " << i;
        // At a count of 0 each path is shown until the first file is counted. The text then stands
        // still until the count is 100, where it follows every entry again until the next file
        // makes it 101. Folders do not raise the count, so several paths in a row can be shown.
        if (countBefore[i] % 100 == 0) {
            expected = paths[i];
        }
    }
}

TEST(DirectoryWalkTest, StopBeforeTheFirstEntryPublishesAnEmptyTree)
{
    TempTree tree;
    tree.File("a/b.txt", 5);
    AppState app;
    ScanProbe probe;
    // The request comes before folder a is handled, so even the entry just announced must not be
    // added to the tree.
    probe.beforeEntry = [&](std::string_view) { app.session.RequestStop(); };
    Scan(app, tree.RootString(), &probe);
    EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
    EXPECT_FALSE(app.session.IsScanning());
    ASSERT_NE(app.session.Results()->root, nullptr);
    EXPECT_TRUE(app.session.Results()->root->children.empty());
    EXPECT_EQ(app.session.Progress().filesScanned, 0u);
}

TEST(DirectoryWalkTest, StopInTheMiddlePublishesWhatWasCountedBeforeIt)
{
    TempTree tree;
    BuildRandomTree(tree, 4, 60, 600);
    AppState app;
    std::size_t entries = 0;
    std::size_t filesAtStop = 0;
    ScanProbe probe;
    probe.beforeEntry = [&](std::string_view) {
        // The tree has 659 entries, so the stop falls in the middle. The file count is noted
        // before the request, and entry 300 itself must no longer be counted.
        if (++entries == 300) {
            filesAtStop = app.session.Progress().filesScanned;
            app.session.RequestStop();
        }
    };
    Scan(app, tree.RootString(), &probe);
    // Also shows that no further entry is announced once the stop is requested.
    EXPECT_EQ(entries, 300u);
    EXPECT_EQ(app.session.StatusText(), "Scan stopped.");
    EXPECT_EQ(app.session.Progress().filesScanned, filesAtStop);
    // Folders left half read must still be added up to the root, or its count would fall behind
    // the progress counter.
    EXPECT_EQ(app.session.Results()->root->fileCount, filesAtStop);
    std::uint64_t categoryFiles = 0;
    for (const auto& [key, stats] : app.session.Results()->categories) {
        categoryFiles += stats.fileCount;
    }
    EXPECT_EQ(categoryFiles, filesAtStop);
    ExpectTreeInvariants(*app.session.Results()->root);
}

} // namespace
