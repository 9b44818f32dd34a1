#pragma once
// The operating-system window, its OpenGL context and the interface library.

#include <optional>
#include <string>
#include <vector>

#include "views/window_settings.h"

struct GLFWwindow;
struct AppState;
struct ToolTabs;

// True when the window and the interface are ready; false when GLFW cannot
// start or the window (with an OpenGL 3.0 context) cannot be created, after
// telling the user why through ShowStartupFailure.
// The window opens at `place` when one is kept (its size no smaller than
// the smallest the tabs lay out in, its place only where a monitor shows
// it), else at 1200 by 800 logical units.
bool InitWindow(GLFWwindow*& window, const std::optional<WindowPlace>& place = std::nullopt);

// Shows the one line that says why the program cannot start, where the user
// will see it: each system's entry defines it (the standard error; a message
// box on Windows, whose programs have no console).
void ShowStartupFailure(const std::string& message);

void ShutdownWindow(GLFWwindow* window);

// Samples the storage figures and draws the main window at the window's size.
void DrawMainWindow(AppState& app, ToolTabs& tools, GLFWwindow* window);

// Draws and presents until the window is asked to close: only when input
// arrives or work in flight may have changed the results. Ctrl+=, Ctrl+-
// and Ctrl+0 change `zoom`.
void RunFrameLoop(AppState& app, ToolTabs& tools, GLFWwindow* window, float& zoom);

// The whole program, given its arguments after the program's name: none, or
// the folder or volume to scan at once. 0 after a normal close, -1 when no
// window could be made, 2 when the arguments are not understood.
int RunQuillox(const std::vector<std::string>& arguments);
