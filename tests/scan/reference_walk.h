#pragma once
// The plain way to scan a tree, kept as the yardstick for the real walk: the
// standard recursive directory iteration, a folder index keyed by path, and
// every file rolled up its whole folder chain one by one. Slow, obviously
// right, and it must publish exactly what the real walk publishes.

#include <string>

#include "scan/accumulate.h"

ScanResults ReferenceWalk(const std::string& rootPath);
