/*
 * Answers with constants, without asking the system.
 */
#include "platform/system_drive.h"

const char* SystemDrivePath()
{
    // Without the trailing backslash, C: would mean that drive's current folder.
    return "C:\\";
}

bool DiskUsageIsTheCustomarySize()
{
    return false;
}
