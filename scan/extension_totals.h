#pragma once
// Bytes per file extension under one folder, kept compact: a scan of
// 60,000 folders holds nearly a million of these figures, so each is a
// number into one scan-wide table of names and a byte count, 12 bytes in
// all, instead of a string in a tree node.
//
// A folder's figures are written once by the scanner that finished it and
// only read afterwards, by whoever holds the published tree; the names
// table is shared by every folder of the scan and frozen before
// publication, so readers never see it grow.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The extensions one scan met, each stored once; a folder refers to them by
// number.
class ExtensionNames {
public:
    std::uint32_t Add(std::string_view extension);
    std::string_view Name(std::uint32_t id) const { return names_[id]; }
    std::size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
};

class ExtensionTotals {
public:
    static constexpr std::uint32_t kNoExtension = 0xFFFFFFFF;

    struct Entry {
        std::string_view extension;
        std::uint64_t bytes = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    ExtensionTotals() = default;
    ExtensionTotals(const ExtensionTotals& other);
    ExtensionTotals& operator=(const ExtensionTotals& other);
    ExtensionTotals(ExtensionTotals&&) noexcept = default;
    ExtensionTotals& operator=(ExtensionTotals&&) noexcept = default;

    // `figures` are (name number, bytes) pairs with distinct numbers from
    // `names`; `dominant` is one of those numbers, or kNoExtension when
    // `figures` is empty.
    ExtensionTotals(std::shared_ptr<const ExtensionNames> names,
                    const std::vector<std::pair<std::uint32_t, std::uint64_t>>& figures, std::uint32_t dominant);

    // Figures given by name, with a table of their own: for tools and tests
    // that build a tree by hand. An empty `dominant` means none.
    static ExtensionTotals FromNamed(const std::vector<std::pair<std::string, std::uint64_t>>& figures,
                                     std::string_view dominant);

    bool empty() const { return count_ == 0; }
    std::size_t size() const { return count_; }
    // The extension with the most bytes ("" when the folder holds no file
    // with an extension). Among equals, the one that reached its figure
    // first while the scan counted.
    std::string_view Dominant() const;
    // 0 for an extension not found under the folder.
    std::uint64_t BytesOf(std::string_view extension) const;
    // Every figure, ordered by extension name.
    std::vector<Entry> ByName() const;

    // Counts `bytes` more for `extension`, as a file is counted one by one:
    // an extension becomes the dominant one only by growing strictly past
    // it. Rebuilds the figures, so it suits building a tree by hand, not a
    // scan.
    void Add(std::string_view extension, std::uint64_t bytes);

    // Takes `bytes` off `extension` (as far as it has them) when a file
    // leaves the folder; an extension left with no bytes leaves too. When
    // the dominant one lost its lead it is chosen again from what remains:
    // the most bytes, the first name among equals (the order in which they
    // reached their figures is not kept).
    void Subtract(std::string_view extension, std::uint64_t bytes);

    friend bool operator==(const ExtensionTotals& a, const ExtensionTotals& b);

private:
    static constexpr std::size_t kEntrySize = sizeof(std::uint64_t) + sizeof(std::uint32_t);

    std::uint64_t BytesAt(std::size_t i) const;
    void SetBytesAt(std::size_t i, std::uint64_t bytes);
    std::uint32_t IdAt(std::size_t i) const;
    void SetIdAt(std::size_t i, std::uint32_t id);
    std::string_view NameAt(std::size_t i) const { return names_->Name(IdAt(i)); }
    std::ptrdiff_t IndexOf(std::string_view extension) const;
    void Allocate(std::size_t count);
    void Remove(std::size_t index);

    std::shared_ptr<const ExtensionNames> names_;
    // One block without padding: `count_` byte figures, then `count_` name
    // numbers.
    std::unique_ptr<std::byte[]> data_;
    std::uint32_t count_ = 0;
    std::uint32_t dominant_ = kNoExtension;  // an index into the figures
};

// So that a failed comparison in a test names the figures.
void PrintTo(const ExtensionTotals& totals, std::ostream* out);
