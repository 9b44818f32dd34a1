// Times one raw read of an ext2/3/4 image or device and splits the time
// between its phases, as the scanner names them at the start of each (the
// inode tables, the folder blocks, the tree), so that a slow read can be
// told to be slow in the disk's tables or in our own assembly. Whether the
// page cache holds the image is the caller's choice: ext4_compare.sh runs it
// cold and warm.
//
// usage: ext_phases IMAGE
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/scan/resident_memory.h"
#include "extfs/ext_scan.h"
#include "scan/accumulate.h"
#include "scan/scan_progress.h"
#include "scan/scanner.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Mark {
    std::string step;
    Clock::time_point at;
    long residentKiB = 0;  // held when the phase began, beyond the start
};

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: ext_phases IMAGE\n");
        return 2;
    }
    ExtVolumeTarget target;
    target.devicePath = argv[1];
    target.rootPath = argv[1];

    // Only the scan thread calls the probe, and it is read once the scan has
    // returned, so the marks need no lock.
    // The memory held as each phase begins tells which phase's tables are
    // still held when the next one grows its own.
    std::vector<Mark> marks;
    malloc_trim(0);
    const long baselineKiB = CurrentResidentKiB();
    ScanProbe probe;
    probe.beforeStep = [&marks, baselineKiB](std::string_view step) {
        marks.push_back({std::string(step), Clock::now(), CurrentResidentKiB() - baselineKiB});
    };

    const std::atomic<bool> stop{false};
    ScanProgress progress;
    ResetPeakResident();
    const Clock::time_point start = Clock::now();
    ScanOutcome outcome = ScanExtVolume(target, ScanContext{stop, progress, &probe});
    const Clock::time_point end = Clock::now();
    const long peakKiB = PeakResidentKiB() - baselineKiB;
    malloc_trim(0);  // what was freed is no longer held: what stays is the results
    const long endKiB = CurrentResidentKiB() - baselineKiB;

    if (outcome.end != ScanEnd::Counted) {
        std::fprintf(stderr, "ext_phases: %s: %s\n", argv[1],
                     outcome.end == ScanEnd::CouldNotRun ? outcome.reason.c_str() : "nothing counted");
        return 1;
    }

    const double total = Seconds(start, end);
    std::printf("raw read of %s: %zu files, %zu repeated names left out, %zu entries skipped\n", argv[1],
                progress.filesScanned.load(), progress.repeatedNamesLeftOut.load(), progress.skippedEntries.load());
    std::printf("  %-22s %9s %7s %16s\n", "phase", "time (s)", "share", "held at start");
    // Everything before the first named step is opening the volume: the
    // superblock and the group descriptors.
    std::vector<Mark> phases{{"opening the volume", start, 0}};
    phases.insert(phases.end(), marks.begin(), marks.end());
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const Clock::time_point until = i + 1 < phases.size() ? phases[i + 1].at : end;
        const double seconds = Seconds(phases[i].at, until);
        std::printf("  %-22s %9.3f %6.1f%% %13.1f MB\n", phases[i].step.c_str(), seconds,
                    total > 0 ? 100.0 * seconds / total : 0.0, phases[i].residentKiB / 1024.0);
    }
    std::printf("  %-22s %9.3f %7s %13.1f MB\n", "total", total, "", endKiB / 1024.0);
    std::printf("  peak memory beyond the start: %.1f MB (the results alone: %.1f MB, held at the end)\n",
                peakKiB / 1024.0, endKiB / 1024.0);
    return 0;
}
