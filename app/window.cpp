#include "app/window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include "app/frame_pacing.h"
#include "app/interface_scale.h"
#include "app/main_window.h"
#include "app/window_icon.h"
#include "ui/imgui_compat.h"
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
#include "views/desktop_words.h"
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

// The frame loop's view of the window system, filled by GLFW's callbacks
// (all called on the main thread, from inside the event calls). Each one
// passes its event on to the interface backend's own callback, which was
// installed first.
struct WindowEvents {
    FramePacer pacer;
    KeyTapKeeper keys;
    float contentScale = 1.0f;
    GLFWkeyfun backendKey = nullptr;
    GLFWmousebuttonfun backendMouseButton = nullptr;
    GLFWscrollfun backendScroll = nullptr;
    GLFWcharfun backendChar = nullptr;
    GLFWcursorenterfun backendCursorEnter = nullptr;
    GLFWcursorposfun backendCursorPos = nullptr;
    GLFWwindowfocusfun backendFocus = nullptr;
};
WindowEvents events;

void OnKey(GLFWwindow* window, int key, int scancode, int action, int mods)
{
    events.pacer.EventArrived();
    if (action != GLFW_REPEAT && !events.keys.Pass(key, action == GLFW_PRESS)) {
        return;  // passed on after the next frame
    }
    if (events.backendKey != nullptr) {
        events.backendKey(window, key, scancode, action, mods);
    }
}

void OnMouseButton(GLFWwindow* window, int button, int action, int mods)
{
    events.pacer.EventArrived();
    if (events.backendMouseButton != nullptr) {
        events.backendMouseButton(window, button, action, mods);
    }
}

void OnScroll(GLFWwindow* window, double x, double y)
{
    events.pacer.EventArrived();
    if (events.backendScroll != nullptr) {
        events.backendScroll(window, x, y);
    }
}

void OnChar(GLFWwindow* window, unsigned int codepoint)
{
    events.pacer.EventArrived();
    if (events.backendChar != nullptr) {
        events.backendChar(window, codepoint);
    }
}

void OnCursorEnter(GLFWwindow* window, int entered)
{
    events.pacer.EventArrived();
    if (events.backendCursorEnter != nullptr) {
        events.backendCursorEnter(window, entered);
    }
}

void OnCursorPos(GLFWwindow* window, double x, double y)
{
    events.pacer.EventArrived();
    if (events.backendCursorPos != nullptr) {
        events.backendCursorPos(window, x, y);
    }
}

void OnFocus(GLFWwindow* window, int focused)
{
    events.pacer.EventArrived();
    if (events.backendFocus != nullptr) {
        events.backendFocus(window, focused);
    }
}

void OnWindowChanged(GLFWwindow* /*window*/, int /*a*/, int /*b*/)
{
    events.pacer.EventArrived();
}

void OnRefresh(GLFWwindow* /*window*/)
{
    events.pacer.EventArrived();
}

void OnIconify(GLFWwindow* /*window*/, int iconified)
{
    events.pacer.SetIconified(iconified == GLFW_TRUE);
    events.pacer.EventArrived();
}

void OnMaximize(GLFWwindow* /*window*/, int /*maximized*/)
{
    events.pacer.EventArrived();
}

// How many framebuffer pixels one window unit holds: 1 on Windows and X11,
// where window units are pixels.
float PixelsPerWindowUnit(GLFWwindow* window)
{
    int width = 0;
    int height = 0;
    int framebufferWidth = 0;
    int framebufferHeight = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    return width > 0 && framebufferWidth > 0 ? static_cast<float>(framebufferWidth) / static_cast<float>(width) : 1.0f;
}

// A content scale as the window system gave it; 1 where it gave nonsense.
float SaneContentScale(float x)
{
    return std::isfinite(x) && x > 0.0f ? x : 1.0f;
}

float ReadContentScale(GLFWwindow* window)
{
    float x = 1.0f;
    float y = 1.0f;
    glfwGetWindowContentScale(window, &x, &y);
    return SaneContentScale(x);
}

// The smallest window the tabs lay out in, at the monitor's scale (not the
// zoom: a large zoom in a small window scrolls instead).
void LimitWindowSize(GLFWwindow* window)
{
    const float unitsPerLogical = events.contentScale / PixelsPerWindowUnit(window);
    glfwSetWindowSizeLimits(window, static_cast<int>(std::ceil(kMinWindowWidth * unitsPerLogical)),
                            static_cast<int>(std::ceil(kMinWindowHeight * unitsPerLogical)), GLFW_DONT_CARE,
                            GLFW_DONT_CARE);
}

// Moved to a monitor of another scale: fonts and sizes follow from the
// next frame.
void OnContentScale(GLFWwindow* window, float x, float /*y*/)
{
    events.contentScale = SaneContentScale(x);
    LimitWindowSize(window);
    events.pacer.EventArrived();
}

