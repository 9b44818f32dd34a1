#pragma once
// The texts that name the system's own things: its file manager, the way a
// file's length is counted there, how memory is given back. One table per
// desktop, chosen by value, so that a test on either system can read both.
// Every other text is the same everywhere.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.h"

struct DesktopWords {
    const char* openInFileManager;  // the button under a folder's or file's details
    const char* revealHint;         // first line of a large file's tooltip
    const char* lengthTooltip;      // the "Size" choice's tooltip
    const char* ramFunFact;         // under the Ram tab's explanation
    // The Overview's choice between reading an ext2/3/4 file system straight
    // from its device and listing every folder, with its tooltip. Null
    // where no such choice is offered: Windows reads its own volumes.
    const char* rawReadChoice;
    const char* rawReadTooltip;
};

const DesktopWords& WordsFor(Desktop desktop);
// This system's words.
const DesktopWords& Words();

// The scan button's text for the system drive at `rootPath`: Windows keeps
// the text it always had; elsewhere the root is named as any other.
std::string SystemDriveScanText(Desktop desktop, const std::string& rootPath);

// What the Ram tab's "Clean Ram" does on `desktop`. On Linux it depends on
// the swap: without any, only pages read from files can be given back.
// `swapTotalBytes` is empty where the machine's figure is not known.
std::string RamExplanation(Desktop desktop, std::optional<std::uint64_t> swapTotalBytes);
