// Times the raw table scan of an NTFS image or device, first byte read to
// publication, with its peak memory beyond the published model; or, with
// --walk, the directory walk of the same volume mounted, for comparison.
//
// usage: raw_table IMAGE            (the image's table read once before, so
//                                    that it is in the page cache)
//        raw_table --walk MOUNTPOINT
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/scan_session.h"
#include "bench/scan/resident_memory.h"
#include "ntfs/mft_scan.h"
#include "ntfs/raw_table.h"
#include "platform/volume_reader.h"
#include "scan/directory_walk.h"

namespace {

// Reads the table once in a child, so that this process's peak memory is
// the measured scan's alone.
bool WarmPageCache(const std::string& image)
{
    const pid_t child = fork();
    if (child == 0) {
        std::string error;
        auto volume = OpenVolumeReader(image, error);
        const std::atomic<bool> noStop{false};
        _exit(volume != nullptr && ReadRawTable(*volume, noStop).succeeded ? 0 : 1);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Report(const char* what, const ScanSession& app, double seconds, long baseline, long modelKiB, std::size_t records)
{
    const long peakKiB = PeakResidentKiB() - baseline;
    std::printf("%s: %zu files published, status \"%s\"\n", what, app.Progress().filesScanned.load(), app.StatusText().c_str());
    std::printf("  first byte read to publication: %.3f s\n", seconds);
    std::printf("  peak memory %.1f MB, published model %.1f MB", peakKiB / 1024.0, modelKiB / 1024.0);
    if (records > 0) {
        std::printf(", beyond the model %.0f bytes per record (%zu records)",
                    static_cast<double>(peakKiB - modelKiB) * 1024.0 / static_cast<double>(records), records);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "--walk") {
        malloc_trim(0);
        const long baseline = CurrentResidentKiB();
        ScanSession app;
        app.SimulateScanning(true);
        const auto start = std::chrono::steady_clock::now();
        app.WalkHere(argv[2]);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        Report("walk of the mounted volume", app, seconds, baseline, CurrentResidentKiB() - baseline, 0);
        return 0;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: raw_table IMAGE | raw_table --walk MOUNTPOINT\n");
        return 2;
    }
    const std::string image = argv[1];
    std::size_t records = 0;
    {
        std::string error;
        auto volume = OpenVolumeReader(image, error);
        if (volume == nullptr || !WarmPageCache(image)) {
            std::fprintf(stderr, "raw_table: cannot read %s as NTFS %s\n", image.c_str(), error.c_str());
            return 1;
        }
    }
    malloc_trim(0);
    const long baseline = CurrentResidentKiB();
    ScanSession app;
    app.SimulateScanning(true);
    std::string error;
    auto volume = OpenVolumeReader(image, error);
    const auto start = std::chrono::steady_clock::now();
    std::string reason;
    bool counted = true;
    std::vector<ScanAttempt> raw;
    raw.push_back({ScannerKind::RawTable, [&](const ScanContext& context) {
                       ScanOutcome outcome = ScanRawTable(image, *volume, context);
                       if (outcome.end == ScanEnd::CouldNotRun) {
                           counted = false;
                           reason = outcome.reason;
                       }
                       return outcome;
                   }});
    app.RunHere(std::move(raw));
    if (!counted) {
        std::fprintf(stderr, "raw_table: %s\n", reason.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    malloc_trim(0);
    const long modelKiB = CurrentResidentKiB() - baseline;
    records = app.Progress().filesScanned.load();
    // Folders are records too: one per node of the tree.
    std::size_t folders = 0;
    std::vector<const FolderNode*> stack{app.Results()->root.get()};
    while (!stack.empty()) {
        const FolderNode* node = stack.back();
        stack.pop_back();
        ++folders;
        for (const auto& child : node->children) {
            stack.push_back(child.get());
        }
    }
    Report("raw table scan", app, seconds, baseline, modelKiB, records + folders);
    return 0;
}
