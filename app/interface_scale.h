#pragma once
// How big the interface is drawn. Every size in the views is in logical
// units; the interface scale (the monitor's content scale times the user's
// zoom) turns them into pixels. ImGui lays out in logical units, the
// renderer draws at the real pixels, and the font is rasterised at the
// pixel size so text stays sharp.

#include <cstdint>
#include <utility>

#include <imgui.h>

#include "scan/accumulate.h"
#include "ui/fonts.h"

inline constexpr float kMinZoom = 0.5f;
inline constexpr float kMaxZoom = 3.0f;
// The size the built-in font is designed for, in logical units.
inline constexpr float kBaseFontSize = 13.0f;
// Smaller than this (logical units) the tabs cannot lay out their panels.
inline constexpr float kMinWindowWidth = 800.0f;
inline constexpr float kMinWindowHeight = 600.0f;

// The zoom one step up or down from `zoom` (Ctrl+= and Ctrl+-), held
// between kMinZoom and kMaxZoom; a value between steps goes to the next.
float ZoomIn(float zoom);
float ZoomOut(float zoom);
// A zoom read from the settings: a number within the limits, else 1.
float SaneZoom(float zoom);

// The zoom after this frame's keys: Ctrl+= (or Ctrl++, keypad +) one step
// in, Ctrl+- (keypad -) one step out, Ctrl+0 (keypad 0) back to 1. Call
// inside a frame; the new zoom takes effect from the next.
float ZoomAfterKeys(float zoom);

// The content scale and zoom together, never zero or negative.
float InterfaceScale(float contentScale, float zoom);

// Turns what the window backend put in `io` (the window size, the mouse in
// window coordinates, the framebuffer's pixels per window unit) into
// logical units at `scale`: the display shrinks by the scale, the
// framebuffer scale grows by it. Call after the backend's NewFrame, before
// ImGui::NewFrame.
void ApplyInterfaceScale(ImGuiIO& io, float scale);

// The interface font, rasterised at the pixel scale, with the glyphs of
// every character the scanned names use. The one place that changes the
// font atlas.
class InterfaceFont {
public:
    explicit InterfaceFont(FontLocator locator = SystemFontLocator()) : keeper_(std::move(locator)) {}

    // Before NewFrame. Builds the atlas at `pixelScale` (at once the first
    // time, later off this thread) and takes the names of results not seen
    // before; true when the atlas changed and the renderer's font texture
    // must be made again. Whatever atlas is in place, text is drawn at the
    // base size in logical units.
    bool Update(float pixelScale, const ScanResults* results = nullptr, std::uint64_t resultsGeneration = 0);
    // The renderer's largest texture side.
    void LimitAtlasSize(int side) { keeper_.LimitAtlasSize(side); }
    // A new atlas is being made: the loop looks again soon to put it in.
    bool Building() const { return keeper_.Building(); }
    FontKeeper& Keeper() { return keeper_; }

private:
    FontKeeper keeper_;
};
