#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/interface_scale.h"
#include "app/main_window.h"
#include "tests/support/headless_ui.h"
#include "tests/views/view_fixture.h"
#include "views/app_state.h"

#include <imgui_internal.h>

namespace {

constexpr std::uint64_t kMiB = 1ull << 20;
constexpr std::uint64_t kGiB = 1ull << 30;

// What the header lays out at each width, with the built-in font's widths.
TEST(HeaderLayoutTest, TheTabsNeverOverlapTheTitleNorRunPastTheEdge)
{
    HeadlessUi ui;
    // Measured inside a frame, where the font is set.
    ui.Frame([] {
        const float title = ImGui::CalcTextSize("Disk Cleaner").x;
        const float widestLabel = ImGui::CalcTextSize("Large Files").x;
        // Down to a window five labels wide; a narrower one (a large zoom)
        // scrolls sideways.
        for (const float width : {1600.0f, 1200.0f, 900.0f, 800.0f, 700.0f, 600.0f, 520.0f}) {
            SCOPED_TRACE(width);
            const HeaderLayout layout = LayoutHeader(width, title, widestLabel);
            const float tabsRight = layout.tabsX + kTabCount * layout.buttonWidth + (kTabCount - 1) * kTabButtonGap;
            EXPECT_LE(tabsRight, width);
            EXPECT_GE(layout.buttonWidth, widestLabel);
            const bool sameRow = layout.tabsY < 14.0f + ImGui::GetFontSize();
            if (sameRow) {
                EXPECT_GE(layout.tabsX, 12.0f + title);
            }
            EXPECT_GE(layout.contentTop, layout.tabsY + kTabButtonHeight);
        }
        // Where there is room, as it always was: 200 left of the middle,
        // 100 wide, content from 58.
        const HeaderLayout wide = LayoutHeader(1200.0f, title, widestLabel);
        EXPECT_FLOAT_EQ(wide.tabsX, 400.0f);
        EXPECT_FLOAT_EQ(wide.buttonWidth, kTabButtonWidth);
        EXPECT_FLOAT_EQ(wide.contentTop, kContentTop);
    });
}

// A published scan with names wider than any panel and a list of large
// files, so that every tab has its most to show.
void PublishWideResults(AppState& app)
{
    // Long, as names go; a name wider than its panel is clipped, as text is.
    const std::string longName = "Recordings of the summer holidays 2019 (raw)";
    auto root = BuildFolderTree({"/", 10 * kMiB,
                                 {{"Videos", 2 * kGiB, {{longName, 3 * kGiB, {}, ".mkv"}}, ".mp4"},
                                  {"Temp", 5 * kGiB, {}, ".tmp"},
                                  {"Documents with a rather long folder name", 700 * kMiB, {}, ".pdf"}}});
    PublishTree(app, root);
    ScanResults& results = *app.session.Results();
    results.categories = EmptyCategories();
    results.categories[1].fileCount = 3;
    results.categories[1].totalBytes = 5 * kGiB;
    for (int i = 0; i < 30; ++i) {
        results.largeFiles.push_back({"/Videos/" + longName + "/part" + std::to_string(i) + ".mkv",
                                      (100 + i) * kMiB, FileCategory::Media, (100 + i) * kMiB});
    }
    app.diskTotalGb = 100.0f;
    app.diskUsedGb = 40.0f;
    app.diskFreeGb = 60.0f;
    app.diskUsedPercent = 40.0f;
}

struct Screen {
    const char* what;
    float width;
    float height;
    float pixelScale;
};

// The smallest window, at 1x and on a 2x monitor (where the smallest window
// is 1600 by 1200 pixels, the same logical size), and the first size.
const Screen kScreens[] = {
    {"800x600", kMinWindowWidth, kMinWindowHeight, 1.0f},
    {"800x600 logical at 2x", kMinWindowWidth, kMinWindowHeight, 2.0f},
    {"1200x800", 1200.0f, 800.0f, 1.0f},
};

class WindowLayoutTest : public testing::TestWithParam<Screen> {
protected:
    WindowLayoutTest() : ui(ImVec2(GetParam().width, GetParam().height))
    {
        app.sizeBasis = SizeBasis::Apparent;
        font.Update(GetParam().pixelScale);
    }
    ~WindowLayoutTest() override { app.session.Stop(); }

