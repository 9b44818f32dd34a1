/*
 * Checks how a folder tree becomes the flat list of rows that the table shows. The tests build
 * small trees by hand, patch sizes, times and counts onto the nodes, then give BuildFolderRows the
 * tree, the set of open paths, a sort and a size basis, and look at order, depth and parents of
 * the rows. KeepFile leaves a folder's totals alone, so a test that wants a file counted adds its
 * bytes to the folders above it itself. The other tests cover the helpers around the rows:
 * comparing names, finding an item by path, joining paths and writing times.
 */
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "history/history_comparison.h"
#include "tests/views/view_fixture.h"
#include "views/folder_table.h"

namespace {

std::vector<std::string> RowNames(const std::vector<FolderRow>& rows)
{
    std::vector<std::string> names;
    for (const FolderRow& row : rows) {
        names.emplace_back(RowName(row));
    }
    return names;
}

// One folder whose subfolders and files tie on size in every way that
// matters: by name (whatever the case) and a folder and a file of one name.
std::shared_ptr<FolderNode> TiedFolder()
{
    // By apparent size b, C, the folder same and the file same tie at 100, with a above them at
    // 200 and Zed below at 50.
    auto root = BuildFolderTree({"/t", 0, {{"same", 100}, {"b", 100}, {"Zed", 50}}});
    ChildNamed(*root, "same")->diskBytes = 4096;
    ChildNamed(*root, "same")->modified = 300;
    // On disk b, C and a tie at 0, so that basis has a tie of its own, apart from the 4096 shared
    // by the two items named same.
    ChildNamed(*root, "b")->diskBytes = 0;
    ChildNamed(*root, "b")->modified = 100;
    ChildNamed(*root, "Zed")->diskBytes = 8192;
    ChildNamed(*root, "Zed")->modified = 200;
    ChildNamed(*root, "Zed")->fileCount = 3;
    ChildNamed(*root, "b")->fileCount = 2;
    root->KeepFile("same", FileOf(100, 4096, 250));
    root->KeepFile("C", FileOf(100, 0, 50));
    root->KeepFile("a", FileOf(200, 0, 400));
    return root;
}

TEST(FolderTableSortTest, SiblingsFollowTheSortWithTiesByNameThenFoldersFirst)
{
    struct Case {
        const char* what;
        FolderSort sort;
        SizeBasis basis;
        // Ties go by name from A to Z even when the sort is reversed, and the folder same stays
        // before the file same in both directions.
        std::vector<std::string> order;  // the root's contents, folders marked with "/"
    };
    const Case cases[] = {
        {"size, largest first", {FolderColumn::ChosenSize, true}, SizeBasis::Apparent,
         {"a", "b/", "C", "same/", "same", "Zed/"}},
        {"size, smallest first", {FolderColumn::ChosenSize, false}, SizeBasis::Apparent,
         {"Zed/", "b/", "C", "same/", "same", "a"}},
        {"share sorts as the size", {FolderColumn::ShareOfParent, true}, SizeBasis::Apparent,
         {"a", "b/", "C", "same/", "same", "Zed/"}},
        {"on disk chosen, largest first", {FolderColumn::ChosenSize, true}, SizeBasis::OnDisk,
         {"Zed/", "same/", "same", "a", "b/", "C"}},
        {"the other size is the apparent one", {FolderColumn::OtherSize, true}, SizeBasis::OnDisk,
         {"a", "b/", "C", "same/", "same", "Zed/"}},
        {"name, A to Z, case folded", {FolderColumn::Name, false}, SizeBasis::Apparent,
         {"a", "b/", "C", "same/", "same", "Zed/"}},
        {"name, Z to A", {FolderColumn::Name, true}, SizeBasis::Apparent,
         {"Zed/", "same/", "same", "C", "b/", "a"}},
        {"files, most first (a file counts one)", {FolderColumn::Files, true}, SizeBasis::Apparent,
         {"Zed/", "b/", "a", "C", "same/", "same"}},
        {"modified, newest first", {FolderColumn::Modified, true}, SizeBasis::Apparent,
         {"a", "same/", "same", "Zed/", "b/", "C"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto root = TiedFolder();
        // Only the root's path is in the open set, so the rows are the root and its direct
        // contents.
        const auto rows = BuildFolderRows(*root, {root->path}, c.sort, c.basis);
        std::vector<std::string> order;
        // Row 0 is the root itself, which no sort moves, so the comparison starts at row 1.
        for (std::size_t i = 1; i < rows.size(); ++i) {
            order.push_back(std::string(RowName(rows[i])) + (rows[i].IsFile() ? "" : "/"));
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST(FolderTableSortTest, NamesCompareWithoutCaseButNeverTie)
{
    // Compared byte by byte, "apple" would come after "Banana", since lower case letters have the
    // higher codes; a result below zero shows that case is folded first.
    EXPECT_LT(CompareNames("apple", "Banana"), 0);
    EXPECT_GT(CompareNames("b", "A"), 0);
    EXPECT_LT(CompareNames("ab", "abc"), 0);
    // Names that differ in case alone must still get an order, or siblings such as these could
    // change places from one sort to the next.
    EXPECT_NE(CompareNames("Read", "read"), 0);
    EXPECT_EQ(CompareNames("same", "same"), 0);
}

TEST(FolderTableRowsTest, TheRootRowThenTheOpenFoldersContentsWithFilesUnderTheirFolder)
{
    auto root = BuildFolderTree({"/data", 0, {{"docs", 0, {{"old", 10}}}, {"pics", 500}, {"empty", 0}}});
    FolderNode& docs = *ChildNamed(*root, "docs");
    docs.KeepFile("report.pdf", FileOf(300));
    // Counted by hand: docs comes to 10 + 300 = 310 and the root to 510 + 300 + 5 = 815, which
    // places docs between pics (500) and notes.txt (5).
    docs.totalBytes += 300;
    root->totalBytes += 300;
    root->KeepFile("notes.txt", FileOf(5));
    root->totalBytes += 5;

    // A default FolderSort puts the largest first, as the expected orders below show.
    const FolderSort bySize;
    // Only the root open: its own contents, nothing deeper.
    auto rows = BuildFolderRows(*root, {"/data"}, bySize, SizeBasis::Apparent);
    EXPECT_EQ(RowNames(rows), (std::vector<std::string>{"/data", "pics", "docs", "notes.txt", "empty"}));
    EXPECT_EQ(rows[0].depth, 0u);
    EXPECT_TRUE(rows[0].open);
    EXPECT_EQ(rows[1].depth, 1u);
    EXPECT_TRUE(rows[2].expandable);
    EXPECT_FALSE(rows[2].open);
    EXPECT_TRUE(rows[3].IsFile());
    EXPECT_FALSE(rows[4].expandable);  // nothing inside: no arrow
    EXPECT_EQ(RowPath(rows[3]), "/data/notes.txt");

    // docs open: its subfolder and file right below it, one level deeper.
    rows = BuildFolderRows(*root, {"/data", "/data/docs"}, bySize, SizeBasis::Apparent);
    EXPECT_EQ(RowNames(rows),
              (std::vector<std::string>{"/data", "pics", "docs", "report.pdf", "old", "notes.txt", "empty"}));
    EXPECT_EQ(rows[3].depth, 2u);
    // A file's row points at the folder that holds it, not at a node of its own; the file's index
    // within that folder tells it from the folder's row.
    EXPECT_EQ(rows[3].folder, &docs);
    EXPECT_EQ(ParentRow(rows, 3), std::optional<std::size_t>(2));
    // Row 5 is notes.txt at depth 1. The search upwards has to pass old and report.pdf at depth 2,
    // and docs and pics at its own depth, to reach the root.
    EXPECT_EQ(ParentRow(rows, 5), std::optional<std::size_t>(0));
    EXPECT_EQ(ParentRow(rows, 0), std::nullopt);
    // With a file index FindRow looks for that file of the folder; without one, as in the share
    // test below, it finds the folder's own row.
    EXPECT_EQ(FindRow(rows, &docs, 0), std::optional<std::size_t>(3));

    // A closed root lists itself only.
    rows = BuildFolderRows(*root, {"/data/docs"}, bySize, SizeBasis::Apparent);
    // The path of docs is in the open set, but a folder below a closed one stays hidden.
    EXPECT_EQ(RowNames(rows), (std::vector<std::string>{"/data"}));
}

TEST(FolderTableRowsTest, AVeryDeepOpenTreeIsListedWithoutRecursion)
{
    constexpr int kDepth = 5'000;
    auto root = std::make_shared<FolderNode>();
    root->name = root->path = "/deep";
    std::unordered_set<std::string> open{root->path};
    FolderNode* node = root.get();
    for (int i = 0; i < kDepth; ++i) {
        auto child = std::make_shared<FolderNode>();
        child->name = "d";
        child->path = node->path + "/d";
        child->parent = node;
        open.insert(child->path);
        // The parent takes a share in the child before the local pointer goes out of scope, so the
        // raw pointer kept in node stays valid for the next round.
        node->children.push_back(child);
        node = child.get();
    }
    node->KeepFile("leaf", FileOf(1));
    const auto rows = BuildFolderRows(*root, open, FolderSort{}, SizeBasis::Apparent);
    // The root, 5,000 nested folders and one file make 5,002 rows; the file sits at depth 5,001.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDepth) + 2);
    EXPECT_EQ(rows.back().depth, static_cast<std::uint32_t>(kDepth) + 1);
    EXPECT_EQ(RowName(rows.back()), "leaf");
}

TEST(FolderTableRowsTest, ShareOfParentAndSizesFollowTheBasis)
{
    auto root = BuildFolderTree({"/r", 0, {{"half", 50}, {"rest", 50}}});
    root->diskBytes = 8192;
    ChildNamed(*root, "half")->diskBytes = 8192;
    // Its 40 bytes are not added to the root's total, which stays at 100 for the shares below.
    root->KeepFile("cloud", FileOf(40, 4096, 0, file_flags::kOnlineOnly));
    const auto rows = BuildFolderRows(*root, {"/r"}, FolderSort{}, SizeBasis::Apparent);
    const FolderRow& rootRow = rows[0];
    EXPECT_EQ(RowShareOfParent(rootRow, SizeBasis::Apparent), 1.0f);
    const FolderRow& half = rows[*FindRow(rows, ChildNamed(*root, "half"))];
    // The same folder has 50 of 100 bytes by apparent size but 8192 of 8192 on disk, so the basis
    // alone changes the share.
    EXPECT_FLOAT_EQ(RowShareOfParent(half, SizeBasis::Apparent), 0.5f);
    EXPECT_FLOAT_EQ(RowShareOfParent(half, SizeBasis::OnDisk), 1.0f);
    const FolderRow& cloud = rows[*FindRow(rows, root.get(), 0)];
    // An online-only file takes no room here, whatever its allocation says.
    EXPECT_EQ(RowBytes(cloud, SizeBasis::OnDisk), 0u);
    EXPECT_EQ(RowBytes(cloud, SizeBasis::Apparent), 40u);
    // Nothing above to share: no division by zero.
    auto empty = BuildFolderTree({"/e", 0, {{"a", 0}}});
    const auto emptyRows = BuildFolderRows(*empty, {"/e"}, FolderSort{}, SizeBasis::Apparent);
    EXPECT_EQ(RowShareOfParent(emptyRows[1], SizeBasis::Apparent), 0.0f);
}

TEST(FolderTableRowsTest, ItemsAreFoundByTheirPath)
{
    auto root = BuildFolderTree({"/data", 0, {{"a", 0, {{"b", 10}}}}});
    FolderNode& b = *ChildNamed(*ChildNamed(*root, "a"), "b");
    b.KeepFile("f.txt", FileOf(3));
    struct Case {
        std::string path;
        const FolderNode* folder;
        std::uint32_t file;
    };
    const Case cases[] = {
        {"/data", root.get(), kFolderItself},
        {"/data/", root.get(), kFolderItself},
        {"/data/a/b", &b, kFolderItself},
        {"/data/a/b/", &b, kFolderItself},
        {"/data/a/b/f.txt", &b, 0},
        {"/data/a/b/none", nullptr, kFolderItself},
        {"/data/a/f.txt", nullptr, kFolderItself},
        {"/elsewhere/a", nullptr, kFolderItself},
        {"/dat", nullptr, kFolderItself},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const FoundItem found = FindItemByPath(*root, c.path);
        EXPECT_EQ(found.folder, c.folder);
        // When nothing is found only the null folder counts; the file index is not looked at.
        if (c.folder != nullptr) {
            EXPECT_EQ(found.file, c.file);
        }
    }
    // A Windows root ends in its separator, and paths below it use backslashes.
    auto drive = BuildFolderTree({"C:\\", 0});
    auto users = std::make_shared<FolderNode>();
    users->name = "Users";
    users->path = "C:\\Users";
    // The parent link is set by hand because this child does not come from BuildFolderTree.
    users->parent = drive.get();
    drive->children.push_back(users);
    users->KeepFile("x.dat", FileOf(1));
    EXPECT_EQ(FindItemByPath(*drive, "C:\\Users").folder, users.get());
    EXPECT_EQ(FindItemByPath(*drive, "C:\\Users\\x.dat").file, 0u);
    // The separator follows the style of the folder's path, and a root that already ends in one
    // does not get a second.
    EXPECT_EQ(JoinedPath("C:\\Users", "x.dat"), "C:\\Users\\x.dat");
    EXPECT_EQ(JoinedPath("/", "etc"), "/etc");
}

TEST(FolderTableRowsTest, ModifiedTimesReadAsLocalTime)
{
    // A time of zero reads as no text at all rather than as the start of the epoch.
    EXPECT_EQ(FormatModified(0), "");
    const std::int64_t when = 1'797'000'000;
    // The expected text goes through the same local time conversion, so the test holds in whatever
    // time zone it runs.
    const std::tm local = LocalTimeOf(when);
    char expected[40];
    std::strftime(expected, sizeof expected, "%Y-%m-%d %H:%M", &local);
    EXPECT_EQ(FormatModified(when), expected);
    EXPECT_EQ(FormatModified(when).size(), 16u);
}

} // namespace
