/*
 * Gathers the large files of a scan, orders them and makes the texts their cells show, keeping no
 * state between calls. Gathering walks the folder tree, or takes the scan's own list when no
 * folder holds file records, then counts the matches before cutting them to the cap. Later sorts
 * only rearrange the rows that survived that cut. Eliding measures text through the caller's
 * function, so nothing here depends on a drawing library.
 */
#include "views/large_file_list.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>

#include "views/folder_table.h"

namespace {

bool IsContinuationByte(char c)
{
    // UTF-8 continuation bytes have the top bits 10: 0x82 masks to 0x80 and matches, while the
    // lead byte 0xE2 masks to 0xC0 and does not.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The largest cut at or below `at` that starts a character.
std::size_t CharacterStartAtOrBefore(std::string_view text, std::size_t at)
{
    // The end of the text is already a boundary, and the size test keeps text[at] from being read
    // there.
    while (at > 0 && at < text.size() && IsContinuationByte(text[at])) {
        --at;
    }
    return at;
}

} // namespace

LargeFileList GatherLargeFiles(const ScanResults& results, SizeBasis basis)
{
    LargeFileList list;
    // Set by a file record of any size, so a tree that holds only small files gives an empty list
    // and not the fallback below.
    bool keepsFiles = false;
    if (results.root) {
        // An explicit stack keeps deep trees off the call stack; the visiting order is free
        // because the result is sorted afterwards.
        std::vector<const FolderNode*> pending{results.root.get()};
        while (!pending.empty()) {
            const FolderNode* folder = pending.back();
            pending.pop_back();
            keepsFiles = keepsFiles || !folder->files.empty();
            for (const FileRecord& file : folder->files) {
                const std::uint64_t diskSize = DiskSizeOf(file.diskSize, file.flags);
                if ((basis == SizeBasis::OnDisk ? diskSize : file.size) <= kLargeFileThreshold) {
                    continue;
                }
                LargeFileEntry entry;
                // Joined only for files over the threshold, which spares building a path for every
                // small one.
                entry.path = JoinedPath(folder->path, folder->FileName(file));
                entry.size = file.size;
                entry.diskSize = diskSize;
                entry.category = file.Category();
                entry.modified = file.modified;
                entry.flags = file.flags;
                list.files.push_back(std::move(entry));
            }
            for (const auto& child : folder->children) {
                pending.push_back(child.get());
            }
        }
    }
    if (!keepsFiles) {
        for (const LargeFileEntry& entry : results.largeFiles) {
            if (entry.Bytes(basis) > kLargeFileThreshold) {
                list.files.push_back(entry);
            }
        }
    }
    // Taken before the cut, so the heading can tell how many were found beyond those listed.
    list.found = list.files.size();
    const auto larger = [basis](const LargeFileEntry& a, const LargeFileEntry& b) {
        const std::uint64_t left = a.Bytes(basis);
        const std::uint64_t right = b.Bytes(basis);
        // The path decides ties, so which of several equal files survives the cut does not depend
        // on the order of the walk.
        return left != right ? left > right : a.path < b.path;
    };
    if (list.files.size() > kMaxLargeFiles) {
        // Orders just the leading kMaxLargeFiles entries; the rest stay in no particular order and
        // are dropped.
        std::partial_sort(list.files.begin(), list.files.begin() + kMaxLargeFiles, list.files.end(), larger);
        list.files.resize(kMaxLargeFiles);
    } else {
        std::sort(list.files.begin(), list.files.end(), larger);
    }
    return list;
}

void SortLargeFiles(std::vector<LargeFileEntry>& files, LargeFileColumn column, bool ascending)
{
    // Each case fills one slot of the same tuple type and leaves the others constant. For Path all
    // keys are equal, which leaves the order to the path comparison below.
    const auto key = [column](const LargeFileEntry& entry) {
        switch (column) {
        case LargeFileColumn::Size: return std::make_tuple(entry.size, 0, std::int64_t{0});
        case LargeFileColumn::DiskSize: return std::make_tuple(entry.diskSize, 0, std::int64_t{0});
        case LargeFileColumn::Category: return std::make_tuple(std::uint64_t{0}, static_cast<int>(entry.category), std::int64_t{0});
        case LargeFileColumn::Modified: return std::make_tuple(std::uint64_t{0}, 0, entry.modified);
        case LargeFileColumn::Path: break;
        }
        return std::make_tuple(std::uint64_t{0}, 0, std::int64_t{0});
    };
    std::stable_sort(files.begin(), files.end(), [&](const LargeFileEntry& a, const LargeFileEntry& b) {
        const auto left = key(a);
        const auto right = key(b);
        if (left != right) {
            return ascending ? left < right : left > right;
        }
        // Ties run by ascending path even when the column descends; only a descending Path column
        // reverses them.
        return ascending || column != LargeFileColumn::Path ? a.path < b.path : a.path > b.path;
    });
}

std::string ElideMiddle(std::string_view text, float maxWidth, const std::function<float(std::string_view)>& widthOf)
{
    if (widthOf(text) <= maxWidth) {
        return std::string(text);
    }
    constexpr std::string_view kDots = "...";
    const auto shown = [&](std::size_t kept) {
        // Two fifths of what is kept from the start, the rest from the end.
        const std::size_t head = CharacterStartAtOrBefore(text, kept * 2 / 5);
        // With 20 bytes and 10 kept, the head is 4 bytes and the tail starts at 14, giving the
        // last 6. Bytes the head gives up at a character boundary go to the tail.
        std::size_t tailStart = text.size() - (kept - std::min(kept, head));
        while (tailStart < text.size() && IsContinuationByte(text[tailStart])) {
            ++tailStart;
        }
        std::string result(text.substr(0, head));
        result += kDots;
        result += text.substr(tailStart);
        return result;
    };
    // The widest that fits: more bytes kept is never narrower.
    std::size_t low = 0;
    std::size_t high = text.size();
    while (low < high) {
        // Rounds up so that the range always shrinks: with low 4 and high 5, rounding down would
        // try 4 again without end.
        const std::size_t middle = (low + high + 1) / 2;
        if (widthOf(shown(middle)) <= maxWidth) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    // When nothing fits, low is still 0 and the result is the dots alone, even if they are wider
    // than maxWidth.
    return shown(low);
}

std::string FileFlagsText(std::uint8_t flags)
{
    std::string text;
    const auto add = [&text](const char* mark) {
        if (!text.empty()) {
            text += ", ";
        }
        text += mark;
    };
    // The bits are tested independently, so a file can carry several marks, such as "sparse,
    // online only".
    if ((flags & file_flags::kSparse) != 0) {
        add("sparse");
    }
    if ((flags & file_flags::kCompressed) != 0) {
        add("compressed");
    }
    if ((flags & file_flags::kOnlineOnly) != 0) {
        add("online only");
    }
    return text;
}
