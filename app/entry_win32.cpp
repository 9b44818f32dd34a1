#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "app/command_line.h"
#include "app/window.h"
#include "platform/wtf8.h"

namespace {

std::wstring Wide(const std::string& text)
{
    const std::u16string utf16 = Wtf8ToUtf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

// A window program has no console of its own. Its output goes where the
// caller redirected it (a file or a pipe, handed down as a standard
// handle), or else to the console of the command prompt it was started
// from. False when there is neither, as when started from Explorer.
HANDLE ParentOutput(DWORD which)
{
    HANDLE handle = ::GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        return handle;
    }
    // Fails with ERROR_ACCESS_DENIED when this process is attached already.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS) && ::GetLastError() != ERROR_ACCESS_DENIED) {
        return INVALID_HANDLE_VALUE;
    }
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

// A console is written in UTF-16, whatever its code page; a file or pipe
// gets the UTF-8 bytes.
bool WriteToParent(DWORD which, const std::string& text)
{
    const HANDLE handle = ParentOutput(which);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        const std::wstring wide = Wide(text);
        DWORD written = 0;
        return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    DWORD written = 0;
    return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Where no console or file takes the text, a message box shows it.
bool Show(DWORD which, const std::string& text, UINT icon)
{
    if (WriteToParent(which, text)) {
        return true;
    }
    return ::MessageBoxW(nullptr, Wide(text).c_str(), L"Quillox", MB_OK | icon) != 0;
}

// The arguments as the user typed them, in UTF-16 (the narrow command
// line would lose names outside the code page), after the program's name.
std::vector<std::string> Arguments()
{
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) {
        return arguments;
    }
    for (int index = 1; index < count; ++index) {
        const std::wstring word(words[index]);
        arguments.push_back(Utf16ToWtf8(std::u16string(word.begin(), word.end())));
    }
    ::LocalFree(words);
    return arguments;
}

} // namespace

void ShowStartupFailure(const std::string& message)
{
    // Started from a console (or under Wine) the line is seen there too.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    ::MessageBoxW(nullptr, Wide(message).c_str(), L"Quillox", MB_OK | MB_ICONERROR);
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const WindowArguments parsed = ParseWindowArguments(Arguments());
    const auto answered = AnswerWithoutWindow(
        parsed, [](const std::string& text) { return Show(STD_OUTPUT_HANDLE, text, MB_ICONINFORMATION); },
        [](const std::string& text) { return Show(STD_ERROR_HANDLE, text, MB_ICONERROR); });
    if (answered) {
        return *answered;
    }
    return RunQuillox(parsed.folder ? std::vector<std::string>{*parsed.folder} : std::vector<std::string>{});
}
