#include "app/interface_scale.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>

#include "ui/imgui_compat.h"

namespace {

// Steps a user can tell apart, finer near 1 where most screens sit.
constexpr std::array<float, 13> kZoomSteps = {0.5f, 0.67f, 0.75f, 0.8f, 0.9f, 1.0f, 1.1f,
                                               1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f};
// A zoom read back from text may differ from its step in the last digits.
constexpr float kStepTolerance = 0.005f;

} // namespace

float ZoomIn(float zoom)
{
    for (const float step : kZoomSteps) {
        if (step > zoom + kStepTolerance) {
            return step;
        }
    }
    return kZoomSteps.back();
}

float ZoomOut(float zoom)
{
    for (auto step = kZoomSteps.rbegin(); step != kZoomSteps.rend(); ++step) {
        if (*step < zoom - kStepTolerance) {
            return *step;
        }
    }
    return kZoomSteps.front();
}

float SaneZoom(float zoom)
{
    if (!std::isfinite(zoom) || zoom < kMinZoom - kStepTolerance || zoom > kMaxZoom + kStepTolerance) {
        return 1.0f;
    }
    return std::clamp(zoom, kMinZoom, kMaxZoom);
}

float ZoomAfterKeys(float zoom)
{
    if (!ImGui::GetIO().KeyCtrl) {
        return zoom;
    }
    const auto pressed = [](compat::Key key) { return compat::IsKeyPressed(key, true); };
    if (pressed(compat::Key::Equal) || pressed(compat::Key::KeypadAdd)) {
        return ZoomIn(zoom);
    }
    if (pressed(compat::Key::Minus) || pressed(compat::Key::KeypadSubtract)) {
        return ZoomOut(zoom);
    }
    if (pressed(compat::Key::Digit0) || pressed(compat::Key::Keypad0)) {
        return 1.0f;
    }
    return zoom;
}

float InterfaceScale(float contentScale, float zoom)
{
    const float content = std::isfinite(contentScale) && contentScale > 0.0f ? contentScale : 1.0f;
    return content * SaneZoom(zoom);
}

void ApplyInterfaceScale(ImGuiIO& io, float scale)
{
    // Window units are pixels on Windows and X11, but points on systems
    // that scale for the program; the framebuffer scale says which.
    const float pixelsPerUnitX = io.DisplayFramebufferScale.x > 0.0f ? io.DisplayFramebufferScale.x : 1.0f;
    const float pixelsPerUnitY = io.DisplayFramebufferScale.y > 0.0f ? io.DisplayFramebufferScale.y : 1.0f;
    io.DisplaySize = ImVec2(io.DisplaySize.x * pixelsPerUnitX / scale, io.DisplaySize.y * pixelsPerUnitY / scale);
    io.DisplayFramebufferScale = ImVec2(scale, scale);
    // The backend marks a mouse outside the window as -FLT_MAX: kept so.
    if (io.MousePos.x > -FLT_MAX && io.MousePos.y > -FLT_MAX) {
        io.MousePos = ImVec2(io.MousePos.x * pixelsPerUnitX / scale, io.MousePos.y * pixelsPerUnitY / scale);
    }
}

bool InterfaceFont::Update(float pixelScale, const ScanResults* results, std::uint64_t resultsGeneration)
{
    const bool changed = keeper_.Update(pixelScale, results, resultsGeneration);
    ImGuiIO& io = ImGui::GetIO();
    // Until an atlas for a new scale is ready the one in place is drawn at
    // the base size too, a little soft for a moment rather than too big.
    if (io.Fonts->Fonts.Size > 0 && io.Fonts->Fonts[0]->FontSize > 0.0f) {
        io.FontGlobalScale = kBaseFontSize / io.Fonts->Fonts[0]->FontSize;
    }
    return changed;
}
