// The fixture's text read-back must be exact, or every view test built on it
// would check the wrong thing.
#include <gtest/gtest.h>

#include "tests/support/headless_ui.h"

namespace {

TEST(HeadlessUiTest, ReadsBackTextWithItsBlanksColourAndPlace)
{
    HeadlessUi ui;
    ui.Frame([] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoTitleBar);
        // 12.5 is formatted as 12.50, and the five blanks must come back uncollapsed for the exact
        // match below.
        ImGui::Text("Total:     %.2f GB", 12.5);
        ImGui::TextColored(ImVec4(1.0f, 0.0f, 0.0f, 1.0f), "red words");
        ImGui::End();
    });
    EXPECT_TRUE(ui.HasText("Total:     12.50 GB"));
    const auto red = ui.FindText("red words");
    ASSERT_TRUE(red.has_value());
    EXPECT_EQ(red->color, IM_COL32(255, 0, 0, 255));
    // Part of a drawn line is enough to find it. Screen y grows downwards, so the line drawn first
    // has the smaller min.y.
    const auto total = ui.FindText("Total:");
    ASSERT_TRUE(total.has_value());
    EXPECT_LT(total->min.y, red->min.y);
    EXPECT_FALSE(ui.HasText("absent"));
}

TEST(HeadlessUiTest, ClickPressesAButton)
{
    HeadlessUi ui;
    int presses = 0;
    // Kept as a named callable because Click is given the same window to draw again; presses is
    // captured by reference and counts across those frames.
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoTitleBar);
        if (ImGui::Button("Press me")) {
            ++presses;
        }
        ImGui::End();
    };
    ui.Frame(draw);
    const auto button = ui.FindText("Press me");
    ASSERT_TRUE(button.has_value());
    ui.Click(button->Center(), draw);
    EXPECT_EQ(presses, 1);
    // This point lies inside the 600 by 400 window but off the button, so the count must stay at
    // 1.
    ui.Click(ImVec2(590, 390), draw);
    EXPECT_EQ(presses, 1);
}

} // namespace
