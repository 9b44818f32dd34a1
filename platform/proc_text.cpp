/*
 * Reads the text the Linux kernel offers about memory and processes and turns it into numbers,
 * without opening a file itself. The line-based parsers consume a view with NextLine until it is
 * empty and skip lines they cannot use. The address ranges taken from a process's map have the
 * form PlanAdviceCalls accepts, which cuts and groups them into batches within two limits. No
 * state is kept between calls.
 */
#include "platform/memory.h"

#include <charconv>
#include <limits>

namespace {

// Cuts the first line off `text` and returns it without its line feed. A last line without one is
// returned whole and leaves `text` empty, which is what ends the callers' loops.
std::string_view NextLine(std::string_view& text)
{
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    return line;
}

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// "   16303360 kB" gives 16303360 * 1024.
std::optional<std::uint64_t> ParseKilobytes(std::string_view value)
{
    // from_chars does not skip leading blanks, so they have to go first.
    value = TrimBlanks(value);
    std::uint64_t kilobytes = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), kilobytes);
    if (error != std::errc() || end == value.data()) {
        return std::nullopt;
    }
    const std::string_view unit = TrimBlanks(std::string_view(end, value.data() + value.size() - end));
    // The limit is 2^54 - 1 kilobytes, the largest count whose product with 1024 still fits 64
    // bits. Any unit but "kB" is refused rather than guessed at.
    if (unit != "kB" || kilobytes > std::numeric_limits<std::uint64_t>::max() / 1024) {
        return std::nullopt;
    }
    return kilobytes * 1024;
}

std::optional<std::uint64_t> ParseHex(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // The whole text must be digits: "7f00" gives 32512, while "0x10" stops at the x and gives
    // nothing.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<MemoryStatus> ParseMeminfo(std::string_view text)
{
    std::optional<std::uint64_t> total;
    std::optional<std::uint64_t> available;
    std::optional<std::uint64_t> swapTotal;
    while (!text.empty()) {
        const std::string_view line = NextLine(text);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string_view key = line.substr(0, colon);
        if (key == "MemTotal") {
            total = ParseKilobytes(line.substr(colon + 1));
        } else if (key == "MemAvailable") {
            available = ParseKilobytes(line.substr(colon + 1));
        } else if (key == "SwapTotal") {
            swapTotal = ParseKilobytes(line.substr(colon + 1));
        }
    }
    // Without both figures there is no load to report, and a total of 0 would be a divisor below.
    // Swap may be missing; it is then passed on as unknown, not as 0.
    if (!total || !available || *total == 0) {
        return std::nullopt;
    }
    MemoryStatus status;
    status.totalBytes = *total;
    // Capped at the total so that the unsigned subtraction below cannot wrap.
    status.availableBytes = *available < *total ? *available : *total;
    status.swapTotalBytes = swapTotal;
    // With 16000 in total and 4000 available, 12000 * 100 / 16000 gives 75. The cast drops the
    // fraction, so 75.9 is still 75.
    const std::uint64_t notAvailable = status.totalBytes - status.availableBytes;
    // In floating point: the byte product would overflow 64 bits on machines
    // with more than 160 PiB, and the share only needs to be a whole percent.
    status.loadPercent = static_cast<std::uint32_t>(static_cast<long double>(notAvailable) * 100.0L /
                                                    static_cast<long double>(status.totalBytes));
    return status;
}

// Accepts a name only if all of it is a decimal number that fits 32 bits: "1234" passes, "self",
// "12a" and "4294967296" do not.
std::optional<std::uint32_t> ParseProcessId(std::string_view name)
{
    if (name.empty() || name.front() < '0' || name.front() > '9') {
        return std::nullopt;
    }
    std::uint32_t id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    if (error != std::errc() || end != name.data() + name.size()) {
        return std::nullopt;
    }
    return id;
}

// A line reads "start-end perms offset dev inode [path]" with the two
// addresses in hexadecimal.
std::vector<AddressRange> ParseMappedRanges(std::string_view mapsText)
{
    std::vector<AddressRange> ranges;
    while (!mapsText.empty()) {
        const std::string_view line = NextLine(mapsText);
        const std::size_t blank = line.find(' ');
        const std::string_view addresses = line.substr(0, blank);
        const std::size_t dash = addresses.find('-');
        if (dash == std::string_view::npos) {
            continue;
        }
        const std::optional<std::uint64_t> start = ParseHex(addresses.substr(0, dash));
        const std::optional<std::uint64_t> end = ParseHex(addresses.substr(dash + 1));
        // The end address is the first one past the range, so equal addresses mean an empty range.
        if (!start || !end || *end <= *start) {
            continue;
        }
        // The vsyscall page sits at a fixed address in the kernel's half and is not the process's
        // own memory. Its name closes the line, hence the test at the end.
        if (blank != std::string_view::npos && TrimBlanks(line).ends_with("[vsyscall]")) {
            continue;
        }
        ranges.push_back(AddressRange{*start, *end});
    }
    return ranges;
}

std::vector<std::vector<AddressRange>> PlanAdviceCalls(const std::vector<AddressRange>& ranges, std::size_t maxRanges,
                                                       std::uint64_t maxBytes)
{
    std::vector<std::vector<AddressRange>> calls;
    // With maxBytes at 0 each piece would be empty and the inner loop would never advance; with
    // maxRanges at 0 no call could hold anything.
    if (maxRanges == 0 || maxBytes == 0) {
        return calls;
    }
    std::uint64_t callBytes = 0;
    for (const AddressRange& range : ranges) {
        for (std::uint64_t start = range.start; start < range.end;) {
            // Comparing the remaining length first means start + maxBytes is computed only when it
            // lies below range.end, so it cannot wrap.
            const std::uint64_t end = range.end - start > maxBytes ? start + maxBytes : range.end;
            // With maxBytes 8 and maxRanges 2, the ranges 0-10 and 20-24 become two calls: 0-8
            // fills the first, then 8-10 and 20-24 share the second with 6 bytes. One piece never
            // exceeds maxBytes, so a fresh call has room for it.
            if (calls.empty() || calls.back().size() >= maxRanges || callBytes + (end - start) > maxBytes) {
                calls.emplace_back();
                callBytes = 0;
            }
            calls.back().push_back(AddressRange{start, end});
            callBytes += end - start;
            start = end;
        }
    }
    return calls;
}
