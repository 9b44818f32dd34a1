#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

using Json = nlohmann::json;

const Json* FindChild(const Json& folder, const std::string& name)
{
    for (const Json& child : folder.at("children")) {
        if (child.at("name") == name) {
            return &child;
        }
    }
    return nullptr;
}

TEST(ScanCliTest, JsonCarriesTheWholePublishedResult)
{
    TempTree tree;
    tree.File("docs/report.pdf", 4096);
    tree.File("docs/notes.TXT", 100);
    tree.File("video/big.mp4", 60ull << 20);
    tree.File("plain", 3);
    // A name that is not UTF-8 must not break the document.
    tree.File("odd/caf\xE9.txt", 7);

    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--json", tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Json result = Json::parse(run.out);

    EXPECT_EQ(result.at("status"), "Scan complete!");
    EXPECT_EQ(result.at("filesScanned"), 5);
    EXPECT_EQ(result.at("skippedEntries"), 0);
    const Json& root = result.at("root");
    EXPECT_EQ(root.at("path"), tree.RootString());
    EXPECT_EQ(root.at("totalBytes"), 4096 + 100 + (60ull << 20) + 3 + 7);
    EXPECT_EQ(root.at("fileCount"), 5);
    EXPECT_EQ(root.at("dominantExtension"), ".mp4");

    const Json* docs = FindChild(root, "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->at("categoryBytes"), Json::array({0, 0, 4196, 0, 0}));
    EXPECT_EQ(docs->at("extensionBytes"), (Json{{".pdf", 4096}, {".txt", 100}}));
    EXPECT_FALSE(docs->contains("parent"));
    EXPECT_FALSE(docs->contains("mapX"));

    const Json* odd = FindChild(root, "odd");
    ASSERT_NE(odd, nullptr);
    EXPECT_EQ(odd->at("totalBytes"), 7);

    ASSERT_EQ(result.at("largeFiles").size(), 1u);
    EXPECT_EQ(result.at("largeFiles")[0].at("size"), 60ull << 20);
    EXPECT_EQ(result.at("largeFiles")[0].at("category"), 1);
    EXPECT_EQ(result.at("categories")[1].at("label"), "Media (.mp4, .jpg, .mp3)");
    EXPECT_EQ(result.at("categories")[1].at("fileCount"), 1);
}

TEST(ScanCliTest, ReportNamesTheLargestFoldersAndFiles)
{
    TempTree tree;
    tree.File("small/a.txt", 10);
    tree.File("big/b.iso", 70ull << 20);
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, tree.RootString()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Scan complete! 2 files"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("70.0 MB  " + (tree.Root() / "big").string()), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("LARGE FILES (1 found, 50 MB+)"), std::string::npos) << run.out;
    EXPECT_LT(run.out.find((tree.Root() / "big").string()), run.out.find((tree.Root() / "small").string()));
}

TEST(ScanCliTest, MissingRootIsAOneLineErrorAndAFailure)
{
    TempTree tree;
    const std::string missing = (tree.Root() / "nothing").string();
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, missing});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err, "quillox-scan: cannot read " + missing + ": No such file or directory\n");
}

TEST(ScanCliTest, UnknownOptionIsRefused)
{
    const ProgramResult run = RunProgram({QUILLOX_SCAN_BINARY, "--fast"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("unknown option --fast"), std::string::npos);
}

} // namespace
