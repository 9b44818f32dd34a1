#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "tools/cleanup_tab.h"

namespace fs = std::filesystem;

namespace {

constexpr float kWidth = 1200.0f;
constexpr float kHeight = 800.0f;
constexpr float kAvailableHeight = 742.0f;
constexpr std::uint64_t kMiB = 1024 * 1024;

class CleanupTabTest : public testing::Test {
protected:
    CleanupTabTest()
    {
        tree.File("cache/a.bin", 3 * kMiB);
        tree.File("cache/sub/b.bin", 1 * kMiB);
        tree.File("trash/c.bin", 2 * kMiB);
        source = [this] {
            ++sourceCalls;
            JunkFolderSet set;
            set.folders = {
                {"User Cache Folder", (tree.Root() / "cache").string(), {}},
                {"Trash", (tree.Root() / "trash").string(), {}},
                {"Crash Reports", (tree.Root() / "no-crashes").string(), {}},
            };
            return set;
        };
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(kWidth, kHeight));
            ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
            DrawCleanupTab(app, state, source, kWidth, kAvailableHeight);
            ImGui::End();
        };
    }

    void Frame() { ui.Frame(draw); }
    void Click(ImVec2 point) { ui.Click(point, draw); }

    TextHit Find(const std::string& text)
    {
        const auto hit = ui.FindText(text);
        EXPECT_TRUE(hit.has_value()) << "not drawn: " << text << "\n" << ui.AllText();
        return hit.value_or(TextHit{});
    }

    // The tick box stands left of the row's label, one item gap away.
    void ClickTick(const std::string& label)
    {
        const TextHit hit = Find(label);
        const float box = ImGui::GetFontSize() + ImGui::GetStyle().FramePadding.y * 2.0f;
        Click(ImVec2(hit.min.x - ImGui::GetStyle().ItemSpacing.x - box * 0.5f, hit.Center().y));
    }

    // Clicks "Clean Selected" and lets the popup appear.
    void OpenConfirmation()
    {
        Click(Find("Clean Selected").Center());
        Frame();
    }

    TempTree tree;
    HeadlessUi ui;
    AppState app;
    CleanupState state;
    int sourceCalls = 0;
    JunkFolderSource source;
    std::function<void()> draw;
};

TEST_F(CleanupTabTest, FirstFrameMeasuresAndLaterFramesDoNot)
{
    Frame();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_TRUE(state.junkMeasured);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
    EXPECT_TRUE(ui.HasText("2.0 MB"));
    EXPECT_TRUE(ui.HasText("0 B"));

    tree.File("cache/late.bin", 50 * kMiB);
    Frame();
    Frame();
    EXPECT_EQ(sourceCalls, 1);
    EXPECT_EQ(state.junkLocations[0].size, 4 * kMiB);
    EXPECT_TRUE(ui.HasText("4.0 MB"));
}

TEST_F(CleanupTabTest, DrawsHeadingRowsAndTheirColours)
{
    Frame();
    const TextHit heading = Find("JUNK FILE CLEANER");
    EXPECT_EQ(heading.color, ImGui::GetColorU32(ImVec4(0.7f, 0.7f, 0.7f, 1.0f)));
    Find("The locations below can be safely cleaned.");
    const TextHit label = Find("User Cache Folder");
    EXPECT_EQ(label.color, ImGui::GetColorU32(ImVec4(0.9f, 0.9f, 0.9f, 1.0f)));
    const TextHit size = Find("4.0 MB");
    EXPECT_EQ(size.color, ImGui::GetColorU32(ImVec4(0.9f, 0.5f, 0.3f, 1.0f)));
    // The size column stands 200 pixels short of the available width.
    EXPECT_NEAR(size.min.x, ImGui::GetStyle().WindowPadding.x + kWidth - 200.0f, 1.0f);
    EXPECT_NEAR(Find("2.0 MB").min.x, size.min.x, 0.5f);
    EXPECT_NEAR(size.Center().y, label.Center().y, 0.5f);
    // The path on the line below, three blanks in from the row's start.
    const TextHit path = Find((tree.Root() / "cache").string());
    EXPECT_GT(path.min.y, label.max.y);
    EXPECT_NEAR(path.min.x, ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("   ").x, 0.5f);
    EXPECT_LT(Find("Trash").min.y, Find("Crash Reports").min.y);
}

TEST_F(CleanupTabTest, StartsWithNothingTickedAndTheButtonDisabled)
{
    Frame();
    Find("Space to free: 0 B");
    Click(Find("Clean Selected").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_FALSE(app.openCleanupConfirm);
}

TEST_F(CleanupTabTest, TickingAddsTheSizeInTheSameFrameAndSurvivesFrames)
{
    Frame();
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 1);
    Find("Space to free: 4.0 MB");
    ClickTick("Trash");
    Find("Space to free: 6.0 MB");
    ClickTick("User Cache Folder");
    EXPECT_EQ(state.junkSelected[0], 0);
    Find("Space to free: 2.0 MB");
}

TEST_F(CleanupTabTest, ConfirmationShowsTheSameTotalAndCancelChangesNothing)
{
    Frame();
    ClickTick("User Cache Folder");
    ClickTick("Trash");
    OpenConfirmation();
    EXPECT_FALSE(app.openCleanupConfirm);
    Find("All files in the selected folders will be permanently deleted!");
    Find("Total: 6.0 MB  -  Are you sure?");
    Find("Space to free: 6.0 MB");

    Click(Find("Cancel").Center());
    Frame();
    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::exists(tree.Root() / "cache/a.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{1, 1, 0}));
    Find("Space to free: 6.0 MB");
}

TEST_F(CleanupTabTest, YesDeleteEmptiesTickedFoldersAndShowsWhatRemains)
{
    Frame();
    ClickTick("User Cache Folder");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    Frame();

    EXPECT_FALSE(ui.HasText("Are you sure?"));
    EXPECT_TRUE(fs::is_directory(tree.Root() / "cache"));
    EXPECT_TRUE(fs::is_empty(tree.Root() / "cache"));
    EXPECT_TRUE(fs::exists(tree.Root() / "trash/c.bin"));
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0, 0}));
    Find("Space to free: 0 B");
    EXPECT_FALSE(ui.HasText("4.0 MB"));
    EXPECT_EQ(sourceCalls, 1);
}

TEST_F(CleanupTabTest, MissingFolderStaysTickedAfterDeleting)
{
    Frame();
    ClickTick("Crash Reports");
    ClickTick("Trash");
    OpenConfirmation();
    Click(Find("Yes, Delete").Center());
    Frame();
    EXPECT_EQ(state.junkSelected, (std::vector<std::int32_t>{0, 0, 1}));
    Find("Space to free: 0 B");
    EXPECT_FALSE(fs::exists(tree.Root() / "no-crashes"));
}

} // namespace
