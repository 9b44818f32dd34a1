/*
 * Draws the RAM tab in headless ImGui frames and checks the result: texts by position, height and
 * colour, the gauge by the colour of its vertices, and a trim by what the fake process list
 * recorded. The fixture holds the fakes and the tab's state, and its draw callback serves both
 * Frame and Click, so a test sets those members first and then draws. A pressed button starts the
 * trim on a worker, so tests wait with WaitForRamTrim before they read what it did, then draw once
 * more to see the result line. The last test checks the wording alone, without a window.
 */
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <imgui.h>

#include "tests/support/gate.h"
#include "tests/support/headless_ui.h"
#include "tests/tools/fake_process_list.h"
#include "tools/ram_cleaner.h"
#include "views/desktop_words.h"
#include "views/ram_tab.h"

namespace {

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr float kTextTolerance = 0.05f;

// The start of a text, short enough to sit on the first line it wraps to.
std::string FirstWords(const std::string& text)
{
    // A text shorter than this comes back whole. The cut counts bytes, not characters.
    return text.substr(0, 24);
}

// The box starts inside out, so the first matching vertex replaces both corners. Until found is
// true, min and max mean nothing, so callers check it first.
struct VertexBounds {
    bool found = false;
    ImVec2 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    ImVec2 max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
};

// Where the last frame put vertices of one exact colour.
VertexBounds BoundsOfColour(const ImDrawData* data, ImU32 colour)
{
    VertexBounds bounds;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer) {
            // The match is exact: the transparent outer vertices of an anti-aliased fill have
            // another colour value and do not widen the box.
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
        // The callback reads the members afresh on each run, so a change to status or state shows
        // in the next frame. The fixed window at the origin lets tests compare positions with its
        // width of 1200.
        draw = [this] {
            ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
            ImGui::SetNextWindowSize(ImVec2(1200.0f, 800.0f));
            ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                                ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
            DrawRamTab(state, status, processes, [this] { return memory.Next(); });
            ImGui::End();
        };
    }

    void Frame() { ui.Frame(draw); }

    TextHit Find(const std::string& text)
    {
        // A missing text fails the test but does not stop it. The caller then gets an empty hit,
        // so further failures about its position or colour only follow from the first.
        const auto hit = ui.FindText(text);
        EXPECT_TRUE(hit.has_value()) << "not drawn: " << text << "\n" << ui.AllText();
        return hit.value_or(TextHit{});
    }

    HeadlessUi ui;
    // 15.9 GiB in total, 7.6 GiB available and a load of 50 percent. The fractions are there to
    // tell cutting from rounding in the figures.
    std::optional<MemoryStatus> status = MemoryStatus{159 * kGiB / 10, 76 * kGiB / 10, 50, {}};
    FakeProcessList processes;
    FakeMemoryStatus memory;
    RamTabState state;  // after what its trim uses, so its worker goes first
    std::function<void()> draw;
};

TEST_F(RamTabTest, FiguresLinesInTheirColoursAndScales)
{
    Frame();
    const float fontSize = ImGui::GetFontSize();
    const TextHit title = Find("RAM INFORMATION");
    EXPECT_EQ(title.color, ImGui::GetColorU32(ImVec4(0.2f, 0.6f, 1.0f, 1.0f)));
    EXPECT_NEAR(title.max.y - title.min.y, fontSize * 1.5f, kTextTolerance);
    // Whole GiB are cut, not rounded: 15.9 reads 15 and 7.6 free reads 7. Used is 15.9 - 7.6 =
    // 8.3, which reads 8.
    const TextHit total = Find("Total RAM: 15 GB");
    EXPECT_NEAR(total.max.y - total.min.y, fontSize * 1.2f, kTextTolerance);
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
    // The expected text comes from the same function the tab's words are built with, for the
    // desktop the test runs on, so the test holds on each of them.
    const TextHit first = Find(FirstWords(RamExplanation(ThisDesktop(), status->swapTotalBytes)));
    EXPECT_NEAR(first.max.y - first.min.y, fontSize, kTextTolerance);
    EXPECT_TRUE(ui.AllText().find("emergency button") != std::string::npos);
    const TextHit funFact = Find("Fun Fact:");
    EXPECT_EQ(funFact.color, ImGui::GetColorU32(ImVec4(0.2f, 1.0f, 0.2f, 1.0f)));
    EXPECT_NEAR(funFact.max.y - funFact.min.y, fontSize * 1.3f, kTextTolerance);
    const TextHit fact = Find(FirstWords(Words().ramFunFact));
    EXPECT_NEAR(fact.max.y - fact.min.y, fontSize * 1.1f, kTextTolerance);
    EXPECT_GT(fact.min.y, funFact.min.y);
    // Three groups side by side: figures, gauge, explanation.
    EXPECT_GT(heading.min.x, Find("1.5%").max.x);
    EXPECT_GT(Find("1.5%").min.x, Find("Memory Usage: 50%").min.x);
    // Wrapped within the window.
    for (const DrawnLine& line : ui.Lines()) {
        EXPECT_LE(line.charLeft.back(), 1200.0f) << line.text;
    }
}

