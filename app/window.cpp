#include "app/window.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/main_window.h"
#include "app/window_icon.h"
#include "ui/fonts.h"
#include "ui/texture.h"
#include "ui/theme.h"
#include "platform/history_location.h"
#include "platform/pending_call.h"
#include "platform/shell.h"
#include "platform/system_drive.h"
#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "scan/model.h"
#include "views/app_state.h"
#include "views/scan_target.h"
#include "views/window_settings.h"

namespace {

// GLFW says why a call failed only through its error callback, and only on
// the thread that made the call: all of them are made on the main thread.
// Until the window is up the first reason is kept for the one line that
// tells why the program cannot start; later ones are printed as they come.
bool windowReady = false;
std::string startupError;

void OnGlfwError(int code, const char* description)
{
    const std::string text = description != nullptr ? description : "error " + std::to_string(code);
    if (windowReady) {
        std::fprintf(stderr, "quillox: %s\n", text.c_str());
    } else if (startupError.empty()) {
        startupError = text;
    }
}

// How long a closed window waits for work still in flight (the scan worker,
// calls to volumes) before the process leaves it behind.
constexpr auto kExitPatience = std::chrono::milliseconds(800);
// And how long, after that, for the history to finish saving a scan that
// did end: while a scan is stuck, only a moment, so the program still ends
// within a second; otherwise long enough for a large scan's save, which
// touches no volume that failed to answer unless the history lies on one.
constexpr auto kHistoryPatienceWhileStuck = std::chrono::milliseconds(150);
constexpr auto kHistoryPatience = std::chrono::seconds(20);

// Something is stuck in a call to a file system that does not answer (a
// mount whose server stopped), and a thread there can be neither woken nor
// joined, so AppState cannot be taken apart: its destruction would wait on
// that thread for ever (nor can the tool tabs, whose workers the Cleanup and
// Ram tabs start). The process ends without it. Nothing of a stuck scan
// is kept (it never published, so it was never handed to the history); a
// scan that did end is given a moment to finish saving.
[[noreturn]] void LeaveStuckWorkBehind(AppState& app, std::chrono::steady_clock::time_point deadline)
{
    HistoryKeeper* keeper = app.historyKeeper.get();
    if (keeper != nullptr) {
        PendingCall<bool> saved([keeper] {
            keeper->WaitUntilIdle();
            return true;
        });
        saved.WaitUntil(deadline);
    }
    std::fflush(nullptr);
    std::_Exit(0);
}

// Textures for pictures the views draw (the folder map's cushions), in the
// window's OpenGL context; the renderer takes a texture's name as its id.
ImTextureID UploadTexture(ImTextureID previous, const std::uint32_t* pixels, int width, int height)
{
    GLuint texture = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(previous));
    if (texture == 0) {
        glGenTextures(1, &texture);
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    // Drawn pixel for pixel: no filtering to blur the tiles' edges.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // IM_COL32 puts red in the lowest byte: RGBA bytes in memory order.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(texture));
}

void ReleaseTexture(ImTextureID texture)
{
    const GLuint name = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
    glDeleteTextures(1, &name);
}

void ReportStartupFailure(const char* what)
{
    std::string message = std::string("quillox: ") + what;
    if (!startupError.empty()) {
        message += ": " + startupError;
    }
    ShowStartupFailure(message);
}

} // namespace

bool InitWindow(GLFWwindow*& window)
{
    windowReady = false;
    startupError.clear();
    glfwSetErrorCallback(OnGlfwError);
    if (!glfwInit()) {
        ReportStartupFailure("cannot start the window system");
        return false;
    }
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    window = glfwCreateWindow(1200, 800, "Quillox", nullptr, nullptr);
    if (window == nullptr) {
        ReportStartupFailure("cannot create the window with an OpenGL 3.0 context");
        glfwTerminate();
        return false;
    }
    windowReady = true;
    SetWindowIcon(window);
    glfwMakeContextCurrent(window);
    glfwSwapInterval(1);

    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    // Arrows, Enter and Escape move through the tree, the lists and buttons.
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsDark();
    ApplyTheme();
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    ImGui_ImplOpenGL3_Init("#version 130");
    SetTextureHook({UploadTexture, ReleaseTexture});
    // A file manager that could not be opened is shown without waiting for input.
    SetFileManagerOutcomeListener([] { glfwPostEmptyEvent(); });
    return true;
}

