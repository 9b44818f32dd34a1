// How long the session's Stop takes to return when the directory walk is stopped at
// different points of a scan: from the stop request (Stop raising it) to
// the worker having published and been joined. Run by hand:
//   build/bench/scan/walk_stop_latency TREE [RUNS]
// on a tree made by make_tree (1,000,000 files); prints each point's median
// and worst time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "scan/directory_walk.h"
#include "session/scan_session.h"

namespace {

using Clock = std::chrono::steady_clock;

struct StopPoint {
    const char* name;
    std::size_t filesCounted;  // stop once the walk has counted this many
};

double StopAfter(const std::string& tree, std::size_t filesCounted)
{
    ScanSession app;
    app.Start(tree);
    while (app.IsScanning() && app.Progress().filesScanned.load() < filesCounted) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const Clock::time_point requested = Clock::now();
    app.Stop();
    return std::chrono::duration<double, std::milli>(Clock::now() - requested).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TREE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string tree = argv[1];
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;

    ScanSession probe;
    probe.SimulateScanning(true);
    probe.WalkHere(tree);
    const std::size_t total = probe.Progress().filesScanned.load();
    std::printf("tree: %s, %zu files; %d runs per point\n", tree.c_str(), total, runs);

    const StopPoint points[] = {
        {"at the first file", 1},
        {"a tenth in", total / 10},
        {"halfway", total / 2},
        {"nine tenths in", total / 10 * 9},
        {"last files", total - std::min<std::size_t>(total, 1000)},
    };
    std::printf("%-20s %12s %12s\n", "stop", "median (ms)", "worst (ms)");
    for (const StopPoint& point : points) {
        std::vector<double> times;
        for (int run = 0; run < runs; ++run) {
            times.push_back(StopAfter(tree, point.filesCounted));
        }
        std::sort(times.begin(), times.end());
        std::printf("%-20s %12.2f %12.2f\n", point.name, times[times.size() / 2], times.back());
    }
    return 0;
}