void ListenToWindow(GLFWwindow* window)
{
    events = WindowEvents{};
    events.contentScale = ReadContentScale(window);
    events.backendKey = glfwSetKeyCallback(window, OnKey);
    events.backendMouseButton = glfwSetMouseButtonCallback(window, OnMouseButton);
    events.backendScroll = glfwSetScrollCallback(window, OnScroll);
    events.backendChar = glfwSetCharCallback(window, OnChar);
    events.backendCursorEnter = glfwSetCursorEnterCallback(window, OnCursorEnter);
    events.backendCursorPos = glfwSetCursorPosCallback(window, OnCursorPos);
    events.backendFocus = glfwSetWindowFocusCallback(window, OnFocus);
    glfwSetWindowSizeCallback(window, OnWindowChanged);
    glfwSetFramebufferSizeCallback(window, OnWindowChanged);
    glfwSetWindowPosCallback(window, OnWindowChanged);
    glfwSetWindowRefreshCallback(window, OnRefresh);
    glfwSetWindowIconifyCallback(window, OnIconify);
    glfwSetWindowMaximizeCallback(window, OnMaximize);
    glfwSetWindowContentScaleCallback(window, OnContentScale);
}

// The interface backend restores what it found at its shutdown; ours go
// first, so nothing calls into it after.
void StopListening(GLFWwindow* window)
{
    glfwSetKeyCallback(window, events.backendKey);
    glfwSetMouseButtonCallback(window, events.backendMouseButton);
    glfwSetScrollCallback(window, events.backendScroll);
    glfwSetCharCallback(window, events.backendChar);
    glfwSetCursorEnterCallback(window, events.backendCursorEnter);
    glfwSetCursorPosCallback(window, events.backendCursorPos);
    glfwSetWindowFocusCallback(window, events.backendFocus);
}

// Releases held back until a frame had seen their keys down reach the
// interface now, and the next frames show them.
void PassHeldKeyReleases(GLFWwindow* window)
{
    const std::vector<int> due = events.keys.FrameSeen();
    if (due.empty()) {
        return;
    }
    for (const int key : due) {
        if (events.backendKey != nullptr) {
            events.backendKey(window, key, glfwGetKeyScancode(key), GLFW_RELEASE, 0);
        }
    }
    events.pacer.EventArrived();
}

std::vector<MonitorArea> MonitorAreas()
{
    std::vector<MonitorArea> areas;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count; ++i) {
        MonitorArea area;
        glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
        areas.push_back(area);
    }
    return areas;
}

// Where the window is now, its size in logical units; nullopt while it is
// minimised, whose place says nothing.
std::optional<WindowPlace> CurrentPlace(GLFWwindow* window, const std::optional<WindowPlace>& kept)
{
    if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) == GLFW_TRUE) {
        return kept;
    }
    const bool maximized = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == GLFW_TRUE;
    if (maximized && kept) {
        // A maximised window's own size is the screen's: the size to come
        // back to is the one kept from before.
        WindowPlace place = *kept;
        place.maximized = true;
        return place;
    }
    WindowPlace place;
    glfwGetWindowPos(window, &place.x, &place.y);
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    const float logicalPerUnit = PixelsPerWindowUnit(window) / events.contentScale;
    place.width = static_cast<int>(std::lround(static_cast<float>(width) * logicalPerUnit));
    place.height = static_cast<int>(std::lround(static_cast<float>(height) * logicalPerUnit));
    place.maximized = maximized;
    return place;
}

constexpr int kInitialWidth = 1200;
constexpr int kInitialHeight = 800;

// The font at this frame's scale, holding the glyphs of the names shown, its
// texture made again when it changed. After the renderer's NewFrame, which
// makes the first texture itself.
void UpdateFont(InterfaceFont& font, float scale, const AppState& app)
{
    if (font.Update(scale, app.session.Results(), app.session.Generation())) {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    }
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

bool InitWindow(GLFWwindow*& window, const std::optional<WindowPlace>& place)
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
    // The size is in logical units, made larger on a monitor of a larger
    // scale; at scale 1 the window is exactly that many pixels.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    glfwWindowHint(GLFW_MAXIMIZED, place && place->maximized ? GLFW_TRUE : GLFW_FALSE);
    const int width = place ? std::max(place->width, static_cast<int>(kMinWindowWidth)) : kInitialWidth;
    const int height = place ? std::max(place->height, static_cast<int>(kMinWindowHeight)) : kInitialHeight;
    window = glfwCreateWindow(width, height, "Quillox", nullptr, nullptr);
    if (window == nullptr) {
        ReportStartupFailure("cannot create the window with an OpenGL 3.0 context");
        glfwTerminate();
        return false;
    }
    windowReady = true;
    SetWindowIcon(window);
    // A place on a monitor that has gone since is left to the window system.
    if (place && !place->maximized && PlaceIsOnAMonitor(*place, MonitorAreas())) {
        glfwSetWindowPos(window, place->x, place->y);
    }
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
    ListenToWindow(window);
    LimitWindowSize(window);
    return true;
}

void ShutdownWindow(GLFWwindow* window)
{
    // Textures still held go with the context; nothing may call into it
    // after this.
    SetTextureHook({});
    SetFileManagerOutcomeListener({});
    StopListening(window);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
}

