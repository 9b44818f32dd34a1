/*
 * Checks how large the interface is drawn, from the zoom a user picks to the pixels that result. A
 * zoom moves along a fixed row of steps, by key or by call, and is multiplied with the monitor's
 * scale into one interface scale. That scale turns window sizes and mouse positions into logical
 * units, and the font is rasterised at it but laid out at the base size. The zoom arithmetic is
 * tested with plain calls, while keys and fonts need a HeadlessUi to run frames. The font test
 * depends on its order, since InterfaceFont remembers the scale it last built.
 */
#include <cfloat>

#include <gtest/gtest.h>

#include "app/interface_scale.h"
#include "tests/support/headless_ui.h"

namespace {

TEST(ZoomTest, StepsStayWithinTheLimitsAndOddValuesGoToTheNextStep)
{
    struct Case {
        float from, in, out;
    };
    // At either limit a step returns the same value. Between steps the nearest one in the asked
    // direction is taken: 1.3 goes up to 1.5 and down to 1.25. But 1.2499 counts as 1.25, so it
    // goes up to 1.5, not to 1.25.
    const Case cases[] = {
        {1.0f, 1.1f, 0.9f},   {0.5f, 0.67f, 0.5f}, {3.0f, 3.0f, 2.5f},
        {1.3f, 1.5f, 1.25f},  {1.5f, 1.75f, 1.25f},
        // Read back from text with its last digits changed.
        {1.2499f, 1.5f, 1.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        EXPECT_FLOAT_EQ(ZoomIn(c.from), c.in);
        EXPECT_FLOAT_EQ(ZoomOut(c.from), c.out);
    }
    float zoom = 1.0f;
    for (int step = 0; step < 50; ++step) {
        zoom = ZoomIn(zoom);
    }
    EXPECT_FLOAT_EQ(zoom, kMaxZoom);
    for (int step = 0; step < 50; ++step) {
        zoom = ZoomOut(zoom);
    }
    EXPECT_FLOAT_EQ(zoom, kMinZoom);
}

TEST(ZoomTest, AZoomFromTheSettingsOutsideTheLimitsIsOne)
{
    EXPECT_FLOAT_EQ(SaneZoom(1.75f), 1.75f);
    // NaN compares false with everything, so a check that only rejects values below or above the
    // limits would let it through.
    for (const float wrong : {0.0f, -1.0f, 0.1f, 40.0f, FLT_MAX, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
        EXPECT_FLOAT_EQ(SaneZoom(wrong), 1.0f) << wrong;
    }
    EXPECT_FLOAT_EQ(InterfaceScale(2.0f, 1.5f), 3.0f);
    // A monitor scale of zero or NaN counts as 1, which leaves the zoom alone to decide.
    EXPECT_FLOAT_EQ(InterfaceScale(0.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(InterfaceScale(std::numeric_limits<float>::quiet_NaN(), 2.0f), 2.0f);
}

TEST(ZoomTest, CtrlWithPlusMinusAndZeroZoomsAndOtherKeysDoNot)
{
    HeadlessUi ui;
    struct Case {
        compat::Key key;
        bool ctrl;
        float expected;
    };
    const Case cases[] = {
        {compat::Key::Equal, true, 1.5f},          {compat::Key::KeypadAdd, true, 1.5f},
        {compat::Key::Minus, true, 1.1f},          {compat::Key::KeypadSubtract, true, 1.1f},
        {compat::Key::Digit0, true, 1.0f},         {compat::Key::Keypad0, true, 1.0f},
        {compat::Key::Equal, false, 1.25f},        {compat::Key::Digit1, true, 1.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        // Starting at 1.25 gives each outcome its own value: 1.5 in, 1.1 out, 1.0 reset and 1.25
        // untouched. A press acted on twice would show as well, as 1.75.
        float zoom = 1.25f;
        ui.PressKey(c.key, c.ctrl, [&] {
            zoom = ZoomAfterKeys(zoom);
        });
        EXPECT_FLOAT_EQ(zoom, c.expected);
    }
}

TEST(InterfaceScaleTest, TheDisplayShrinksToLogicalUnitsAndTheFramebufferGrows)
{
    struct Case {
        const char* what;
        ImVec2 window, framebufferScale, mouse;
        float scale;
        ImVec2 display, logicalMouse;
    };
    // Logical size is window size times framebuffer scale, divided by the interface scale: 2400 *
    // 1 / 2 = 1200 in the second case, 1200 * 2 / 2 = 1200 in the last. The mouse follows the same
    // rule.
    const Case cases[] = {
        {"scale 1 changes nothing", {1200, 800}, {1, 1}, {100, 50}, 1.0f, {1200, 800}, {100, 50}},
        {"a 2x monitor, window units are pixels", {2400, 1600}, {1, 1}, {200, 100}, 2.0f, {1200, 800}, {100, 50}},
        {"a zoom of 1.5 on a 1x monitor", {1200, 900}, {1, 1}, {300, 150}, 1.5f, {800, 600}, {200, 100}},
        {"window units in points, 2 pixels each", {1200, 800}, {2, 2}, {100, 50}, 2.0f, {1200, 800}, {100, 50}},
    };
    HeadlessUi ui;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImGuiIO io;
        io.DisplaySize = c.window;
        io.DisplayFramebufferScale = c.framebufferScale;
        io.MousePos = c.mouse;
        ApplyInterfaceScale(io, c.scale);
        EXPECT_FLOAT_EQ(io.DisplaySize.x, c.display.x);
        EXPECT_FLOAT_EQ(io.DisplaySize.y, c.display.y);
        EXPECT_FLOAT_EQ(io.MousePos.x, c.logicalMouse.x);
        EXPECT_FLOAT_EQ(io.MousePos.y, c.logicalMouse.y);
        // The renderer draws logical units at this many pixels each, so the
        // whole framebuffer is covered.
        EXPECT_FLOAT_EQ(io.DisplaySize.x * io.DisplayFramebufferScale.x, c.window.x * c.framebufferScale.x);
    }
    // A mouse outside the window stays outside.
    ImGuiIO io;
    io.DisplaySize = ImVec2(2400, 1600);
    // Dear ImGui's mark for having no mouse position. It must pass through undivided, hence the
    // exact comparison below.
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    ApplyInterfaceScale(io, 2.0f);
    EXPECT_EQ(io.MousePos.x, -FLT_MAX);
}

TEST(InterfaceFontTest, RasterisedAtThePixelScaleAndDrawnAtTheBaseSize)
{
    HeadlessUi ui;
    InterfaceFont font;
    ASSERT_TRUE(font.Update(2.0f));
    EXPECT_FALSE(font.Update(2.0f));  // the same scale builds nothing
    const ImGuiIO& io = ImGui::GetIO();
    ASSERT_EQ(io.Fonts->Fonts.Size, 1);
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize, 26.0f);
    const auto draw = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(200, 100));
        ImGui::Begin("##probe");
        ImGui::TextUnformatted("Scan");
        ImGui::End();
    };
    ui.Frame(draw);
    ui.Frame(draw);
    // Laid out at 13 logical units: twice that many pixels once drawn.
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), kBaseFontSize);
    const auto drawn = ui.FindText("Scan");
    ASSERT_TRUE(drawn.has_value());
    EXPECT_NEAR(drawn->max.y - drawn->min.y, kBaseFontSize, 0.01f);

    // Another scale is built off the interface thread; meanwhile, and
    // after, the text keeps its size.
    font.Update(1.25f);
    // Holds whichever font is in place at this moment, because size and global scale change
    // together: 26 * 0.5 is 13.
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize * io.FontGlobalScale, kBaseFontSize);
    // Without this wait the next Update could come before the build is done and have nothing new
    // to report.
    font.Keeper().WaitForBuilder();
    ASSERT_TRUE(font.Update(1.25f));
    // 13 * 1.25 is 16.25; the tolerance leaves room for a size rounded to whole pixels. The
    // product below must still be exactly the base size, so the global scale has to come from the
    // size really built.
    EXPECT_NEAR(io.Fonts->Fonts[0]->FontSize, kBaseFontSize * 1.25f, 0.5f);
    EXPECT_FLOAT_EQ(io.Fonts->Fonts[0]->FontSize * io.FontGlobalScale, kBaseFontSize);
}

} // namespace
