#include "app/window.h"

int main()
{
    return RunQuillox();
}
