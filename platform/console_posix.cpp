/*
 * Arguments pass through unchanged here, and only standard error is tested.
 */
#include "platform/console.h"

#include <unistd.h>

bool PrepareConsole()
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}
