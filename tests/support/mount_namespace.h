#pragma once
// Mounts a test may make without the machine seeing them: in a child
// process, inside a mount namespace of its own. POSIX only.

#include <string>

// Moves the calling process into a private mount namespace: as the
// administrator directly, otherwise inside a user namespace where this user
// is its administrator. False where neither is allowed.
bool EnterPrivateMountNamespace();

// Writes `text` to an existing file (such as /proc/self/uid_map).
bool WriteText(const std::string& path, const std::string& text);
