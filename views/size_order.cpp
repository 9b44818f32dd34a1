#include "views/size_order.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace {

// Below this a comparison sort is quicker than eight counting passes.
constexpr std::size_t kRadixThreshold = 512;

// Least significant byte first; each pass is stable, so after the last one
// the order is by the whole 64-bit size. Keys are inverted to sort downwards.
// Passes over a byte that every key shares are skipped: real sizes leave the
// top bytes zero.
void RadixSortLargestFirst(std::span<SizedFolder> folders)
{
    std::vector<SizedFolder> scratch(folders.size());
    std::span<SizedFolder> from = folders;
    std::span<SizedFolder> to(scratch);
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<std::size_t, 256> counts{};
        for (const SizedFolder& item : from) {
            ++counts[(~item.bytes >> shift) & 0xFF];
        }
        if (std::find(counts.begin(), counts.end(), from.size()) != counts.end()) {
            continue;
        }
        std::size_t offset = 0;
        for (std::size_t& count : counts) {
            const std::size_t bucket = count;
            count = offset;
            offset += bucket;
        }
        for (const SizedFolder& item : from) {
            to[counts[(~item.bytes >> shift) & 0xFF]++] = item;
        }
        std::swap(from, to);
    }
    if (from.data() != folders.data()) {
        std::copy(from.begin(), from.end(), folders.begin());
    }
}

} // namespace

void AppendSizedSubfolders(const FolderNode& folder, std::vector<SizedFolder>& out, bool skipEmpty)
{
    for (const auto& child : folder.children) {
        if (!skipEmpty || child->totalBytes > 0) {
            out.push_back(SizedFolder{child->totalBytes, child.get()});
        }
    }
}

void SortLargestFirst(std::span<SizedFolder> folders)
{
    if (folders.size() >= kRadixThreshold) {
        RadixSortLargestFirst(folders);
        return;
    }
    std::sort(folders.begin(), folders.end(), [](const SizedFolder& a, const SizedFolder& b) { return a.bytes > b.bytes; });
}
