#include "app/window_icon.h"

#include <cstdint>
#include <vector>

#include <GLFW/glfw3.h>

#include "ui/app_icon.h"

void SetWindowIcon(GLFWwindow* window)
{
    // The sizes window managers and Windows' title bar, task bar and Alt-Tab
    // ask for; each picks the nearest.
    static constexpr int kSizes[] = {16, 32, 48, 64, 128};
    std::vector<std::vector<std::uint8_t>> pixels;
    std::vector<GLFWimage> images;
    for (const int size : kSizes) {
        pixels.push_back(PaintAppIcon(size));
    }
    for (std::size_t index = 0; index < pixels.size(); ++index) {
        images.push_back(GLFWimage{kSizes[index], kSizes[index], pixels[index].data()});
    }
    // GLFW copies the pixels before it returns.
    glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}
