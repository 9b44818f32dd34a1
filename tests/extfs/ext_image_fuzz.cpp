// Fuzz target for the ext2/3/4 reader: whatever bytes an image holds, the
// read ends (counted, or with a reason), inside its memory, without a hang.
// The input becomes an image file in memory, named by its descriptor.
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "extfs/ext_scan.h"
#include "scan/scan_progress.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

bool WriteAll(int descriptor, const std::uint8_t* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(descriptor, data, size);
        if (written <= 0) {
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int image = ::memfd_create("ext-image", MFD_CLOEXEC);
    if (image < 0) {
        return 0;
    }
    if (WriteAll(image, data, size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(image);
        const std::atomic<bool> stop{false};
        ScanProgress progress;
        const ScanOutcome outcome = ScanExtVolume(ExtVolumeTarget{path, path, false, {}}, ScanContext{stop, progress});
        if (outcome.end == ScanEnd::Counted) {
            Require(outcome.results.root != nullptr);
            Require(outcome.results.root->path == path);
        } else {
            Require(outcome.end == ScanEnd::CouldNotRun);
            Require(!outcome.reason.empty());
        }
    }
    ::close(image);
    return 0;
}
