/*
 * Checks that taking a file or folder out of published results leaves the figures of a scan that
 * never counted it. The files exist only as fixture entries: Publish builds the tree and totals
 * from a list and hands them to the session as a finished scan. The main test publishes the full
 * list, removes one item, and compares with a second AppState published from the list that Without
 * has shortened. The other tests cover lookup by path, the selection, and the extension totals on
 * their own.
 */
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "scan/accumulate.h"
#include "scan/categories.h"
#include "scan/directory_walk.h"
#include "scan/results_removal.h"
#include "tests/support/tree_figures.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

struct FixtureFile {
    std::string folder;  // below the root, "" for the root itself
    std::string name;
    std::uint64_t size;
};

// The files of a small drive; two folders share the prefix "a" on purpose.
const std::vector<FixtureFile> kFiles = {
    {"", "top.txt", 10},
    {"a", "film.mkv", 80 * kMiB},
    {"a", "notes.txt", 2 * kMiB},
    {"a/b", "clip.mkv", 60 * kMiB},
    {"a/b", "report.pdf", 70 * kMiB},
    {"a/b/c", "song.mp3", 5 * kMiB},
    {"ab", "setup.exe", 90 * kMiB},
    {"ab", "README", 3},
};

// The folder at `relative` below `root`, made as the scanners make them.
FolderNode* FolderAt(FolderNode& root, const std::string& relative)
{
    // An empty `relative` skips the loop and gives the root itself.
    FolderNode* node = &root;
    std::size_t start = 0;
    while (start < relative.size()) {
        // The last name has no slash after it, so find gives npos and min cuts that back to the
        // length. For "a/b" the first round takes "a" and moves start to 2, the second takes "b"
        // and moves it to 4, which ends the loop.
        const std::size_t end = std::min(relative.find('/', start), relative.size());
        const std::string name = relative.substr(start, end - start);
        auto found = std::find_if(node->children.begin(), node->children.end(),
                                  [&](const auto& child) { return child->name == name; });
        if (found == node->children.end()) {
            auto child = std::make_shared<FolderNode>();
            child->name = name;
            child->path = node->path + "/" + name;
            // AddFileToFolderChain gets only the holding folder, so it depends on this link to
            // reach the folders above.
            child->parent = node;
            node->children.push_back(child);
            // push_back may move the vector's storage and make the old iterator invalid, so it is
            // taken again at the new last element.
            found = node->children.end() - 1;
        }
        node = found->get();
        start = end + 1;
    }
    return node;
}

// Published results of a scan of `files`, counted as both scanners count.
void Publish(AppState& app, const std::vector<FixtureFile>& files)
{
    ScanResults results = BeginScanResults("/drive");
    for (const FixtureFile& file : files) {
        // Folders are made when a file first needs them, so one without files in the list does not
        // appear in the tree.
        FolderNode* folder = FolderAt(*results.root, file.folder);
        const std::string path = folder->path + "/" + file.name;
        const std::string extension = LowerAscii(WalkExtension(file.name));
        const FileCategory category = ClassifyExtension(extension);
        CountFile(app.session.Progress(), results, file.size, category, [&] { return path; });
        AddFileToFolderChain(folder, file.size, category, extension);
    }
    std::vector<ScanAttempt> counted;
    // The lambda holds `results` by reference and moves it out, so it may run only once, and
    // before Publish returns.
    counted.push_back({ScannerKind::Walk, [&](const ScanContext&) { return ScanOutcome::Counted(std::move(results), "done"); }});
    app.session.RunHere(std::move(counted));
}

