#pragma once
// The drive whose storage figures the header samples and which a scan walks.

// "C:\" on Windows; "/" elsewhere.
const char* SystemDrivePath();
