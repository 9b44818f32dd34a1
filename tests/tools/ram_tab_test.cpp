/*
 * Draws the RAM tab in a headless ImGui window and checks what reaches the screen. Each test sets
 * the fixture's state, status or process list, runs a frame, and then looks up drawn text or
 * measures the vertices of one gauge colour. The drawing callback reads those members when a frame
 * runs, so changes made between frames show in the next one. The gauge's eased value lives in the
 * state and carries over from frame to frame.
 */
#include <algorithm>
#include <limits>

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/support/headless_ui.h"
#include "tests/tools/fake_process_list.h"
#include "tools/ram_cleaner.h"
#include "tools/ram_tab.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr float kTextTolerance = 0.05f;

// The limits start inverted so that the first matching vertex replaces both. Without a match min
// stays above max, so found has to be checked before the bounds are used.
struct VertexBounds {
    bool found = false;
    ImVec2 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    // lowest() is needed because min() of a float is its smallest positive value, which would be
    // wrong for shapes lying wholly at negative coordinates.
    ImVec2 max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
};

// Where the last frame put vertices of one exact colour.
VertexBounds BoundsOfColour(const ImDrawData* data, ImU32 colour)
{
    VertexBounds bounds;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            // The match includes alpha, so the outer fringe of an anti-aliased fill, which ImGui
            // gives zero alpha, is left out.
            if (vertex.col != colour) {
                continue;
            }
            bounds.found = true;
            bounds.min = ImVec2(std::min(bounds.min.x, vertex.pos.x), std::min(bounds.min.y, vertex.pos.y));
            bounds.max = ImVec2(std::max(bounds.max.x, vertex.pos.x), std::max(bounds.max.y, vertex.pos.y));
        }
    }
    return bounds;
}

class RamTabTest : public testing::Test {
protected:
    RamTabTest()
    {
        // Capturing this gives the callback the live members, so it must not outlive the fixture.
        // Position and size are set on every frame, which makes the coordinates in the tests
        // predictable.
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(1200.0f, 800.0f));
            ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
            DrawRamTab(state, status, processes);
            ImGui::End();
        };
    }

    void Frame() { ui.Frame(draw); }

    // Looks in the last drawn frame, so a frame must have run first. A miss is recorded as a
    // failure but the test goes on with an empty hit, since gtest's fatal assertions cannot be
    // used in a function that returns a value.
    TextHit Find(const std::string& text)
    {
        const auto hit = ui.FindText(text);
        EXPECT_TRUE(hit.has_value()) << "not drawn: " << text << "\n" << ui.AllText();
        return hit.value_or(TextHit{});
    }

    HeadlessUi ui;
    RamTabState state;
    // 15.9 GiB in total and 7.6 GiB available show as 15 and 7, which makes 8 used.
    std::optional<MemoryStatus> status = MemoryStatus{159 * kGiB / 10, 76 * kGiB / 10, 50};
    FakeProcessList processes;
    std::function<void()> draw;
};

TEST_F(RamTabTest, FiguresLinesInTheirColoursAndScales)
{
    Frame();
    const float fontSize = ImGui::GetFontSize();
    const TextHit title = Find("RAM INFORMATION");
    EXPECT_EQ(title.color, ImGui::GetColorU32(ImVec4(0.2f, 0.6f, 1.0f, 1.0f)));
    EXPECT_NEAR(title.max.y - title.min.y, fontSize * 1.5f, kTextTolerance);
    const TextHit total = Find("Total RAM: 15 GB");
    EXPECT_NEAR(total.max.y - total.min.y, fontSize * 1.2f, kTextTolerance);
    // The two spaces after the colon belong to the drawn label.
    Find("Used RAM:  8 GB");
    Find("Free RAM:  7 GB");
    const TextHit usage = Find("Memory Usage: 50%");
    EXPECT_EQ(usage.color, ImGui::GetColorU32(ImVec4(1.0f, 0.8f, 0.2f, 1.0f)));
    EXPECT_NEAR(usage.max.y - usage.min.y, fontSize * 1.2f, kTextTolerance);
    EXPECT_LT(title.max.y, total.min.y);
    EXPECT_LT(total.max.y, usage.min.y);
    const TextHit button = Find("Clean Ram");
    EXPECT_NEAR(button.max.y - button.min.y, fontSize, kTextTolerance);
    EXPECT_GT(button.min.y, usage.max.y);
}