void ShutdownWindow(GLFWwindow* window)
{
    // Textures still held go with the context; nothing may call into it
    // after this.
    SetTextureHook({});
    SetFileManagerOutcomeListener({});
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

void DrawMainWindow(AppState& app, ToolTabs& tools, GLFWwindow* window)
{
    RefreshStorageStatus(app, ChosenStoragePath(app));
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    DrawMainWindowFrame(app, tools, static_cast<float>(width), static_cast<float>(height));
}

void RunFrameLoop(AppState& app, ToolTabs& tools, GLFWwindow* window)
{
    // Gone before the interface is shut down: it hands the context its own
    // atlas back.
    FontKeeper fonts;
    GLint largestTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largestTexture);
    fonts.LimitAtlasSize(largestTexture);
    while (!glfwWindowShouldClose(window)) {
        // Never blocks for events: the swap interval alone paces the redraw,
        // so scan progress keeps moving without input.
        glfwPollEvents();
        if (fonts.Update(1.0f, app.session.Results(), app.session.Generation())) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        DrawMainWindow(app, tools, window);
        ImGui::Render();
        int framebufferWidth = 0;
        int framebufferHeight = 0;
        glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
        glViewport(0, 0, framebufferWidth, framebufferHeight);
        glClearColor(0.09f, 0.09f, 0.11f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
    }
}

int RunQuillox(const std::vector<std::string>& arguments)
{
    if (arguments.size() > 1) {
        ShowStartupFailure("usage: quillox [FOLDER]");
        return 2;
    }
    GLFWwindow* window = nullptr;
    if (!InitWindow(window)) {
        return -1;
    }
    {
        // Outlives the window: destroying it joins a running scan worker,
        // which never touches the window or the interface library.
        AppState app;
        app.session.KeepHistoryIn(DefaultHistoryFile());
        const std::string settingsFile = DefaultSettingsFile();
        WindowSettings settings = WindowSettings::Read(settingsFile);
        app.sizeBasis = KeptSizeBasis(settings).value_or(app.sizeBasis);
        const SizeBasis startingBasis = app.sizeBasis;
        if (!arguments.empty()) {
            // Chosen and scanning from the first frame; a path that cannot
            // be scanned shows why under the folder field instead.
            ChooseAndScan(app, arguments.front());
        }
        // After AppState, so it goes first: its workers are stopped and
        // joined while everything else still stands.
        ToolTabs tools;
        RunFrameLoop(app, tools, window);
        const auto closedAt = std::chrono::steady_clock::now();
        // The window goes at once, and a running scan or emptying winds
        // down while the interface is taken apart; the destruction below
        // only joins them.
        glfwHideWindow(window);
        app.session.RequestStop();
        // Written only when a choice changed: a run that changed nothing
        // leaves the file as it found it.
        if (app.sizeBasis != startingBasis) {
            KeepSizeBasis(settings, app.sizeBasis);
            if (const std::string failure = settings.Write(settingsFile); !failure.empty()) {
                std::fprintf(stderr, "quillox: the settings were not saved: %s\n", failure.c_str());
            }
        }
        CancelCleanupWork(tools.cleanup);
        ShutdownWindow(window);
        const bool scanEnded = app.session.StopWithin(closedAt + kExitPatience);
        const bool callsEnded = WaitForPendingCalls(closedAt + kExitPatience);
        // A cancelled walk stops between two entries and a trim between two
        // processes; one still running now is inside a call that does not
        // return.
        const bool toolsEnded = WaitForCleanupWork(tools.cleanup, closedAt + kExitPatience) &&
                                WaitForRamTrim(tools.ram, closedAt + kExitPatience);
        if (!scanEnded) {
            LeaveStuckWorkBehind(app, closedAt + kExitPatience + kHistoryPatienceWhileStuck);
        }
        if (!callsEnded || !toolsEnded) {
            // Only a volume's answer or a tool's walk is missing: the scan that
            // ended is saved.
            LeaveStuckWorkBehind(app, closedAt + kExitPatience + kHistoryPatience);
        }
    }
    return 0;
}
