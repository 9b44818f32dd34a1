#pragma once
// What every scanner is given and what it gives back. A scanner counts one
// tree and hands its results back; it never publishes them and never hands
// the work to another scanner: choosing, falling back and publishing belong
// to whoever runs it.

#include <atomic>
#include <functional>
#include <string>

#include "scan/accumulate.h"
#include "scan/scan_progress.h"

// What a scanner works with besides the tree it is to scan.
struct ScanContext {
    const std::atomic<bool>& stop;  // raised: end as soon as possible
    ScanProgress& progress;
    const ScanProbe* probe = nullptr;  // null in the program
};

enum class ScanEnd {
    // Results to publish, whole or, when the stop came first, as far as
    // the scan got.
    Counted,
    // Ended before anything was counted (a stop during the table's reading,
    // a table without its root): nothing to publish, and no other scanner
    // is to try.
    NothingCounted,
    // This way of scanning is not open for the tree; `reason` says why, and
    // another scanner may try.
    CouldNotRun,
};

struct ScanOutcome {
    ScanEnd end = ScanEnd::CouldNotRun;
    ScanResults results;         // Counted
    std::string completionText;  // Counted: the status line once published
    std::string reason;          // CouldNotRun

    static ScanOutcome Counted(ScanResults results, std::string completionText)
    {
        return {ScanEnd::Counted, std::move(results), std::move(completionText), {}};
    }
    static ScanOutcome NothingCounted() { return {ScanEnd::NothingCounted, {}, {}, {}}; }
    static ScanOutcome CouldNotRun(std::string reason) { return {ScanEnd::CouldNotRun, {}, {}, std::move(reason)}; }
};

// A scanner with its tree already chosen, ready to run on the scan's thread.
using Scanner = std::function<ScanOutcome(const ScanContext& context)>;
