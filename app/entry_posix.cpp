#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/window.h"

void ShowStartupFailure(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

int main(int argc, char** argv)
{
    return RunQuillox(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}
