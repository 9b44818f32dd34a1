// Fuzz target for the page walk: whatever bytes a volume hands back, reading
// them must stay inside the page and yield only records that fit in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ntfs/mft_enum.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Copy into a buffer of exactly the reported size, so that any read past
    // it is caught by the address sanitizer.
    std::vector<std::uint8_t> page(data, data + size);
    std::vector<MftRecord> records;
    ReadUsnPage(page.data(), page.size(), records);
    std::size_t nameUnits = 0;
    for (const MftRecord& record : records) {
        nameUnits += record.fileName.size();
    }
    // Every record takes at least its fixed part of the page, and its name
    // lies inside it.
    if (!records.empty() && (records.size() * usn_record::kFixedPart + 8 > size || nameUnits * 2 > size)) {
        std::abort();
    }
    return 0;
}
