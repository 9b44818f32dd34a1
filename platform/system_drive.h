#pragma once
// The drive whose storage figures the header samples and which a scan walks.

// "C:\" on Windows; "/" elsewhere.
const char* SystemDrivePath();

// Whether sizes are shown as the space files take on the disk unless the
// user chooses otherwise: true on Linux, where du counts that way; false on
// Windows, where Explorer shows a file's length first.
bool DiskUsageIsTheCustomarySize();
