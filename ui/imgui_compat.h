#pragma once
// The few places where the Dear ImGui we build against differs from the
// release the interface was drawn for. Everything else calls ImGui directly.

#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#if IMGUI_VERSION_NUM < 19000
// Newer releases take child flags; ours takes a border bool.
using ImGuiChildFlags = int;
inline constexpr ImGuiChildFlags ImGuiChildFlags_None = 0;
inline constexpr ImGuiChildFlags ImGuiChildFlags_Borders = 1 << 0;
#endif

namespace compat {

inline bool BeginChild(const char* id, const ImVec2& size, ImGuiChildFlags childFlags,
                       ImGuiWindowFlags windowFlags)
{
#if IMGUI_VERSION_NUM < 19000
    return ImGui::BeginChild(id, size, (childFlags & ImGuiChildFlags_Borders) != 0, windowFlags);
#else
    return ImGui::BeginChild(id, size, childFlags, windowFlags);
#endif
}

// A negative fraction asks for a bar with no known end: a block that sweeps
// through the frame, its phase taken from the fraction. Older releases only
// clamp such a fraction to an empty bar, so the sweep is drawn here.
inline void ProgressBar(float fraction, const ImVec2& size, const char* overlay)
{
    if (fraction >= 0.0f) {
        ImGui::ProgressBar(fraction, size, overlay);
        return;
    }
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) {
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 pos = window->DC.CursorPos;
    const ImVec2 itemSize = ImGui::CalcItemSize(size, ImGui::CalcItemWidth(),
                                                ImGui::GetFontSize() + style.FramePadding.y * 2.0f);
    const ImRect frame(pos, ImVec2(pos.x + itemSize.x, pos.y + itemSize.y));
    ImGui::ItemSize(itemSize, style.FramePadding.y);
    if (!ImGui::ItemAdd(frame, 0)) {
        return;
    }
    ImGui::RenderFrame(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg), true, style.FrameRounding);

    constexpr float kBlockShare = 0.2f;
    const float phase = std::fmod(-fraction, 1.0f);  // 0 to 1, rising with time
    const float inner = frame.GetWidth() - style.FrameBorderSize * 2.0f;
    const float travel = inner * (1.0f + kBlockShare);
    const float blockRight = frame.Min.x + style.FrameBorderSize + phase * travel;
    const float left = ImMax(frame.Min.x + style.FrameBorderSize, blockRight - inner * kBlockShare);
    const float right = ImMin(frame.Max.x - style.FrameBorderSize, blockRight);
    if (right > left) {
        window->DrawList->AddRectFilled(ImVec2(left, frame.Min.y + style.FrameBorderSize),
                                        ImVec2(right, frame.Max.y - style.FrameBorderSize),
                                        ImGui::GetColorU32(ImGuiCol_PlotHistogram), style.FrameRounding);
    }
    if (overlay != nullptr && overlay[0] != '\0') {
        ImGui::RenderTextClipped(frame.Min, frame.Max, overlay, nullptr, nullptr, ImVec2(0.5f, 0.5f), &frame);
    }
}

// Keys of the shortcuts. Releases before 1.87 name only the keys that
// navigation and text editing need and read the rest by the number the
// window backend reports: GLFW's key numbers, which these are.
enum class Key : int {
    Minus = 45,
    Digit0 = 48,
    Digit1 = 49,
    Digit2 = 50,
    Digit3 = 51,
    Digit4 = 52,
    Digit5 = 53,
    Equal = 61,
    Escape = 256,
    Enter = 257,
    Backspace = 259,
    RightArrow = 262,
    LeftArrow = 263,
    DownArrow = 264,
    UpArrow = 265,
    F5 = 294,
    Keypad0 = 320,
    KeypadSubtract = 333,
    KeypadAdd = 334,
    KeypadEnter = 335,
};

#if IMGUI_VERSION_NUM < 18700
// `repeat`: a key held down counts again at the typing repeat rate.
inline bool IsKeyPressed(Key key, bool repeat = false)
{
    return ImGui::IsKeyPressed(static_cast<int>(key), repeat);
}

// Feeds a key as the backend would (for driving frames without a window).
inline void SetKeyDown(Key key, bool down)
{
    ImGui::GetIO().KeysDown[static_cast<int>(key)] = down;
}