    void Draw()
    {
        // Child windows take their sizes a frame after they first appear.
        for (int frame = 0; frame < 3; ++frame) {
            ui.Frame([&] { DrawMainWindowFrame(app, tools, GetParam().width, GetParam().height); });
        }
    }

    // Every window drawn lies inside the display, and the main window has
    // nothing to scroll to: no item was placed past its edge.
    void ExpectNothingPastTheEdge(const std::string& where)
    {
        SCOPED_TRACE(where);
        constexpr float kSlack = 0.5f;
        const float width = GetParam().width;
        const float height = GetParam().height;
        ImGuiContext& g = *ImGui::GetCurrentContext();
        for (ImGuiWindow* window : g.Windows) {
            if (!window->WasActive || (window->Flags & (ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup)) != 0) {
                continue;
            }
            SCOPED_TRACE(window->Name);
            EXPECT_GE(window->Pos.x, -kSlack);
            EXPECT_GE(window->Pos.y, -kSlack);
            EXPECT_LE(window->Pos.x + window->Size.x, width + kSlack);
            EXPECT_LE(window->Pos.y + window->Size.y, height + kSlack);
            // A panel lies inside the one around it, and the main window's
            // panels inside its padding.
            if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0 && window->ParentWindow != nullptr) {
                ImGuiWindow* parent = window->ParentWindow;
                const ImRect bounds = parent == ImGui::FindWindowByName("##main") ? parent->WorkRect : parent->InnerRect;
                EXPECT_GE(window->Pos.x, bounds.Min.x - kSlack);
                EXPECT_LE(window->Pos.x + window->Size.x, bounds.Max.x + kSlack);
                EXPECT_LE(window->Pos.y + window->Size.y, bounds.Max.y + kSlack);
            }
            // Lists scroll; the panels and the window around them do not
            // run wider than they are.
            if ((window->Flags & ImGuiWindowFlags_HorizontalScrollbar) == 0 || window == ImGui::FindWindowByName("##main")) {
                EXPECT_LE(window->ScrollMax.x, kSlack);
            }
        }
        ImGuiWindow* main = ImGui::FindWindowByName("##main");
        ASSERT_NE(main, nullptr);
        EXPECT_LE(main->ScrollMax.y, kSlack) << "the window scrolls: something lies below its bottom edge";
    }

    HeadlessUi ui;
    InterfaceFont font;
    AppState app;
    ToolTabs tools;
};

TEST_P(WindowLayoutTest, EveryTabFitsWithAndWithoutResults)
{
    for (const bool results : {false, true}) {
        if (results) {
            PublishWideResults(app);
        }
        for (int tab = 0; tab < kTabCount; ++tab) {
            app.activeTab = tab;
            Draw();
            ExpectNothingPastTheEdge(std::string(TabLabel(tab)) + (results ? " with results" : " before a scan"));
        }
    }
}

TEST_P(WindowLayoutTest, TheCleanupButtonsAreWhollyInside)
{
    app.activeTab = 3;
    Draw();
    for (const char* label : {"Clean Selected", "Measure again"}) {
        const auto hit = ui.FindText(label);
        ASSERT_TRUE(hit.has_value()) << label;
        EXPECT_LE(hit->max.y, GetParam().height - ImGui::GetStyle().WindowPadding.y) << label;
        EXPECT_LE(hit->max.x, GetParam().width) << label;
    }
}

TEST_P(WindowLayoutTest, TheFolderTreeShowsNamesAtEverySize)
{
    PublishWideResults(app);
    app.activeTab = 1;
    Draw();
    const float treeRight = GetParam().width * 0.62f;
    for (const char* name : {"Videos", "Temp", "Documents"}) {
        const auto hit = FindTextBetween(ui, name, 0.0f, treeRight);
        ASSERT_TRUE(hit.has_value()) << name;
        // Its whole first word shows before the first figure column.
        EXPECT_LT(hit->max.x, treeRight) << name;
    }
    // Sizes are always there, whatever else gives way.
    EXPECT_TRUE(FindTextBetween(ui, "GB", 0.0f, treeRight).has_value());
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowLayoutTest, testing::ValuesIn(kScreens),
                         [](const testing::TestParamInfo<Screen>& info) {
                             std::string name = info.param.what;
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return name;
                         });

