#include <cstdio>
#include <string>

#include <windows.h>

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

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunQuillox();
}
