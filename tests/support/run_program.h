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

ProgramResult RunProgram(const std::vector<std::string>& arguments);
