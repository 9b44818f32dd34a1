/*
 * Hands main over to RunQuillox, whose result becomes the exit status.
 */
#include <cstdio>
#include <string>

#include "app/window.h"

void ShowStartupFailure(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

int main()
{
    return RunQuillox();
}
