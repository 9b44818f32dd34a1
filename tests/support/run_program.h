#pragma once
// Runs a program with an argument vector (no shell) and collects what it
// printed and how it ended.

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;  // -1 when it could not be started or did not exit normally
    std::string out;
    std::string err;
};

// With `outputFile`, the program writes its standard output there (which
// must exist, a device such as a full disk for instance) and `out` stays
// empty.
ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& outputFile = {});