// The explanation is drawn for the machine's own swap: a Linux machine
// without any is told that only pages read from files can go.
TEST_F(RamTabTest, TheExplanationFollowsTheSwap)
{
    // No swap, some swap, and a swap size that is not known.
    for (const std::optional<std::uint64_t> swap :
         {std::optional<std::uint64_t>(0), std::optional<std::uint64_t>(2 * kGiB), std::optional<std::uint64_t>()}) {
        status->swapTotalBytes = swap;
        Frame();
        // The explanation's lines, to the right of the figures; wrapping
        // turned blanks into line breaks, which are put back.
        const float left = Find("RAM Optimization and Its Effects").min.x;
        std::string drawn;
        for (const DrawnLine& line : ui.Lines()) {
            // Empty lines are left out because each would add a second blank, and the expected
            // text has single ones. The pixel of slack allows for small differences in where lines
            // start.
            if (!line.charLeft.empty() && line.charLeft.front() >= left - 1.0f) {
                drawn += line.text + " ";
            }
        }
        std::string expected = RamExplanation(ThisDesktop(), swap);
        std::replace(expected.begin(), expected.end(), '\n', ' ');
        // A paragraph break of two newlines has become two blanks, which shrink to one here. Only
        // neighbouring blanks count as equal, so double letters stay.
        expected.erase(std::unique(expected.begin(), expected.end(),
                                   [](char a, char b) { return a == ' ' && b == ' '; }),
                       expected.end());
        // A search, not a comparison, since the heading and the fun fact are collected too.
        EXPECT_NE(drawn.find(expected), std::string::npos) << drawn;
    }
}

TEST_F(RamTabTest, GaugeEasesOncePerFrameAndLabelsItsValue)
{
    Frame();
    // Each frame covers 3 percent of the remaining distance: 0 + (50 - 0) x 0.03 = 1.5.
    EXPECT_FLOAT_EQ(state.smoothedMemoryLoad, 1.5f);
    Find("1.5%");
    Frame();
    Find("3.0%");  // 1.5 + 48.5 x 0.03 = 2.955
}

TEST_F(RamTabTest, GaugeRectanglesFollowTheLoad)
{
    // Starting at the load itself leaves nothing to ease, so the first frame already draws exactly
    // 50.
    state.smoothedMemoryLoad = 50.0f;
    status->loadPercent = 50;
    Frame();
    const VertexBounds background = BoundsOfColour(ui.DrawData(), kGaugeBackgroundColor);
    const VertexBounds level = BoundsOfColour(ui.DrawData(), kGaugeLoadColor);
    const VertexBounds frame = BoundsOfColour(ui.DrawData(), kGaugeFrameColor);
    ASSERT_TRUE(background.found && level.found && frame.found);
    EXPECT_FALSE(BoundsOfColour(ui.DrawData(), kGaugeHighLoadColor).found);
    // Anti-aliased fills keep their exact colour half a pixel inside the edge.
    EXPECT_NEAR(background.max.x - background.min.x, 60.0f - 1.0f, 0.01f);
    EXPECT_NEAR(background.max.y - background.min.y, 160.0f - 1.0f, 0.01f);
    // Half of the 160 pixel gauge, less the half pixel at each end.
    EXPECT_NEAR(level.max.y - level.min.y, 80.0f - 1.0f, 0.01f);
    // y grows downwards, so equal max.y means that the level fills from the bottom.
    EXPECT_FLOAT_EQ(level.max.y, background.max.y);
    // The label stands below the gauge, 10 pixels in.
    const TextHit label = Find("50.0%");
    EXPECT_GT(label.min.y, background.max.y);
    EXPECT_NEAR(label.min.x, background.min.x + 10.0f, 1.0f);
}

