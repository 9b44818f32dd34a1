/*
 * Answers both questions with constants, so neither call can fail.
 */
#include "platform/system_drive.h"

const char* SystemDrivePath()
{
    return "/";
}

bool DiskUsageIsTheCustomarySize()
{
    return true;
}
