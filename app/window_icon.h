#pragma once
// The window's own icon, for the title bar, the task bar and the window
// switcher, painted at the sizes they pick from.

struct GLFWwindow;

// Where the system takes no icon from a program (Wayland, which shows the
// installed menu entry's instead), GLFW reports that and nothing changes.
void SetWindowIcon(GLFWwindow* window);
