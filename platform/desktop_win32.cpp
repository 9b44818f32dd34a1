/*
 * The Windows build's answer, fixed at compile time.
 */
#include "platform/desktop.h"

Desktop ThisDesktop()
{
    return Desktop::Windows;
}
