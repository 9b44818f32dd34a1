/*
 * Runs ImGui frames without a window and turns the vertices they produce back into lines of text
 * that tests can search. The input methods change the mouse or key state and then run frames,
 * since ImGui sees input only as a difference between one frame and the next. Each frame ends by
 * rebuilding the list of lines from the draw data, so the search methods answer for the latest
 * frame only. Positions found in one frame can be passed on as the point to click in the next.
 */
#include "tests/support/headless_ui.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "ui/theme.h"

namespace {

// One glyph with its own offsets taken out again. `baselineTop` is the top of the line and not of
// the glyph, so tall and short letters of a line share the same value.
struct PlacedGlyph {
    float originX;
    float baselineTop;
    float scale;
    float advance;
    unsigned codepoint;
    ImU32 color;
};

// Exact comparison works here because ImGui copies a glyph's texture coordinates into its vertices
// unchanged.
bool SameUv(const ImVec2& a, float u, float v)
{
    return a.x == u && a.y == v;
}

} // namespace

HeadlessUi::HeadlessUi(ImVec2 displaySize, bool applyTheme)
{
    context_ = ImGui::CreateContext();
    // Creating a context does not make it current when another one already is, so this is needed
    // when two instances exist.
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    // Keeps ImGui from loading or saving window positions, which would carry over from one test
    // run to the next.
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    // Time moves by a fixed step with each frame and not by the clock, so results do not depend on
    // the machine's speed.
    io.DeltaTime = 1.0f / 60.0f;
#if IMGUI_VERSION_NUM < 18700
    // Text fields read Enter through the key map, which the window backend
    // fills with its own key numbers; the compatibility keys are those.
    io.KeyMap[ImGuiKey_Enter] = static_cast<int>(compat::Key::Enter);
    io.KeyMap[ImGuiKey_KeyPadEnter] = static_cast<int>(compat::Key::KeypadEnter);
#endif
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs. The pixels
    // themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::StyleColorsDark();
    if (applyTheme) {
        ApplyTheme();
    }
}

HeadlessUi::~HeadlessUi()
{
    ImGui::DestroyContext(context_);
}

void HeadlessUi::Frame(const std::function<void()>& draw)
{
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
    // Has to follow Render, which completes the draw data.
    ReadBackText();
}

// Runs no frame itself, so the new position takes effect with the next one.
void HeadlessUi::MoveMouse(ImVec2 point)
{
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().MousePos = point;
}

// Takes three frames: hover, press and release. A press and release set without a frame between
// them would go unnoticed.
void HeadlessUi::Click(ImVec2 point, const std::function<void()>& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = point;
    Frame(draw);
    io.MouseDown[0] = true;
    Frame(draw);
    io.MouseDown[0] = false;
    Frame(draw);
}

void HeadlessUi::RightClick(ImVec2 point, const std::function<void()>& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = point;
    Frame(draw);
    io.MouseDown[1] = true;
    Frame(draw);
    io.MouseDown[1] = false;
    Frame(draw);
}

// Runs five frames. The second press comes two frames after the first, about 0.033 s at the fixed
// step, well inside ImGui's default double-click time of 0.30 s.
void HeadlessUi::DoubleClick(ImVec2 point, const std::function<void()>& draw)
{
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = point;
    Frame(draw);
    for (int press = 0; press < 2; ++press) {
        io.MouseDown[0] = true;
        Frame(draw);
        io.MouseDown[0] = false;
        Frame(draw);
    }
}

// Ctrl goes down before the frame that sees the key, so both are held together. The second frame
// lets ImGui see the release, and without it a later press of the same key would not count as new.
void HeadlessUi::PressKey(compat::Key key, bool ctrl, const std::function<void()>& draw)
{
    ImGui::SetCurrentContext(context_);
    compat::SetCtrlDown(ctrl);
    compat::SetKeyDown(key, true);
    Frame(draw);
    compat::SetKeyDown(key, false);
    compat::SetCtrlDown(false);
    Frame(draw);
}

