#pragma once
// A whole interface frame with no window and no GPU, for the view
// benchmarks: an ImGui context of the window's size with its theme, and the
// main window drawn into it.

#include <imgui.h>

#include "app/main_window.h"
#include "ui/theme.h"
#include "views/app_state.h"

inline constexpr float kWidth = 1200.0f;
inline constexpr float kHeight = 800.0f;

class HeadlessContext {
public:
    HeadlessContext()
    {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(kWidth, kHeight);
        io.DeltaTime = 1.0f / 60.0f;
        // As the OpenGL 3 renderer declares on any context of 3.2 or later:
        // a window's draw list may then pass 65,536 vertices.
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        ImGui::StyleColorsDark();
        ApplyTheme();
    }
    ~HeadlessContext() { ImGui::DestroyContext(context_); }
    HeadlessContext(const HeadlessContext&) = delete;
    HeadlessContext& operator=(const HeadlessContext&) = delete;

    void Frame(AppState& app)
    {
        ImGui::NewFrame();
        DrawMainWindowFrame(app, tools, kWidth, kHeight);
        ImGui::Render();
    }

private:
    ImGuiContext* context_ = nullptr;
    ToolTabs tools;
};
