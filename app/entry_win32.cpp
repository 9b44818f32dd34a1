#include <cstdio>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "app/window.h"
#include "platform/wtf8.h"

void ShowStartupFailure(const std::string& message)
{
    // Started from a console (or under Wine) the line is seen there too.
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    const std::u16string text = Wtf8ToUtf16(message);
    const std::wstring wide(text.begin(), text.end());
    ::MessageBoxW(nullptr, wide.c_str(), L"Quillox", MB_OK | MB_ICONERROR);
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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunQuillox(Arguments());
}