// The characters are queued and used up by the next frame, so the field must already have the
// focus.
void HeadlessUi::Type(const char* text, const std::function<void()>& draw)
{
    ImGui::SetCurrentContext(context_);
    ImGui::GetIO().AddInputCharactersUTF8(text);
    Frame(draw);
}

// Every glyph is a quad whose first vertex carries the glyph's top-left
// texture coordinate and whose third carries its bottom-right, so the glyph,
// its scale and its pen position can be recovered exactly from the vertices.
void HeadlessUi::ReadBackText()
{
    lines_.clear();
    const ImDrawData* data = ImGui::GetDrawData();
    if (data == nullptr) {
        return;
    }
    const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
    // Every visible glyph has its own place in the atlas, so the top-left corner is enough to look
    // it up. Blanks draw no quad and are left out.
    std::map<std::pair<float, float>, const ImFontGlyph*> glyphByUv;
    for (const ImFontGlyph& glyph : font->Glyphs) {
        if (glyph.Visible) {
            glyphByUv[{glyph.U0, glyph.V0}] = &glyph;
        }
    }
    const float spaceAdvance = font->FindGlyph(' ')->AdvanceX;

    std::vector<PlacedGlyph> placed;
    for (int list = 0; list < data->CmdListsCount; ++list) {
        const ImDrawList* drawList = data->CmdLists[list];
        const ImVector<ImDrawVert>& vertices = drawList->VtxBuffer;
        const ImVector<ImDrawIdx>& indices = drawList->IdxBuffer;
        for (const ImDrawCmd& command : drawList->CmdBuffer) {
            if (command.UserCallback != nullptr) {
                continue;
            }
            for (unsigned i = 0; i + 2 < command.ElemCount; i += 3) {
                // Indices count from the command's own vertex offset, so it is added to get a
                // place in the whole buffer.
                const unsigned first = command.VtxOffset + indices[command.IdxOffset + i];
                const unsigned second = command.VtxOffset + indices[command.IdxOffset + i + 1];
                const unsigned third = command.VtxOffset + indices[command.IdxOffset + i + 2];
                // A quad is two triangles, such as 4,5,6 and 4,6,7. Only the first has consecutive
                // numbers, so each glyph is taken once.
                if (second != first + 1 || third != first + 2 || third >= static_cast<unsigned>(vertices.Size)) {
                    continue;
                }
                const ImDrawVert& topLeft = vertices[first];
                const ImDrawVert& bottomRight = vertices[third];
                const auto found = glyphByUv.find({topLeft.uv.x, topLeft.uv.y});
                if (found == glyphByUv.end()) {
                    continue;
                }
                const ImFontGlyph& glyph = *found->second;
                // Checks the other two corners as well, so that a shape that merely shares a
                // glyph's first coordinate is not read as text.
                if (!SameUv(bottomRight.uv, glyph.U1, glyph.V1) || !SameUv(vertices[second].uv, glyph.U1, glyph.V0)) {
                    continue;
                }
                // Glyphs wholly outside their clip rectangle are not seen.
                const ImVec4& clip = command.ClipRect;
                if (bottomRight.pos.x <= clip.x || topLeft.pos.x >= clip.z || bottomRight.pos.y <= clip.y ||
                    topLeft.pos.y >= clip.w) {
                    continue;
                }
                const float glyphHeight = glyph.Y1 - glyph.Y0;
                // At a window font scale other than 1 the recovered scale and
                // line top differ between glyphs in their last bits; snapped
                // to a fine grid, glyphs of one line group together again.
                const float rawScale =
                    glyphHeight > 0.0f ? (bottomRight.pos.y - topLeft.pos.y) / glyphHeight : 1.0f;
                const float scale = std::round(rawScale * 1024.0f) / 1024.0f;
                // Takes the glyph's own offset out: at scale 1, a top at 22 with offset 2 and a
                // top at 25 with offset 5 both give 20.
                const float lineTop = std::round((topLeft.pos.y - glyph.Y0 * scale) * 64.0f) / 64.0f;
                placed.push_back(PlacedGlyph{topLeft.pos.x - glyph.X0 * scale, lineTop, scale,
                                             glyph.AdvanceX * scale, glyph.Codepoint, topLeft.col});
            }
        }
    }

    // Orders by line, then scale, then left to right. Texts from separate widgets at the same
    // height and scale end up in one line, with blanks between them.
    std::sort(placed.begin(), placed.end(), [](const PlacedGlyph& a, const PlacedGlyph& b) {
        return std::tie(a.baselineTop, a.scale, a.originX) < std::tie(b.baselineTop, b.scale, b.originX);
    });
    const float fontSize = font->FontSize;
    for (std::size_t i = 0; i < placed.size();) {
        DrawnLine line;
        line.top = placed[i].baselineTop;
        line.height = fontSize * placed[i].scale;
        float penX = placed[i].originX;
        std::size_t j = i;
        for (; j < placed.size() && placed[j].baselineTop == placed[i].baselineTop && placed[j].scale == placed[i].scale;
             ++j) {
            const PlacedGlyph& glyph = placed[j];
            const float blankWidth = spaceAdvance * glyph.scale;
            // The gap is measured in blanks: with the pen at 107, the next glyph at 121 and blanks
            // 7 wide, it is 14 / 7 = 2. Glyphs that touch or overlap give zero or less, and so
            // none.
            const int blanks = j == i ? 0 : static_cast<int>(std::lround((glyph.originX - penX) / blankWidth));
            for (int blank = 0; blank < blanks; ++blank) {
                line.charLeft.push_back(penX + blank * blankWidth);
                line.charColor.push_back(0);
                line.text.push_back(' ');
            }
            line.charLeft.push_back(glyph.originX);
            line.charColor.push_back(glyph.color);
            // Only the built-in font's Latin-1 range is drawn in the views.
            line.text.push_back(static_cast<char>(glyph.codepoint < 0x80 ? glyph.codepoint : '?'));
            penX = glyph.originX + glyph.advance;
        }
        // This makes `charLeft` one longer than the text, so HitIn can read the right edge of a
        // match that ends the line.
        line.charLeft.push_back(penX);  // the end of the last character
        lines_.push_back(std::move(line));
        i = j;
    }
}

