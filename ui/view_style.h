#pragma once
// The look the views share: grey section headings, darker grey hints, and
// bars whose fill colour is pushed for one progress bar at a time.

#include <imgui.h>

inline const ImVec4 kHeadingColor(0.7f, 0.7f, 0.7f, 1.0f);
inline const ImVec4 kHintColor(0.5f, 0.5f, 0.5f, 1.0f);
// Changes since the previous scan: amber for growth, green for space freed.
inline const ImVec4 kGrewColor(1.0f, 0.7f, 0.2f, 1.0f);
inline const ImVec4 kShrankColor(0.35f, 0.85f, 0.45f, 1.0f);

// The fill colour of progress bars, pushed for a scope and popped on every
// way out of it.
class ScopedBarColor {
public:
    explicit ScopedBarColor(const ImVec4& color) { ImGui::PushStyleColor(ImGuiCol_PlotHistogram, color); }
    ~ScopedBarColor() { ImGui::PopStyleColor(1); }
    ScopedBarColor(const ScopedBarColor&) = delete;
    ScopedBarColor& operator=(const ScopedBarColor&) = delete;
};

// Puts the next item, `nextWidth` wide, on the line of the last one when
// it fits there before the window's right edge, else on the next line: a
// row of buttons wraps in a narrow panel instead of running past it.
inline void SameLineIfItFits(float nextWidth)
{
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + ImGui::GetStyle().ItemSpacing.x + nextWidth <= right) {
        ImGui::SameLine();
    }
}
