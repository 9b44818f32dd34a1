#pragma once
// The published results as the interface sees them at this moment: nothing
// while a scan runs.

#include <cstdint>
#include <memory>

#include "views/app_state.h"

// The published tree's root; null when nothing is published or a scan runs.
inline std::shared_ptr<FolderNode> PublishedRoot(const AppState& app)
{
    const ScanResults* results = app.session.Results();
    return results != nullptr ? results->root : nullptr;
}

// The files published in a category; none while a scan runs.
inline std::uint64_t PublishedFileCount(const AppState& app, int category)
{
    const ScanResults* results = app.session.Results();
    return results != nullptr ? results->categories.at(category).fileCount : 0;
}
