#pragma once
// Headless interface frames for view tests: an ImGui context with no window
// and no GPU, frames run on demand, and the text each frame drew read back
// from its vertex data.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/imgui_compat.h"

// One run of glyphs drawn on one baseline at one scale, with blanks put back
// where the gap between glyphs shows them (the built-in font is monospaced).
struct DrawnLine {
    std::string text;
    std::vector<float> charLeft;  // screen x of each character of `text`
    float top = 0.0f;             // screen y of the line
    float height = 0.0f;          // the font size it was drawn at
    std::vector<ImU32> charColor; // vertex colour of each glyph (0 for a blank)
};

struct TextHit {
    ImVec2 min;
    ImVec2 max;
    ImU32 color = 0;  // of the first glyph
    ImVec2 Center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
};

// Where `length` characters starting at `at` of `line` were drawn.
TextHit HitIn(const DrawnLine& line, std::size_t at, std::size_t length);

class HeadlessUi {
public:
    explicit HeadlessUi(ImVec2 displaySize = ImVec2(1200.0f, 800.0f), bool applyTheme = true);
    ~HeadlessUi();
    HeadlessUi(const HeadlessUi&) = delete;
    HeadlessUi& operator=(const HeadlessUi&) = delete;

    // One whole frame: NewFrame, `draw`, Render, then the text read back.
    void Frame(const std::function<void()>& draw);

    // A press on `point` in one frame and the release in the next, after a
    // frame that lets the point be hovered first.
    void Click(ImVec2 point, const std::function<void()>& draw);
    void DoubleClick(ImVec2 point, const std::function<void()>& draw);
    void RightClick(ImVec2 point, const std::function<void()>& draw);
    void MoveMouse(ImVec2 point);
    // The key pressed in one frame (with Ctrl held when asked) and released
    // in the next.
    void PressKey(compat::Key key, bool ctrl, const std::function<void()>& draw);
    // Text typed into the focused field, in one frame.
    void Type(const char* text, const std::function<void()>& draw);

    const std::vector<DrawnLine>& Lines() const { return lines_; }
    std::string AllText() const;  // every line, joined with line feeds
    bool HasText(std::string_view needle) const;
    // Whether a line reads `text` and nothing more ("Scan /" starts every
    // other root's button too).
    bool HasLine(std::string_view text) const;
    // The first place the text was drawn, searching lines top to bottom.
    std::optional<TextHit> FindText(std::string_view needle) const;
    // The filled rectangles of the last frame (vertex runs of one colour that
    // are not glyphs), for checking colours of bars and buttons.
    const ImDrawData* DrawData() const { return ImGui::GetDrawData(); }

private:
    void ReadBackText();

    ImGuiContext* context_ = nullptr;
    std::vector<DrawnLine> lines_;
};