TEST_F(RamTabTest, GaugeTurnsRedAbove85)
{
    // Both values are 90, so easing does not move the gauge before its colour is chosen.
    state.smoothedMemoryLoad = 90.0f;
    status->loadPercent = 90;
    Frame();
    EXPECT_TRUE(BoundsOfColour(ui.DrawData(), kGaugeHighLoadColor).found);
    EXPECT_FALSE(BoundsOfColour(ui.DrawData(), kGaugeLoadColor).found);
}

TEST_F(RamTabTest, FailedQueryShowsZerosAndEasesTowardsZero)
{
    state.smoothedMemoryLoad = 40.0f;
    // An empty status stands for the failed query. The texts drop to zero at once, while the gauge
    // only eases: 40 + (0 - 40) x 0.03 = 38.8.
    status.reset();
    Frame();
    Find("Total RAM: 0 GB");
    Find("Used RAM:  0 GB");
    Find("Free RAM:  0 GB");
    Find("Memory Usage: 0%");
    EXPECT_FLOAT_EQ(state.smoothedMemoryLoad, 38.8f);
}

TEST_F(RamTabTest, CleanRamTrimsTheListOnlyWhenPressed)
{
    // Id 0 is listed but must not be trimmed, so only 17 and 42 are expected below.
    processes.running = {0, 17, 42};
    Frame();
    Frame();
    EXPECT_EQ(processes.enumerateCalls, 0);
    ui.Click(Find("Clean Ram").Center(), draw);
    // The deadline only keeps a stuck worker from hanging the test; the wait is not meant to take
    // that long.
    ASSERT_TRUE(WaitForRamTrim(state, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(processes.enumerateCalls, 1);
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{17, 42}));
    Frame();
    EXPECT_EQ(processes.enumerateCalls, 1);
}

// A process list that holds the trim at its first step until the test lets
// it go, so frames can be drawn while it runs.
struct HeldProcessList final : ProcessList {
    explicit HeldProcessList(FakeProcessList& inner) : inner(inner) {}
    std::optional<std::size_t> Enumerate(std::span<std::uint32_t> ids) override
    {
        // The wait comes before the inner list is touched, so its call count stays unchanged while
        // the trim is held.
        gate->Wait();
        return inner.Enumerate(ids);
    }
    int Trim(std::uint32_t id) override { return inner.Trim(id); }

    // Not owned: the inner list must outlive this one.
    FakeProcessList& inner;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
};

MemoryStatus UsedTenths(std::uint64_t usedTenthsOfGiB)
{
    // Used memory is total less available, so 51 gives 16 - 5.1 = 10.9 GiB available. More than
    // 160 would wrap the unsigned subtraction.
    return MemoryStatus{16 * kGiB, 16 * kGiB - usedTenthsOfGiB * kGiB / 10, 30, {}};
}

