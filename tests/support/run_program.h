#pragma once
// Runs a program with an argument vector (no shell) and collects what it
// printed and how it ended.

#include <string>
#include <utility>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1 when it could not be started or did not exit normally
    std::string out;
    std::string err;
};

struct ProgramOptions {
    // Where the program writes its standard output instead of `out` (a file
    // that must exist, a device such as a full disk for instance).
    std::string outputFile;
    // The folder it starts in; empty: the test's own.
    std::string workingFolder;
    // Variables set for it, over the test's own environment.
    std::vector<std::pair<std::string, std::string>> environment;
};

// The program never keeps its scan history where the user's is: unless
// `environment` names the place itself (XDG_STATE_HOME, or LOCALAPPDATA on
// Windows), it gets a fresh folder of its own, removed when it has ended.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options);

// With `outputFile`, the program writes its standard output there (which
// must exist, a device such as a full disk for instance) and `out` stays
// empty.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& outputFile = {});
