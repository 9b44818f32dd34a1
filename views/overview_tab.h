#pragma once
// The Overview tab: storage status, the scan control, the category breakdown
// and the folder map. Its Scan and Stop buttons start and stop the session's
// scan; so do F5 and Escape in the main window, a folder named when the
// program starts, and closing the window (a stop only).

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <imgui.h>

#include "views/app_state.h"
#include "views/desktop_words.h"
#include "views/scan_target.h"

// The display colour of a category, also used by the Large Files tab. Any
// value outside the known ones is drawn as Other.
ImVec4 CategoryColor(FileCategory category);

// The usage bar's fill: blue up to 80 % used, red-orange above.
ImVec4 UsageBarColor(float usedPercent);

// The status line while scanning: whole up to 45 bytes, else "..." and its
// last 42 bytes or, where those begin inside a character, the whole
// characters among them.
std::string ShortenStatusText(const std::string& status);

// A count with its thousands set apart by commas ("1,234,567").
std::string GroupThousands(std::uint64_t value);

// The running scan's figures: "Scanned: 12,345 files, 1.50 GB", then the
// rate and the time since the scan began ("1,234 files/s, 0:10 elapsed";
// hours are shown once there are any, "1:02:03").
std::string ScanCountText(std::uint64_t files, std::uint64_t bytes);
std::string ScanRateText(std::uint64_t files, std::chrono::steady_clock::duration elapsed);

// What the Overview says about how finished results came about, one line
// each: that they are partial when the scan was stopped, why the root could
// not be read, which way the tree was read, and why a faster way was given
// up. Nothing for results no scan has made.
std::vector<std::string> ScanOutcomeLines(const ScanResults& results);
inline constexpr const char* kPartialResultsText = "Partial results: the scan was stopped before it finished.";

// A category's bar: its bytes as a share of the drive's used space (GiB),
// or of all categories' bytes where those exceed it, so that the bars
// together never pass the used space; 0 when nothing is known to be used.
float CategoryBarFraction(std::uint64_t categoryBytes, std::uint64_t allCategoriesBytes, float diskUsedGb);

// Where `words` offer it (Linux), the tick box that chooses between reading
// an ext2/3/4 file system straight from its device and listing every
// folder, for the session's next scan; nothing elsewhere. Drawn under the
// scan button while no scan runs.
void DrawScanMethodChoice(ScanSession& session, const DesktopWords& words);

void DrawOverviewTab(AppState& app, float availableWidth, float availableHeight);