void DrawMainWindow(AppState& app, ToolTabs& tools, GLFWwindow* /*window*/)
{
    RefreshStorageStatus(app, ChosenStoragePath(app));
    // In logical units, after the interface scale.
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    DrawMainWindowFrame(app, tools, size.x, size.y);
}

namespace {

// One frame at this frame's scale: the font follows it, ImGui lays out in
// logical units, and a zoom key changes the scale from the next frame.
void DrawOneFrame(AppState& app, ToolTabs& tools, GLFWwindow* window, InterfaceFont& font, float& zoom)
{
    const float scale = InterfaceScale(events.contentScale, zoom);
    ImGui_ImplOpenGL3_NewFrame();
    UpdateFont(font, scale, app);
    ImGui_ImplGlfw_NewFrame();
    ApplyInterfaceScale(ImGui::GetIO(), scale);
    compat::FeedEnterAsActivate();
    ImGui::NewFrame();
    DrawMainWindow(app, tools, window);
    const float zoomAsked = ZoomAfterKeys(zoom);
    if (zoomAsked != zoom) {
        zoom = zoomAsked;
        events.pacer.EventArrived();  // drawn again at the new size
    }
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

} // namespace

void RunFrameLoop(AppState& app, ToolTabs& tools, GLFWwindow* window, float& zoom)
{
    // Gone before the interface is shut down: it hands the context its own
    // atlas back.
    InterfaceFont font;
    GLint largestTexture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largestTexture);
    font.LimitAtlasSize(largestTexture);
    // Built before the first frame, at the scale it will be drawn at.
    font.Update(InterfaceScale(events.contentScale, zoom));
    bool wasBusy = false;
    while (!glfwWindowShouldClose(window)) {
        const Liveliness live{WorkInFlight(app, tools) || font.Building(), ShowsLiveFigures(app)};
        const FramePacer::Plan plan = events.pacer.NextWait(live);
        if (plan.pollOnly) {
            glfwPollEvents();
        } else if (plan.waitSeconds < 0.0) {
            glfwWaitEvents();
        } else {
            glfwWaitEventsTimeout(plan.waitSeconds);
        }
        if (wasBusy && !live.workInFlight) {
            // Work just ended: its results take a frame or two to lay out.
            events.pacer.EventArrived();
        }
        wasBusy = live.workInFlight;
        if (!events.pacer.TakeFrame(live)) {
            continue;
        }
        DrawOneFrame(app, tools, window, font, zoom);
        PassHeldKeyReleases(window);
    }
}

int RunQuillox(const std::vector<std::string>& arguments)
{
    if (arguments.size() > 1) {
        ShowStartupFailure("usage: quillox [FOLDER]");
        return 2;
    }
    const std::string settingsFile = DefaultSettingsFile();
    const WindowSettings startingSettings = WindowSettings::Read(settingsFile);
    const std::optional<WindowPlace> keptPlace = KeptWindowPlace(startingSettings);
    GLFWwindow* window = nullptr;
    if (!InitWindow(window, keptPlace)) {
        return -1;
    }
    {
        // Outlives the window: destroying it joins a running scan worker,
        // which never touches the window or the interface library.
        AppState app;
        app.session.KeepHistoryIn(DefaultHistoryFile());
        WindowSettings settings = startingSettings;
        app.sizeBasis = KeptSizeBasis(settings).value_or(app.sizeBasis);
        const SizeBasis startingBasis = app.sizeBasis;
        // Only where the window offers the choice: a kept "walk" that no
        // tick box shows could never be undone.
        if (Words().rawReadChoice != nullptr) {
            app.session.SetMethodChoice(KeptScanMethodChoice(settings).value_or(ScanMethodChoice::Fastest));
        }
        const ScanMethodChoice startingMethod = app.session.MethodChoice();
        float zoom = SaneZoom(KeptZoom(settings).value_or(1.0f));
        if (!arguments.empty()) {
            // Chosen and scanning from the first frame; a path that cannot
            // be scanned shows why under the folder field instead.
            ChooseAndScan(app, arguments.front());
        }
        // After AppState, so it goes first: its workers are stopped and
        // joined while everything else still stands.
        ToolTabs tools;
        RunFrameLoop(app, tools, window, zoom);
        const auto closedAt = std::chrono::steady_clock::now();
        const std::optional<WindowPlace> place = CurrentPlace(window, keptPlace);
        // The window goes at once, and a running scan or emptying winds
        // down while the interface is taken apart; the destruction below
        // only joins them.
        glfwHideWindow(window);
        app.session.RequestStop();
        // Written only when something changed: a run that changed nothing
        // leaves the file as it found it.
        if (app.sizeBasis != startingBasis) {
            KeepSizeBasis(settings, app.sizeBasis);
        }
        if (app.session.MethodChoice() != startingMethod) {
            KeepScanMethodChoice(settings, app.session.MethodChoice());
        }
        if (KeptZoom(settings).value_or(1.0f) != zoom) {
            KeepZoom(settings, zoom);
        }
        if (place && place != keptPlace) {
            KeepWindowPlace(settings, *place);
        }
        if (!(settings == startingSettings)) {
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