TEST_F(RamTabTest, CleanRamRunsOffTheFrameAndThenSaysWhatItDid)
{
    processes.running = {0, 17, 42, 99, 123};
    processes.refused = {42};
    // One answer for the reading before the trim and one for the reading after it.
    memory.answers = {UsedTenths(51), UsedTenths(39)};
    HeldProcessList held(processes);
    const GateOpener opener(held.gate);
    // Same window as the fixture's, but the tab gets the held list. Frame and Click use this
    // callback from here on.
    draw = [this, &held] {
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImVec2(1200.0f, 800.0f));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
        DrawRamTab(state, status, held, [this] { return memory.Next(); });
        ImGui::End();
    };
    Frame();
    const TextHit button = Find("Clean Ram");
    ui.Click(button.Center(), draw);

    // Held at its first step: the frames go on, the gauge moves, and the
    // button cannot start a second trim.
    const float gaugeBefore = state.smoothedMemoryLoad;
    // This press lands while the first trim is held. The single Enumerate call checked further
    // down shows that it started nothing.
    ui.Click(button.Center(), draw);
    Frame();
    EXPECT_GT(state.smoothedMemoryLoad, gaugeBefore);
    EXPECT_FALSE(ui.HasText("Trimmed"));

    held.gate->Open();
    ASSERT_TRUE(WaitForRamTrim(state, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    Frame();
    const TextHit result = Find("Trimmed 3 processes; used memory 5.1 GB -> 3.9 GB");
    EXPECT_GT(result.min.y, button.max.y);
    EXPECT_EQ(processes.enumerateCalls, 1);
    // 42 is tried but refused, so four ids are recorded while the result line counts three. Id 0
    // is skipped.
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{17, 42, 99, 123}));
    EXPECT_EQ(memory.asked.load(), 2u);

    // Enabled again: a second press trims again.
    ui.Click(button.Center(), draw);
    ASSERT_TRUE(WaitForRamTrim(state, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    Frame();
    EXPECT_EQ(processes.enumerateCalls, 2);
    // Both prepared answers are used up, and the last one is repeated for before and after.
    Find("Trimmed 3 processes; used memory 3.9 GB -> 3.9 GB");
}

TEST_F(RamTabTest, ATrimThatCannotStartSaysSoAndLeavesTheButtonUsable)
{
    processes.running = {17};
    // Throws what std::thread itself throws when the system cannot give it a thread.
    state.worker.launch = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Frame();
    ui.Click(Find("Clean Ram").Center(), draw);
    Frame();
    EXPECT_TRUE(ui.HasText("Could not start Clean Ram: ")) << ui.AllText();
    EXPECT_EQ(processes.enumerateCalls, 0);

    // Without a replacement the worker starts its thread the normal way, and the successful trim
    // must also clear the earlier message.
    state.worker.launch = nullptr;
    ui.Click(Find("Clean Ram").Center(), draw);
    ASSERT_TRUE(WaitForRamTrim(state, std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    Frame();
    EXPECT_EQ(processes.trimmed, (std::vector<std::uint32_t>{17}));
    EXPECT_FALSE(ui.HasText("Could not start"));
}

TEST(DescribeTrimTest, CountAndUsedMemoryOrWhatIsMissing)
{
    // Each report holds the count, the memory before and the memory after. If either reading is
    // missing, the memory part is dropped; if the count is missing, that alone is reported, even
    // with both readings present.
    const struct {
        RamTrimReport report;
        const char* text;
    } cases[] = {
        {{143, UsedTenths(51), UsedTenths(39)}, "Trimmed 143 processes; used memory 5.1 GB -> 3.9 GB"},
        {{1, UsedTenths(0), UsedTenths(160)}, "Trimmed 1 process; used memory 0.0 GB -> 16.0 GB"},
        {{0, std::nullopt, UsedTenths(39)}, "Trimmed 0 processes"},
        {{2, UsedTenths(39), std::nullopt}, "Trimmed 2 processes"},
        {{std::nullopt, UsedTenths(51), UsedTenths(39)}, "Could not list the running processes"},
        // Rounded to one decimal, not cut: 1.96 GiB reads 2.0.
        {{5, MemoryStatus{4 * kGiB, 4 * kGiB - 196 * kGiB / 100, 0, {}}, MemoryStatus{4 * kGiB, 0, 100, {}}},
         "Trimmed 5 processes; used memory 2.0 GB -> 4.0 GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeTrim(c.report), c.text);
    }
}

} // namespace