std::string HeadlessUi::AllText() const
{
    std::string all;
    for (const DrawnLine& line : lines_) {
        all += line.text;
        all += '\n';
    }
    return all;
}

bool HeadlessUi::HasText(std::string_view needle) const
{
    return FindText(needle).has_value();
}

// The comparison covers everything drawn at that height and scale, so other text beside the wanted
// one makes it fail.
bool HeadlessUi::HasLine(std::string_view text) const
{
    for (const DrawnLine& line : lines_) {
        if (line.text == text) {
            return true;
        }
    }
    return false;
}

// A match must lie within one line, and an empty needle finds nothing.
std::optional<TextHit> HeadlessUi::FindText(std::string_view needle) const
{
    for (const DrawnLine& line : lines_) {
        const std::size_t at = line.text.find(needle);
        if (at == std::string::npos || needle.empty()) {
            continue;
        }
        return HitIn(line, at, needle.size());
    }
    return std::nullopt;
}

// The range must lie inside the line and hold at least one character. The right edge is the left
// edge of the character after it: for `at` 2 and `length` 4 that is entry 6.
TextHit HitIn(const DrawnLine& line, std::size_t at, std::size_t length)
{
    TextHit hit;
    hit.min = ImVec2(line.charLeft[at], line.top);
    hit.max = ImVec2(line.charLeft[at + length], line.top + line.height);
    hit.color = line.charColor[at];
    return hit;
}
