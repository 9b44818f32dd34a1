/*
 * Keeps a folder's byte counts in one packed block and finds a figure by scanning it and comparing
 * names. Positions in the block, numbers in the names table and the names themselves are three
 * separate things: callers speak in names, the block stores numbers, and the lead is remembered as
 * a position. Whatever changes the number of figures builds a fresh block and moves it in, whereas
 * lowering a figure that stays above zero writes in place. Copies duplicate the block but share
 * the names table.
 */
#include "scan/extension_totals.h"

#include <algorithm>
#include <cstring>
#include <ostream>

// The number returned is the name's position. Repeats are not looked for, so adding a name twice
// gives it two numbers. A later call may reallocate the vector, so views from Name() should not be
// held across it.
std::uint32_t ExtensionNames::Add(std::string_view extension)
{
    names_.emplace_back(extension);
    return static_cast<std::uint32_t>(names_.size() - 1);
}

ExtensionTotals::ExtensionTotals(std::shared_ptr<const ExtensionNames> names,
                                 const std::vector<std::pair<std::uint32_t, std::uint64_t>>& figures,
                                 std::uint32_t dominant)
    : names_(std::move(names))
{
    Allocate(figures.size());
    for (std::size_t i = 0; i < figures.size(); ++i) {
        SetIdAt(i, figures[i].first);
        SetBytesAt(i, figures[i].second);
        // Turns the dominant name number into a position: with figures numbered 7, 4, 9 and
        // dominant 4, `dominant_` becomes 1.
        if (figures[i].first == dominant) {
            dominant_ = static_cast<std::uint32_t>(i);
        }
    }
}

ExtensionTotals ExtensionTotals::FromNamed(const std::vector<std::pair<std::string, std::uint64_t>>& figures,
                                           std::string_view dominant)
{
    auto names = std::make_shared<ExtensionNames>();
    std::vector<std::pair<std::uint32_t, std::uint64_t>> numbered;
    std::uint32_t dominantId = kNoExtension;
    for (const auto& [extension, bytes] : figures) {
        numbered.emplace_back(names->Add(extension), bytes);
        if (extension == dominant) {
            dominantId = numbered.back().first;
        }
    }
    return ExtensionTotals(std::move(names), numbered, dominantId);
}

ExtensionTotals::ExtensionTotals(const ExtensionTotals& other)
    : names_(other.names_), dominant_(other.dominant_)
{
    Allocate(other.count_);
    // An empty block is a null pointer, which must not be handed to memcpy even for zero bytes.
    if (count_ > 0) {
        std::memcpy(data_.get(), other.data_.get(), count_ * kEntrySize);
    }
}

