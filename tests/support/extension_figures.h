#pragma once
// A folder's extension figures as a plain ordered map, for comparing trees
// and for exact expectations in tests.

#include <cstdint>
#include <map>
#include <string>

#include "scan/extension_totals.h"

inline std::map<std::string, std::uint64_t> ExtensionMap(const ExtensionTotals& totals)
{
    std::map<std::string, std::uint64_t> figures;
    for (const ExtensionTotals::Entry& entry : totals.ByName()) {
        figures.emplace(entry.extension, entry.bytes);
    }
    return figures;
}
