#include "platform/large_pages.h"

#include <cstdint>

#include <sys/mman.h>

namespace {

// The size of a transparent huge page on every architecture we build for.
constexpr std::uintptr_t kLargePageBytes = std::uintptr_t{1} << 21;

} // namespace

void AdviseLargePages(void* block, std::size_t bytes)
{
    const auto begin = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (begin + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kLargePageBytes - 1);
    if (block == nullptr || last <= first) {
        return;
    }
    // Refused where transparent huge pages are off; the block is then used
    // with small pages as before.
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
