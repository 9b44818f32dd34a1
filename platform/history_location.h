#pragma once
// Where the scan history is kept for the account the program runs as.

#include <string>

// The history database's full path: under $XDG_STATE_HOME (or
// ~/.local/state) on POSIX systems, under %LOCALAPPDATA% on Windows. Empty
// when the system names no such folder, and no history is kept then.
std::string DefaultHistoryFile();

// The settings file's full path: under $XDG_CONFIG_HOME (or ~/.config) on
// POSIX systems, under %APPDATA% on Windows. Empty when the system names no
// such folder, and nothing is remembered then.
std::string DefaultSettingsFile();
