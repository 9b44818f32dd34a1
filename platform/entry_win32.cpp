#include <windows.h>

#include "app/window.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return RunQuillox();
}