// Drops the file at `path`, the files directly in a folder at `path`, and those further below it.
// For "/drive/a/b", clip.mkv goes by equal folder and song.mp3 by the prefix "/drive/a/b/". The
// slash at the end of the prefix matters: without it "/drive/a" would also take "/drive/ab".
std::vector<FixtureFile> Without(const std::string& path)
{
    std::vector<FixtureFile> kept;
    for (const FixtureFile& file : kFiles) {
        const std::string full = "/drive" + (file.folder.empty() ? "" : "/" + file.folder) + "/" + file.name;
        const std::string folder = "/drive/" + file.folder;
        if (full != path && folder != path && !folder.starts_with(path + "/")) {
            kept.push_back(file);
        }
    }
    return kept;
}

// Keeps the published order, so a removal that reorders the remaining large files fails the
// comparison.
std::vector<std::string> LargePaths(const AppState& app)
{
    std::vector<std::string> paths;
    for (const LargeFileEntry& entry : app.session.Results()->largeFiles) {
        paths.push_back(entry.path);
    }
    return paths;
}

TEST(ResultsRemovalTest, TakingAnItemOutLeavesWhatAScanWithoutItWouldGive)
{
    struct Case {
        std::string path;
        bool folder;
        std::uint64_t size;  // of a file
    };
    // In the first case .mkv falls from 80 + 60 = 140 MiB to 80 MiB, below the 90 MiB of .exe, so
    // the root's dominant extension has to be worked out anew, not just kept.
    const Case cases[] = {
        {"/drive/a/b/clip.mkv", false, 60 * kMiB},  // the root's dominant extension turns to .exe
        {"/drive/a/film.mkv", false, 80 * kMiB},
        {"/drive/top.txt", false, 10},
        {"/drive/ab/README", false, 3},  // no extension
        {"/drive/a/b", true, 0},
        {"/drive/ab", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        AppState app;
        Publish(app, kFiles);
        AppState expected;
        // The tree of a scan without the item, with a folder's shell kept.
        std::vector<FixtureFile> rest = Without(c.path);
        Publish(expected, rest);
        if (c.folder) {
            // Looked up in the app's own tree, because the removal takes a node of that tree and
            // not a path.
            FolderNode* gone = FindFolderByPath(*app.session.Results()->root, c.path);
            ASSERT_NE(gone, nullptr);
            ASSERT_TRUE(RemoveFolderFromResults(app, *gone));
            // Searches by path again instead of using `gone`, which the removal may have freed.
            EXPECT_EQ(FindFolderByPath(*app.session.Results()->root, c.path), nullptr);
            for (int i = 0; i < kCategoryCount; ++i) {
                EXPECT_EQ(app.session.Results()->categories[i].totalBytes, expected.session.Results()->categories[i].totalBytes) << i;
            }
        } else {
            ASSERT_TRUE(RemoveFileFromResults(app, c.path, c.size));
            for (int i = 0; i < kCategoryCount; ++i) {
                EXPECT_EQ(app.session.Results()->categories[i].totalBytes, expected.session.Results()->categories[i].totalBytes) << i;
                EXPECT_EQ(app.session.Results()->categories[i].fileCount, expected.session.Results()->categories[i].fileCount) << i;
            }
        }
        ExpectSameTreeFigures(*app.session.Results()->root, *expected.session.Results()->root);
        EXPECT_EQ(LargePaths(app), LargePaths(expected));
    }
}

TEST(ResultsRemovalTest, FindsTheHoldingFolderByWholeNamesOnly)
{
    AppState app;
    Publish(app, kFiles);
    FolderNode& root = *app.session.Results()->root;
    // Pairs of a path and the folder expected to hold it. A folder's own path gives its parent, as
    // in the last pair, which is why the root's path gives null further down.
    const std::pair<std::string, std::string> cases[] = {
        {"/drive/top.txt", "/drive"},
        {"/drive/a/b/c/song.mp3", "/drive/a/b/c"},
        {"/drive/ab/setup.exe", "/drive/ab"},  // not inside "a"
        {"/drive/abc/x", "/drive"},            // no such folder: its nearest one
        {"/drive/a/b", "/drive/a"},
    };
    for (const auto& [path, holder] : cases) {
        const FolderNode* found = FindContainingFolder(root, path);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(found->path, holder) << path;
    }
    EXPECT_EQ(FindContainingFolder(root, "/drive"), nullptr);
    EXPECT_EQ(FindContainingFolder(root, "/other/x"), nullptr);
    EXPECT_EQ(FindContainingFolder(root, "/drivers/x"), nullptr);  // shares only a prefix with the root
    EXPECT_EQ(FindFolderByPath(root, "/drive/a/b")->name, "b");
    EXPECT_EQ(FindFolderByPath(root, "/drive/a/x"), nullptr);
    EXPECT_FALSE(RemoveFileFromResults(app, "/other/big.iso", 100));
    // The fixture sizes add up to 307 MiB and 13 bytes. Finding the full sum shows that the
    // refused removal lowered nothing.
    EXPECT_EQ(root.totalBytes, 10 + 80 * kMiB + 2 * kMiB + 60 * kMiB + 70 * kMiB + 5 * kMiB + 90 * kMiB + 3);
    EXPECT_FALSE(RemoveFolderFromResults(app, root));  // the scan root stays
}

TEST(ResultsRemovalTest, ASelectionInsideARemovedFolderIsDropped)
{
    AppState app;
    Publish(app, kFiles);
    FolderNode* b = FindFolderByPath(*app.session.Results()->root, "/drive/a/b");
    FolderNode* ab = FindFolderByPath(*app.session.Results()->root, "/drive/ab");
    // The selection is one level below the folder about to go, so comparing it with the removed
    // folder alone would miss it.
    CurrentView(app).selectedFolder = FindFolderByPath(*app.session.Results()->root, "/drive/a/b/c");
    ASSERT_TRUE(RemoveFolderFromResults(app, *b));
    EXPECT_EQ(CurrentView(app).selectedFolder, nullptr);
    // "ab" starts with the same letter as "a" but lies beside it, so removing "a" must leave this
    // selection in place. The pointer fetched earlier is still good because "ab" was not part of
    // the first removal.
    CurrentView(app).selectedFolder = ab;
    ASSERT_TRUE(RemoveFolderFromResults(app, *FindFolderByPath(*app.session.Results()->root, "/drive/a")));
    EXPECT_EQ(CurrentView(app).selectedFolder, ab);
}

TEST(ResultsRemovalTest, ExtensionFiguresAreLoweredOnlyWhereTheyExist)
{
    FolderNode folder;
    // The second argument names the dominant extension, here .mkv with 100.
    folder.extensions = ExtensionTotals::FromNamed({{".mkv", 100}, {".pdf", 70}, {".txt", 70}}, ".mkv");
    // Leaves .mkv at 100 - 40 = 60, under the 70 shared by .pdf and .txt. The dominant extension
    // must change, and either of the tied two is accepted.
    folder.extensions.Subtract(".mkv", 40);
    EXPECT_EQ(folder.extensions.BytesOf(".mkv"), 60u);
    EXPECT_TRUE(folder.extensions.Dominant() == ".pdf" || folder.extensions.Dominant() == ".txt");
    folder.extensions.Subtract(".iso", 40);  // none to lower
    EXPECT_EQ(folder.extensions.size(), 3u);

    FolderNode totalsOnly;  // a folder whose extension figures were left out
    // Subtracting from empty totals must not create an entry or wrap below zero.
    totalsOnly.extensions.Subtract(".mkv", 40);
    EXPECT_TRUE(totalsOnly.extensions.empty());
    EXPECT_TRUE(totalsOnly.extensions.Dominant().empty());

    FolderNode single;
    single.extensions = ExtensionTotals::FromNamed({{".iso", 5}}, ".iso");
    // Lowering 5 by 5 must take the entry out instead of keeping it at zero, and the dominant
    // extension goes with it.
    single.extensions.Subtract(".iso", 5);
    EXPECT_TRUE(single.extensions.empty());
    EXPECT_TRUE(single.extensions.Dominant().empty());
}

} // namespace