TEST_F(RamTabTest, ExplanationToTheRight)
{
    Frame();
    const float fontSize = ImGui::GetFontSize();
    const TextHit heading = Find("RAM Optimization and Its Effects");
    EXPECT_NEAR(heading.max.y - heading.min.y, fontSize * 1.4f, kTextTolerance);
    EXPECT_EQ(heading.color, ImGui::GetColorU32(ImVec4(0.2f, 0.6f, 1.0f, 1.0f)));
    const TextHit first = Find("RAM cleaning utilities use the Windows API");
    EXPECT_NEAR(first.max.y - first.min.y, fontSize, kTextTolerance);
    EXPECT_TRUE(ui.AllText().find("emergency button") != std::string::npos);
    const TextHit funFact = Find("Fun Fact:");
    EXPECT_EQ(funFact.color, ImGui::GetColorU32(ImVec4(0.2f, 1.0f, 0.2f, 1.0f)));
    EXPECT_NEAR(funFact.max.y - funFact.min.y, fontSize * 1.3f, kTextTolerance);
    const TextHit fact = Find("Windows already performs RAM cleanup");
    EXPECT_NEAR(fact.max.y - fact.min.y, fontSize * 1.1f, kTextTolerance);
    EXPECT_GT(fact.min.y, funFact.min.y);
    // Three groups side by side: figures, gauge, explanation.
    EXPECT_GT(heading.min.x, Find("1.5%").max.x);
    EXPECT_GT(Find("1.5%").min.x, Find("Memory Usage: 50%").min.x);
    // Wrapped within the window.
    for (const DrawnLine& line : ui.Lines()) {
        // The window starts at x = 0, so its width of 1200 is also its right edge.
        EXPECT_LE(line.charLeft.back(), 1200.0f) << line.text;
    }
}

TEST_F(RamTabTest, GaugeEasesOncePerFrameAndLabelsItsValue)
{
    // The gauge starts at 0, so one step towards 50 gives 50 x 0.03 = 1.5. Easing twice in one
    // frame would already give 2.955.
    Frame();
    EXPECT_FLOAT_EQ(state.smoothedMemoryLoad, 1.5f);
    Find("1.5%");
    Frame();
    Find("3.0%");  // 1.5 + 48.5 x 0.03 = 2.955
}

TEST_F(RamTabTest, GaugeRectanglesFollowTheLoad)
{
    // With the eased value equal to the load the gap is zero, so the frame's easing step leaves
    // the gauge at exactly 50.
    state.smoothedMemoryLoad = 50.0f;
    status->loadPercent = 50;
    Frame();
    const VertexBounds background = BoundsOfColour(ui.DrawData(), kGaugeBackgroundColor);
    const VertexBounds level = BoundsOfColour(ui.DrawData(), kGaugeLoadColor);
    const VertexBounds frame = BoundsOfColour(ui.DrawData(), kGaugeFrameColor);
    // Stops here if a shape is missing, because the measurements below would otherwise use the
    // inverted starting limits.
    ASSERT_TRUE(background.found && level.found && frame.found);
    EXPECT_FALSE(BoundsOfColour(ui.DrawData(), kGaugeHighLoadColor).found);
    // Anti-aliased fills keep their exact colour half a pixel inside the edge.
    EXPECT_NEAR(background.max.x - background.min.x, 60.0f - 1.0f, 0.01f);
    EXPECT_NEAR(background.max.y - background.min.y, 160.0f - 1.0f, 0.01f);
    // Half of the 160 pixel gauge is 80, less half a pixel at the top and at the bottom.
    EXPECT_NEAR(level.max.y - level.min.y, 80.0f - 1.0f, 0.01f);
    // Screen y grows downwards, so equal maxima mean that the level fills up from the bottom edge.
    EXPECT_FLOAT_EQ(level.max.y, background.max.y);
    // The label stands below the gauge, 10 pixels in.
    const TextHit label = Find("50.0%");
    EXPECT_GT(label.min.y, background.max.y);
    // The measured left edge lies half a pixel inside the real one, which the tolerance of 1
    // allows for.
    EXPECT_NEAR(label.min.x, background.min.x + 10.0f, 1.0f);
}

TEST_F(RamTabTest, GaugeTurnsRedAbove85)
{
    // Both values are 90 so that easing cannot pull the gauge back towards 85 before it is drawn.
    state.smoothedMemoryLoad = 90.0f;
    status->loadPercent = 90;
    Frame();
    EXPECT_TRUE(BoundsOfColour(ui.DrawData(), kGaugeHighLoadColor).found);
    EXPECT_FALSE(BoundsOfColour(ui.DrawData(), kGaugeLoadColor).found);
}

TEST_F(RamTabTest, FailedQueryShowsZerosAndEasesTowardsZero)
{
    state.smoothedMemoryLoad = 40.0f;
    status.reset();
    Frame();
    Find("Total RAM: 0 GB");
    Find("Used RAM:  0 GB");
    Find("Free RAM:  0 GB");
    Find("Memory Usage: 0%");
    // A missing status counts as load 0, so the step is 40 - 40 x 0.03 = 38.8 and the gauge sinks
    // gradually instead of dropping at once.
    EXPECT_FLOAT_EQ(state.smoothedMemoryLoad, 38.8f);
}

TEST_F(RamTabTest, CleanRamTrimsTheListOnlyWhenPressed)
{
    processes.running = {0, 17, 42};
    // Drawing the tab, even repeatedly, must not list any processes. These frames also put the
    // button on screen, where the click below needs to find it.
    Frame();
    Frame();
    EXPECT_EQ(processes.enumerateCalls, 0);
    ui.Click(Find("Clean Ram").Center(), draw);
    EXPECT_EQ(processes.enumerateCalls, 1);
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{17, 42}));
    // One more frame after the click shows that a single press does not trigger a second pass.
    Frame();
    EXPECT_EQ(processes.enumerateCalls, 1);
}

} // namespace
