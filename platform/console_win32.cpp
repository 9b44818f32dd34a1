#include "platform/console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include "platform/wide_text_win32.h"

namespace {

// The mode bit that makes a console act on escape sequences (Windows 10 and
// later); spelled out, as older headers lack it.
constexpr DWORD kVirtualTerminalProcessing = 0x0004;

// A console, not a pipe, a file or the NUL device (which the C library's
// isatty takes for a terminal): only a console has a console mode.
bool IsConsole(HANDLE handle, DWORD& mode)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

} // namespace

bool PrepareConsole()
{
    DWORD outputMode = 0;
    DWORD errorMode = 0;
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
    const bool outputIsConsole = IsConsole(output, outputMode);
    const bool errorIsConsole = IsConsole(error, errorMode);
    if (outputIsConsole || errorIsConsole) {
        // Every name is written as UTF-8; the console's own code page (437,
        // 1252, ...) would garble any letter outside it.
        ::SetConsoleOutputCP(CP_UTF8);
    }
    if (outputIsConsole) {
        ::SetConsoleMode(output, outputMode | kVirtualTerminalProcessing);
    }
    // A console older than Windows 10 refuses the mode: it would print the
    // escapes as they are, so it gets plain lines.
    return errorIsConsole && ::SetConsoleMode(error, errorMode | kVirtualTerminalProcessing) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(NarrowPath(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}