ExtensionTotals& ExtensionTotals::operator=(const ExtensionTotals& other)
{
    if (this != &other) {
        // Copying first means a failed allocation leaves the target as it was.
        ExtensionTotals copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void ExtensionTotals::Allocate(std::size_t count)
{
    // Must be set before any number is written, since the numbers start right after `count_` byte
    // figures. The new block is uninitialized, so the caller has to fill every entry.
    count_ = static_cast<std::uint32_t>(count);
    data_ = count == 0 ? nullptr : std::make_unique_for_overwrite<std::byte[]>(count * kEntrySize);
}

// Unaligned on purpose: figures and numbers are packed without padding, so
// they are read and written by copying bytes.
std::uint64_t ExtensionTotals::BytesAt(std::size_t i) const
{
    std::uint64_t bytes;
    std::memcpy(&bytes, data_.get() + i * sizeof bytes, sizeof bytes);
    return bytes;
}

void ExtensionTotals::SetBytesAt(std::size_t i, std::uint64_t bytes)
{
    std::memcpy(data_.get() + i * sizeof bytes, &bytes, sizeof bytes);
}

std::uint32_t ExtensionTotals::IdAt(std::size_t i) const
{
    std::uint32_t id;
    // With 3 figures the byte counts sit at offsets 0, 8 and 16, and the numbers at 24, 28 and 32.
    std::memcpy(&id, data_.get() + count_ * sizeof(std::uint64_t) + i * sizeof id, sizeof id);
    return id;
}

void ExtensionTotals::SetIdAt(std::size_t i, std::uint32_t id)
{
    std::memcpy(data_.get() + count_ * sizeof(std::uint64_t) + i * sizeof id, &id, sizeof id);
}

std::string_view ExtensionTotals::Dominant() const
{
    return dominant_ == kNoExtension ? std::string_view() : NameAt(dominant_);
}

std::ptrdiff_t ExtensionTotals::IndexOf(std::string_view extension) const
{
    for (std::size_t i = 0; i < count_; ++i) {
        if (NameAt(i) == extension) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

std::uint64_t ExtensionTotals::BytesOf(std::string_view extension) const
{
    const std::ptrdiff_t at = IndexOf(extension);
    return at < 0 ? 0 : BytesAt(static_cast<std::size_t>(at));
}

// The names are views into the shared table, so the entries must not outlive its last holder.
std::vector<ExtensionTotals::Entry> ExtensionTotals::ByName() const
{
    std::vector<Entry> entries;
    entries.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        entries.push_back(Entry{NameAt(i), BytesAt(i)});
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.extension < b.extension; });
    return entries;
}

void ExtensionTotals::Add(std::string_view extension, std::uint64_t bytes)
{
    std::vector<std::pair<std::string, std::uint64_t>> figures;
    // An owned copy, because the names table behind the view is replaced at the end.
    std::string dominant(Dominant());
    bool found = false;
    for (std::size_t i = 0; i < count_; ++i) {
        figures.emplace_back(NameAt(i), BytesAt(i));
        if (NameAt(i) == extension) {
            figures.back().second += bytes;
            found = true;
        }
    }
    if (!found) {
        figures.emplace_back(extension, bytes);
    }
    // BytesOf still gives the old figure here. If txt leads with 10 and log goes from 5 to 10, txt
    // keeps the lead.
    const std::uint64_t grown = BytesOf(extension) + bytes;
    if (dominant.empty() || grown > BytesOf(dominant)) {
        dominant = extension;
    }
    *this = FromNamed(figures, dominant);
}

void ExtensionTotals::Subtract(std::string_view extension, std::uint64_t bytes)
{
    const std::ptrdiff_t at = IndexOf(extension);
    if (at < 0) {
        return;
    }
    const auto index = static_cast<std::size_t>(at);
    // Capped so the unsigned figure cannot wrap: taking 30 off 20 leaves 0.
    const std::uint64_t left = BytesAt(index) - std::min(bytes, BytesAt(index));
    // Read before Remove, which shifts positions and clears a removed lead.
    const bool wasDominant = dominant_ == index;
    if (left > 0) {
        SetBytesAt(index, left);
    } else {
        Remove(index);
    }
    if (!wasDominant) {
        return;  // only the lowered one can lose the lead
    }
    if (left > 0) {
        bool stillLeads = true;
        for (std::size_t i = 0; i < count_; ++i) {
            stillLeads = stillLeads && BytesAt(i) <= left;
        }
        if (stillLeads) {
            return;  // a tie keeps the lead where it was
        }
    }
    dominant_ = kNoExtension;
    for (std::size_t i = 0; i < count_; ++i) {
        if (dominant_ == kNoExtension || BytesAt(i) > BytesAt(dominant_) ||
            (BytesAt(i) == BytesAt(dominant_) && NameAt(i) < NameAt(dominant_))) {
            dominant_ = static_cast<std::uint32_t>(i);
        }
    }
}

void ExtensionTotals::Remove(std::size_t index)
{
    ExtensionTotals kept;
    kept.names_ = names_;
    // One figure fewer moves the start of the numbers, so entries are copied through the accessors
    // into a new block.
    kept.Allocate(count_ - 1);
    for (std::size_t from = 0, to = 0; from < count_; ++from) {
        if (from != index) {
            kept.SetIdAt(to, IdAt(from));
            kept.SetBytesAt(to, BytesAt(from));
            ++to;
        }
    }
    if (dominant_ != kNoExtension && dominant_ != index) {
        // Positions after the gap slide down by one: a lead at 3 becomes 2 when 1 is removed.
        kept.dominant_ = dominant_ > index ? dominant_ - 1 : dominant_;
    }
    *this = std::move(kept);
}

bool operator==(const ExtensionTotals& a, const ExtensionTotals& b)
{
    // Compared by name, as equal figures may be stored in another order or numbered by different
    // tables.
    return a.Dominant() == b.Dominant() && a.ByName() == b.ByName();
}

void PrintTo(const ExtensionTotals& totals, std::ostream* out)
{
    *out << "{";
    for (const ExtensionTotals::Entry& entry : totals.ByName()) {
        *out << " " << entry.extension << ":" << entry.bytes;
    }
    *out << " } dominant \"" << totals.Dominant() << "\"";
}
