#include <chrono>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "app/main_window.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::uint64_t kGiB = 1ull << 30;

// Read as df reads a volume: the reserve kept for the system is neither used
// nor free, and the used share is of used and free together.
TEST(StorageFiguresTest, ReadAsDfReadsThem)
{
    struct Case {
        const char* what;
        VolumeSpace space;
        float totalGb, usedGb, freeGb, usedPercent;
    };
    const Case cases[] = {
        {"no reserve", {100 * kGiB, 75 * kGiB, 25 * kGiB}, 100.0f, 75.0f, 25.0f, 75.0f},
        // 252 GB with 23 used and 73 free: the other 156 are a reserve, which
        // once counted as used and showed 175 GB.
        {"large reserve", {252 * kGiB, 23 * kGiB, 73 * kGiB}, 252.0f, 23.0f, 73.0f, 23.0f / 96.0f * 100.0f},
        {"full to the reserve", {10 * kGiB, 9 * kGiB, 0}, 10.0f, 9.0f, 0.0f, 100.0f},
        {"empty", {10 * kGiB, 0, 10 * kGiB}, 10.0f, 0.0f, 10.0f, 0.0f},
        {"capacity reads zero", {0, 0, 0}, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StorageFigures figures = ComputeStorageFigures(c.space);
        EXPECT_FLOAT_EQ(figures.totalGb, c.totalGb);
        EXPECT_FLOAT_EQ(figures.usedGb, c.usedGb);
        EXPECT_FLOAT_EQ(figures.freeGb, c.freeGb);
        EXPECT_FLOAT_EQ(figures.usedPercent, c.usedPercent);
    }
}

// One frame's call, the wait for the answer it may have asked for, and the
// call of a later frame that takes the answer in.
void SampleStorage(AppState& app, const std::string& path, steady_clock::time_point now)
{
    RefreshStorageStatus(app, path, now);
    app.storageQuery.WaitUntil(steady_clock::now() + std::chrono::seconds(20));
    RefreshStorageStatus(app, path, now);
}

TEST(RefreshStorageStatusTest, FirstCallSamplesAndLaterCallsWaitTwoSeconds)
{
    TempTree tree;
    AppState app;
    const auto start = steady_clock::now();
    SampleStorage(app, tree.RootString(), start);
    ASSERT_TRUE(app.storageSampled);
    EXPECT_GT(app.diskTotalGb, 0.0f);
    EXPECT_EQ(app.lastStorageSample, start);

    // Within two seconds the figures are left alone, even if they are wrong,
    // and nothing is asked.
    app.diskTotalGb = -1.0f;
    RefreshStorageStatus(app, tree.RootString(), start + milliseconds(1999));
    EXPECT_FALSE(app.storageQuery.Started());
    EXPECT_EQ(app.diskTotalGb, -1.0f);
    EXPECT_EQ(app.lastStorageSample, start);

    SampleStorage(app, tree.RootString(), start + milliseconds(2000));
    EXPECT_GT(app.diskTotalGb, 0.0f);
    EXPECT_EQ(app.lastStorageSample, start + milliseconds(2000));
}

TEST(RefreshStorageStatusTest, FailureKeepsOldFiguresAndRetriesNextCall)
{
    TempTree tree;
    // Two levels down: Windows' C++ library measures a path's parent folder,
    // which must be missing too.
    const std::string missing = (tree.Root() / "no-such-drive" / "folder").string();
    AppState app;
    app.diskTotalGb = 42.0f;
    const auto start = steady_clock::now();

    SampleStorage(app, missing, start);
    EXPECT_FALSE(app.storageSampled);
    EXPECT_EQ(app.diskTotalGb, 42.0f);
    // Not throttled: the failure is asked again at once.
    EXPECT_TRUE(app.storageQuery.Started());

    // An answer that was already on its way when the path appeared may
    // still be the failure; the one after it is not.
    std::filesystem::create_directories(missing);
    SampleStorage(app, missing, start + milliseconds(1));
    SampleStorage(app, missing, start + milliseconds(2));
    EXPECT_TRUE(app.storageSampled);
    EXPECT_NE(app.diskTotalGb, 42.0f);
}

class HeaderTest : public testing::Test {
protected:
    void Draw()
    {
        ui.Frame([&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    }
    void ClickTab(int tab)
    {
        const auto label = ui.FindText(TabLabel(tab));
        ASSERT_TRUE(label.has_value()) << TabLabel(tab);
        ui.Click(label->Center(), [&] { DrawMainWindowFrame(app, tools, 1200.0f, 800.0f); });
    }

    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
};

TEST_F(HeaderTest, DrawsTitleAndFiveTabsInOrderFromTheMiddle)
{
    Draw();
    ASSERT_TRUE(ui.HasText("Disk Cleaner"));
    float previousRight = 0.0f;
    for (int tab = 0; tab < kTabCount; ++tab) {
        const auto label = ui.FindText(TabLabel(tab));
        ASSERT_TRUE(label.has_value()) << TabLabel(tab);
        // Each label is centred on its 100-pixel button; buttons start 200
        // pixels left of the middle and stand 6 pixels apart.
        const float buttonCentre = 1200.0f * 0.5f - 200.0f + tab * 106.0f + 50.0f;
        EXPECT_NEAR(label->Center().x, buttonCentre, 1.0f) << TabLabel(tab);
        EXPECT_GT(label->min.x, previousRight);
        previousRight = label->max.x;
    }
    EXPECT_STREQ(TabLabel(0), "Overview");
    EXPECT_STREQ(TabLabel(1), "Folders");
    EXPECT_STREQ(TabLabel(2), "Large Files");
    EXPECT_STREQ(TabLabel(3), "Cleanup");
    EXPECT_STREQ(TabLabel(4), "Ram");
}

TEST_F(HeaderTest, ClickingATabSwitchesAndClickingTheActiveOneChangesNothing)
{
    Draw();
    ClickTab(2);
    EXPECT_EQ(app.activeTab, 2);
    ClickTab(2);
    EXPECT_EQ(app.activeTab, 2);
    ClickTab(4);
    EXPECT_EQ(app.activeTab, 4);
    ClickTab(0);
    EXPECT_EQ(app.activeTab, 0);
}

TEST_F(HeaderTest, ActiveTabButtonTakesTheAccentColour)
{
    app.activeTab = 3;
    Draw();
    Draw();
    const ImU32 accent = ImGui::GetColorU32(ImVec4(0.25f, 0.55f, 0.95f, 1.0f));
    const ImU32 plain = ImGui::GetColorU32(ImVec4(0.20f, 0.20f, 0.25f, 1.0f));
    // Whether any vertex of the given colour lies inside the button behind
    // the label: the face is a filled shape in exactly that colour.
    auto faceHas = [&](int tab, ImU32 colour) {
        const auto label = ui.FindText(TabLabel(tab));
        const ImVec2 centre = label->Center();
        const ImDrawData* data = ui.DrawData();
        for (int list = 0; list < data->CmdListsCount; ++list) {
            for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
                if (vertex.col == colour && std::abs(vertex.pos.x - centre.x) <= kTabButtonWidth / 2 &&
                    std::abs(vertex.pos.y - centre.y) <= kTabButtonHeight / 2) {
                    return true;
                }
            }
        }
        return false;
    };
    EXPECT_TRUE(faceHas(3, accent));
    EXPECT_FALSE(faceHas(3, plain));
    EXPECT_TRUE(faceHas(0, plain));
    EXPECT_FALSE(faceHas(0, accent));
    EXPECT_TRUE(faceHas(4, plain));
}
} // namespace