// Enter presses the focused button as Space does, and a text field keeps
// its Enter.
TEST(EnterKeyTest, EnterPressesTheFocusedButtonUnlessATextFieldHasTheKeyboard)
{
    HeadlessUi ui;
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
#if IMGUI_VERSION_NUM < 18700
    // As the window backend maps them: navigation needs these keys named.
    const std::pair<ImGuiKey, compat::Key> named[] = {
        {ImGuiKey_Enter, compat::Key::Enter},         {ImGuiKey_KeyPadEnter, compat::Key::KeypadEnter},
        {ImGuiKey_Escape, compat::Key::Escape},       {ImGuiKey_DownArrow, compat::Key::DownArrow},
        {ImGuiKey_UpArrow, compat::Key::UpArrow},     {ImGuiKey_LeftArrow, compat::Key::LeftArrow},
        {ImGuiKey_RightArrow, compat::Key::RightArrow}, {ImGuiKey_Backspace, compat::Key::Backspace},
    };
    for (const auto& [key, number] : named) {
        io.KeyMap[key] = static_cast<int>(number);
    }
    io.KeyMap[ImGuiKey_Space] = 32;
    io.KeyMap[ImGuiKey_Tab] = 258;
#endif
    int firstPressed = 0;
    int secondPressed = 0;
    bool withField = false;
    char text[32] = "";
    const auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("##keys");
        firstPressed += ImGui::Button("First") ? 1 : 0;
        secondPressed += ImGui::Button("Second") ? 1 : 0;
        if (withField) {
            ImGui::InputText("##field", text, sizeof text);
        }
        ImGui::End();
    };
    const auto frame = [&] {
#if IMGUI_VERSION_NUM < 18700
        // The window backend clears the navigation inputs before each frame.
        std::fill(std::begin(io.NavInputs), std::end(io.NavInputs), 0.0f);
#endif
        compat::FeedEnterAsActivate();
        ui.Frame(draw);
    };
    const auto tap = [&](compat::Key key) {
        compat::SetKeyDown(key, true);
        frame();
        compat::SetKeyDown(key, false);
        frame();
    };
    frame();
    frame();
    // The keyboard moves the focus down to the second button.
    tap(compat::Key::DownArrow);
    tap(compat::Key::DownArrow);
    ASSERT_EQ(firstPressed + secondPressed, 0);
    for (const compat::Key enter : {compat::Key::Enter, compat::Key::KeypadEnter}) {
        SCOPED_TRACE(static_cast<int>(enter));
        const int before = secondPressed;
        tap(enter);
        EXPECT_EQ(secondPressed, before + 1);
        EXPECT_EQ(firstPressed, 0);
    }
    // Held, it presses once.
    compat::SetKeyDown(compat::Key::Enter, true);
    for (int held = 0; held < 5; ++held) {
        frame();
    }
    compat::SetKeyDown(compat::Key::Enter, false);
    frame();
    EXPECT_EQ(secondPressed, 3);

    // Typing in the field: Enter is the field's, and no button is pressed.
    withField = true;
    frame();
    frame();
    const auto second = ui.FindText("Second");
    ASSERT_TRUE(second.has_value());
    ui.Click(ImVec2(second->min.x + 20.0f, second->max.y + 16.0f), draw);
    ASSERT_TRUE(io.WantTextInput);
    tap(compat::Key::Enter);
    EXPECT_EQ(secondPressed, 3);
    EXPECT_EQ(firstPressed, 0);
}

TEST(WorkInFlightTest, OnlyWorkThatMayChangeTheResultsKeepsTheLoopAwake)
{
    HeadlessUi ui;
    AppState app;
    ToolTabs tools;
    EXPECT_FALSE(WorkInFlight(app, tools));
    app.session.SimulateScanning(true);
    EXPECT_TRUE(WorkInFlight(app, tools));
    app.session.SimulateScanning(false);
    tools.ram.trimming = true;
    EXPECT_TRUE(WorkInFlight(app, tools));
    tools.ram.trimming = false;
    // A space query on its way: its answer must be taken in by a frame.
    app.storageQuery = PendingCall<std::optional<VolumeSpace>>([] { return std::optional<VolumeSpace>(); });
    EXPECT_TRUE(WorkInFlight(app, tools));
    app.storageQuery.WaitUntil(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    app.storageQuery.Take();
    EXPECT_FALSE(WorkInFlight(app, tools));
}

} // namespace