inline void SetCtrlDown(bool down)
{
    ImGui::GetIO().KeyCtrl = down;
}

// Enter (and keypad Enter) presses the focused button, as Space does:
// releases before 1.87 give Enter only to text fields. Call each frame
// after the window backend's NewFrame, before ImGui::NewFrame; while a
// text field has the keyboard, Enter stays its own.
inline void FeedEnterAsActivate()
{
    ImGuiIO& io = ImGui::GetIO();
    const bool enterDown = io.KeysDown[static_cast<int>(Key::Enter)] || io.KeysDown[static_cast<int>(Key::KeypadEnter)];
    // The backend clears the navigation inputs each frame; cleared here too,
    // so a frame driven without it does not keep the press.
    io.NavInputs[ImGuiNavInput_Activate] = enterDown && !io.WantTextInput ? 1.0f : 0.0f;
}
#else
inline ImGuiKey NamedKey(Key key)
{
    switch (key) {
    case Key::Minus: return ImGuiKey_Minus;
    case Key::Digit0: return ImGuiKey_0;
    case Key::Equal: return ImGuiKey_Equal;
    case Key::Keypad0: return ImGuiKey_Keypad0;
    case Key::KeypadSubtract: return ImGuiKey_KeypadSubtract;
    case Key::KeypadAdd: return ImGuiKey_KeypadAdd;
    case Key::Digit1: return ImGuiKey_1;
    case Key::Digit2: return ImGuiKey_2;
    case Key::Digit3: return ImGuiKey_3;
    case Key::Digit4: return ImGuiKey_4;
    case Key::Digit5: return ImGuiKey_5;
    case Key::Escape: return ImGuiKey_Escape;
    case Key::Enter: return ImGuiKey_Enter;
    case Key::Backspace: return ImGuiKey_Backspace;
    case Key::RightArrow: return ImGuiKey_RightArrow;
    case Key::LeftArrow: return ImGuiKey_LeftArrow;
    case Key::DownArrow: return ImGuiKey_DownArrow;
    case Key::UpArrow: return ImGuiKey_UpArrow;
    case Key::F5: return ImGuiKey_F5;
    case Key::KeypadEnter: return ImGuiKey_KeypadEnter;
    }
    return ImGuiKey_None;
}

inline bool IsKeyPressed(Key key, bool repeat = false)
{
    return ImGui::IsKeyPressed(NamedKey(key), repeat);
}

inline void SetKeyDown(Key key, bool down)
{
    ImGui::GetIO().AddKeyEvent(NamedKey(key), down);
}

inline void SetCtrlDown(bool down)
{
#if IMGUI_VERSION_NUM < 18900
    ImGui::GetIO().AddKeyEvent(ImGuiKey_ModCtrl, down);
#else
    ImGui::GetIO().AddKeyEvent(ImGuiMod_Ctrl, down);
#endif
}

// Newer releases press the focused button on Enter themselves.
inline void FeedEnterAsActivate() {}
#endif

#if IMGUI_VERSION_NUM < 18970
// A selectable that lets an item drawn over it (an arrow) take the mouse.
inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowItemOverlap;
#else
inline constexpr ImGuiSelectableFlags kSelectableAllowOverlap = ImGuiSelectableFlags_AllowOverlap;
#endif

// Makes the clipper draw item `index` whether or not it is in view, so
// the list can scroll to it.
inline void IncludeClippedItem(ImGuiListClipper& clipper, int index)
{
#if IMGUI_VERSION_NUM < 18991
    clipper.ForceDisplayRangeByIndices(index, index + 1);
#else
    clipper.IncludeItemByIndex(index);
#endif
}

// For a list that moves its own selection with the arrow keys: the items
// submitted until EndOwnArrowKeys are left out of keyboard navigation, and
// the current window is not scrolled by it, so the keys do one thing only.
inline void BeginOwnArrowKeys()
{
    ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
#if IMGUI_VERSION_NUM < 18900
    ImGui::GetCurrentWindow()->DC.NavHasScroll = false;
#else
    ImGui::GetCurrentWindow()->DC.NavWindowHasScrollY = false;
#endif
}

inline void EndOwnArrowKeys()
{
    ImGui::PopItemFlag();
}

} // namespace compat
