#include "ui/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/fs_path.h"
#include "ui/font_check.h"

namespace {

// Pairs of first and last code point, as the atlas builder takes them.
// Currency signs, arrows and geometric shapes are small blocks the
// interface's own texts may use.
constexpr ImWchar kBaseRanges[] = {
    0x0020, 0x024F,  // Basic Latin, Latin-1, Latin Extended-A and B
    0x0370, 0x03FF,  // Greek and Coptic
    0x0400, 0x052F,  // Cyrillic and its supplement
    0x2000, 0x206F,  // general punctuation
    0x20A0, 0x20CF,  // currency signs
    0x2190, 0x21FF,  // arrows
    0x25A0, 0x25FF,  // geometric shapes
    0xFFFD, 0xFFFD,  // the replacement character, drawn for anything unknown
    0,
};

// A font file larger than this is not a font the interface should load.
constexpr std::streamoff kLargestFontFile = 128 * 1024 * 1024;
// How often the atlas is built again with fewer extras when it came out
// larger than the renderer takes.
constexpr int kFitAttempts = 8;
// Glyphs of the base ranges, for the first guess at the atlas's width.
constexpr int kBaseGlyphEstimate = 1400;

bool IsAscii(std::string_view text)
{
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        if ((word & 0x8080808080808080ull) != 0) {
            return false;
        }
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= 0x80) {
            return false;
        }
    }
    return true;
}

std::vector<unsigned char> ReadFontFile(const FontFile& file)
{
    std::vector<unsigned char> bytes;
    if (file.path.empty()) {
        return bytes;
    }
    std::ifstream in(ToFsPath(file.path), std::ios::binary | std::ios::ate);
    if (!in) {
        return bytes;
    }
    const std::streamoff size = in.tellg();
    if (size <= 0 || size > kLargestFontFile) {
        return bytes;
    }
    bytes.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        bytes.clear();
    }
    return bytes;
}

struct LoadedFont {
    FontFile file;
    std::vector<unsigned char> bytes;
};

// The file's bytes, or none when they are not a face the builder reads.
LoadedFont LoadFont(const FontFile& file)
{
    LoadedFont font{file, ReadFontFile(file)};
    if (!IsReadableFont(font.bytes.data(), font.bytes.size(), file.index)) {
        font.bytes.clear();
    }
    return font;
}

// The extras the interface font does not draw, for the system to find
// fonts for.
std::vector<char32_t> Missing(const LoadedFont& font, const std::vector<char32_t>& wanted)
{
    if (font.bytes.empty()) {
        return wanted;
    }
    std::vector<char32_t> missing;
    for (const char32_t codePoint : wanted) {
        if (!FontHasGlyph(font.bytes.data(), font.file.index, codePoint)) {
            missing.push_back(codePoint);
        }
    }
    return missing;
}

// The fallback fonts that give at least one of `missing` that the ones
// before them do not.
std::vector<LoadedFont> LoadFallbackFonts(const FontLocator& locator, std::vector<char32_t> missing)
{
    std::vector<LoadedFont> kept;
    if (missing.empty() || !locator.fallbackFonts) {
        return kept;
    }
    for (const FontFile& file : locator.fallbackFonts(missing)) {
        LoadedFont font = LoadFont(file);
        if (font.bytes.empty()) {
            continue;
        }
        std::vector<char32_t> stillMissing = Missing(font, missing);
        if (stillMissing.size() < missing.size()) {
            missing = std::move(stillMissing);
            kept.push_back(std::move(font));
        }
    }
    return kept;
}

std::vector<ImWchar> GlyphRanges(std::vector<char32_t> extras)
{
    std::vector<ImWchar> ranges(std::begin(kBaseRanges), std::end(kBaseRanges) - 1);
    std::sort(extras.begin(), extras.end());
    for (std::size_t at = 0; at < extras.size();) {
        std::size_t end = at + 1;
        while (end < extras.size() && extras[end] == extras[end - 1] + 1) {
            ++end;
        }
        ranges.push_back(static_cast<ImWchar>(extras[at]));
        ranges.push_back(static_cast<ImWchar>(extras[end - 1]));
        at = end;
    }
    ranges.push_back(0);
    return ranges;
}

float FontPixels(float pixelScale)
{
    const float scale = std::clamp(pixelScale, 0.5f, 8.0f);
    return std::round(kInterfaceFontSize * scale);
}

// A width close to square for the glyphs, as a power of two within the
// limit; the builder then grows the height as far as they need.
int AtlasWidth(float pixels, int oversample, std::size_t extras, int sizeLimit)
{
    const double cell = pixels + 2.0;
    const double area = kBaseGlyphEstimate * cell * (pixels * oversample + 2.0) + static_cast<double>(extras) * cell * cell;
    int width = 512;
    while (width < sizeLimit && static_cast<double>(width) * width < area * 1.25) {
        width *= 2;
    }
    return std::min(width, sizeLimit);
}

struct PlaceholderBox {
    int rectId = -1;
    int width = 0;
    int height = 0;
};

PlaceholderBox AddPlaceholderBox(ImFontAtlas& atlas, ImFont* font, float pixels)
{
    PlaceholderBox box;
    box.width = std::max(4, static_cast<int>(std::lround(pixels * 0.5f)));
    box.height = std::max(6, static_cast<int>(std::lround(pixels * 0.7f)));
    const float side = std::max(1.0f, std::round(pixels * 0.1f));
    // Sits on about where the baseline of a font of this size lies.
    const ImVec2 offset(side, std::round(pixels * 0.8f) - static_cast<float>(box.height));
    box.rectId = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(kPlaceholderBox), box.width, box.height,
                                              static_cast<float>(box.width) + 2.0f * side, offset);
    return box;
}

void PaintPlaceholderBox(ImFontAtlas& atlas, const PlaceholderBox& box)
{
    const ImFontAtlasCustomRect* rect = atlas.GetCustomRectByIndex(box.rectId);
    if (rect == nullptr || !rect->IsPacked() || atlas.TexPixelsAlpha8 == nullptr) {
        return;
    }
    for (int y = 0; y < box.height; ++y) {
        unsigned char* row = atlas.TexPixelsAlpha8 + static_cast<std::size_t>(rect->Y + y) * atlas.TexWidth + rect->X;
        for (int x = 0; x < box.width; ++x) {
            const bool edge = x == 0 || y == 0 || x == box.width - 1 || y == box.height - 1;
            row[x] = edge ? 0xFF : 0x00;
        }
    }
}

// Without a U+FFFD of its own the font would draw '?' for what it lacks,
// which reads as part of the name: the box stands in.
void UsePlaceholderForMissing(ImFont& font)
{
    if (font.FindGlyphNoFallback(static_cast<ImWchar>(kReplacementCharacter)) == nullptr) {
        font.FallbackChar = static_cast<ImWchar>(kPlaceholderBox);
        font.BuildLookupTable();
    }
}

// One attempt: the atlas with the first `kept` extras, built, its pixels
// still in one channel.
std::unique_ptr<ImFontAtlas> BuildOnce(const LoadedFont& interfaceFont, const std::vector<LoadedFont>& fallbacks,
                                       const std::vector<ImWchar>& ranges, float pixels, std::size_t extras,
                                       int sizeLimit, PlaceholderBox& box)
{
    auto atlas = std::make_unique<ImFontAtlas>();
    ImFont* font = nullptr;
    const int oversample = pixels < 20.0f ? 2 : 1;
    if (!interfaceFont.bytes.empty()) {
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.FontNo = interfaceFont.file.index;
        config.OversampleH = oversample;
        config.OversampleV = 1;
        font = atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(interfaceFont.bytes.data()),
                                           static_cast<int>(interfaceFont.bytes.size()), pixels, &config, ranges.data());
    } else {
        ImFontConfig config;
        config.SizePixels = pixels;
        font = atlas->AddFontDefault(&config);
    }
    for (const LoadedFont& fallback : fallbacks) {
        ImFontConfig config;
        config.MergeMode = true;
        config.FontDataOwnedByAtlas = false;
        config.FontNo = fallback.file.index;
        // Dense glyphs, thousands of them: sharper sub-pixel placement is
        // not worth three times the texture.
        config.OversampleH = 1;
        config.OversampleV = 1;
        atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.bytes.data()),
                                    static_cast<int>(fallback.bytes.size()), pixels, &config, ranges.data());
    }
    box = AddPlaceholderBox(*atlas, font, pixels);
    atlas->TexDesiredWidth = AtlasWidth(pixels, oversample, extras, sizeLimit);
    atlas->Build();
    return atlas;
}

bool Fits(const ImFontAtlas& atlas, int sizeLimit)
{
    return atlas.TexWidth <= sizeLimit && atlas.TexHeight <= sizeLimit;
}

} // namespace

bool CodePointTally::AddText(std::string_view wtf8)
{
    bool grew = false;
    for (std::size_t at = 0; at < wtf8.size();) {
        if (static_cast<unsigned char>(wtf8[at]) < 0x80) {
            ++at;
            continue;
        }
        const Wtf8Step step = DecodeWtf8At(wtf8, at);
        at += step.length;
        if (!step.valid || (step.codePoint >= 0xD800 && step.codePoint <= 0xDFFF)) {
            continue;
        }
        if (step.codePoint > 0xFFFF) {
            ++beyondBasicPlane_;
            continue;
        }
        std::uint32_t& count = counts_[step.codePoint];
        if (count == 0) {
            ++distinct_;
            grew = grew || !InBaseRanges(step.codePoint);
        }
        if (count != UINT32_MAX) {
            ++count;
        }
    }
    return grew;
}

std::vector<char32_t> CodePointTally::ExtrasByUse() const
{
    std::vector<char32_t> extras;
    for (char32_t codePoint = 0x80; codePoint < counts_.size(); ++codePoint) {
        if (counts_[codePoint] != 0 && !InBaseRanges(codePoint)) {
            extras.push_back(codePoint);
        }
    }
    std::stable_sort(extras.begin(), extras.end(),
                     [this](char32_t a, char32_t b) { return counts_[a] > counts_[b]; });
    return extras;
}

std::string NonAsciiNames(const FolderNode& root)
{
    // Found first and copied once, into a string of the right size: growing
    // it as it goes costs more than the copy itself.
    std::vector<std::string_view> found;
    std::size_t total = 0;
    const auto keep = [&](std::string_view text) {
        if (!IsAscii(text)) {
            found.push_back(text);
            total += text.size() + 1;
        }
    };
    // A tree may be thousands of folders deep: no recursion.
    std::vector<const FolderNode*> pending{&root};
    while (!pending.empty()) {
        const FolderNode* folder = pending.back();
        pending.pop_back();
        keep(folder->name);
        // The files' names are taken as they lie, back to back: one piece
        // instead of one per file. A name that ends in a cut sequence
        // before one that starts with stray continuation bytes could read
        // as a character of neither; that costs at most a glyph.
        keep(folder->fileNames);
        for (const std::shared_ptr<FolderNode>& child : folder->children) {
            if (child != nullptr) {
                pending.push_back(child.get());
            }
        }
    }
    std::string names;
    names.reserve(total);
    for (const std::string_view text : found) {
        names.append(text);
        names.push_back('\0');
    }
    return names;
}

bool InBaseRanges(char32_t codePoint)
{
    for (const ImWchar* range = kBaseRanges; range[0] != 0; range += 2) {
        if (codePoint >= range[0] && codePoint <= range[1]) {
            return true;
        }
    }
    return false;
}

FontLocator SystemFontLocator()
{
    return FontLocator{FindInterfaceFontFile, FindFallbackFontFiles};
}

BuiltAtlas BuildFontAtlas(const AtlasRequest& request, const FontLocator& locator)
{
    BuiltAtlas built;
    built.pixelScale = request.pixelScale;
    const float pixels = FontPixels(request.pixelScale);
    const int sizeLimit = std::clamp(request.sizeLimit, 256, kAtlasSizeLimit);

    const LoadedFont interfaceFont = LoadFont(locator.interfaceFont ? locator.interfaceFont() : FontFile{});
    const std::vector<LoadedFont> fallbacks = LoadFallbackFonts(locator, Missing(interfaceFont, request.extras));
    built.builtInFont = interfaceFont.bytes.empty();
    built.interfaceFontPath = built.builtInFont ? std::string() : interfaceFont.file.path;
    for (const LoadedFont& fallback : fallbacks) {
        built.fallbackFontPaths.push_back(fallback.file.path);
    }

    std::size_t kept = request.extras.size();
    PlaceholderBox box;
    std::unique_ptr<ImFontAtlas> atlas;
    for (int attempt = 0; attempt < kFitAttempts; ++attempt) {
        const std::vector<char32_t> extras(request.extras.begin(), request.extras.begin() + static_cast<std::ptrdiff_t>(kept));
        // Read by the builder only while it builds.
        const std::vector<ImWchar> ranges = GlyphRanges(extras);
        atlas = BuildOnce(interfaceFont, fallbacks, ranges, pixels, kept, sizeLimit, box);
        if (Fits(*atlas, sizeLimit) || kept == 0) {
            break;
        }
        // Shrink the extras by the share of the height that is too much,
        // and a little more, since the base glyphs keep their place.
        const double share = static_cast<double>(sizeLimit) / atlas->TexHeight;
        const auto fewer = static_cast<std::size_t>(static_cast<double>(kept) * share * 0.9);
        kept = attempt + 2 == kFitAttempts ? 0 : std::min(fewer, kept - 1);
    }
    built.extrasKept = kept;
    built.extrasLeftOut = request.extras.size() - kept;

    PaintPlaceholderBox(*atlas, box);
    if (!atlas->Fonts.empty()) {
        UsePlaceholderForMissing(*atlas->Fonts[0]);
    }
    unsigned char* pixelsOut = nullptr;
    int width = 0;
    int height = 0;
    atlas->GetTexDataAsRGBA32(&pixelsOut, &width, &height);
    // The renderer takes the RGBA copy; the single channel and the font
    // files are not needed again.
    IM_FREE(atlas->TexPixelsAlpha8);
    atlas->TexPixelsAlpha8 = nullptr;
    atlas->ClearInputData();
    built.atlas = std::move(atlas);
    return built;
}

FontKeeper::FontKeeper(FontLocator locator) : locator_(std::move(locator)) {}

FontKeeper::~FontKeeper()
{
    if (work_.valid()) {
        work_.wait();
    }
    if (contextAtlas_ != nullptr && ImGui::GetCurrentContext() != nullptr && ImGui::GetIO().Fonts == current_.get()) {
        ImGui::GetIO().Fonts = contextAtlas_;
    }
}

void FontKeeper::LimitAtlasSize(int side)
{
    if (side > 0) {
        sizeLimit_ = std::min(side, kAtlasSizeLimit);
    }
}

bool FontKeeper::Update(float pixelScale, const ScanResults* results, std::uint64_t resultsGeneration)
{
    bool changed = false;
    if (current_ == nullptr) {
        Install(BuildFontAtlas(AtlasRequest{pixelScale, tally_.ExtrasByUse(), sizeLimit_}, locator_));
        changed = true;
    }
    if (results != nullptr && (!seenAny_ || resultsGeneration != seenGeneration_)) {
        seenAny_ = true;
        seenGeneration_ = resultsGeneration;
        if (results->root != nullptr) {
            std::string names = NonAsciiNames(*results->root);
            if (!names.empty()) {
                namesToRead_.push_back(std::move(names));
            }
        }
    }
    if (work_.valid() && work_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        Work done = work_.get();
        tally_ = std::move(done.tally);
        if (done.built) {
            Install(std::move(done.atlas));
            changed = true;
        }
    }
    if (!work_.valid() && (!namesToRead_.empty() || pixelScale != atlasScale_)) {
        StartWork(pixelScale);
    }
    return changed;
}

void FontKeeper::StartWork(float pixelScale)
{
    auto job = [tally = tally_, names = namesToRead_, pixelScale, shownScale = atlasScale_, sizeLimit = sizeLimit_,
                locator = locator_]() mutable {
        Work work{std::move(tally), false, {}};
        bool grew = false;
        for (const std::string& text : names) {
            grew = work.tally.AddText(text) || grew;
        }
        if (grew || pixelScale != shownScale) {
            work.atlas = BuildFontAtlas(AtlasRequest{pixelScale, work.tally.ExtrasByUse(), sizeLimit}, locator);
            work.built = true;
        }
        return work;
    };
    try {
        work_ = std::async(std::launch::async, std::move(job));
        namesToRead_.clear();
    } catch (const std::system_error&) {
        // No thread to be had now: the names wait for the next frame.
    }
}

void FontKeeper::WaitForBuilder()
{
    // What it made goes in at the next Update, not here: only Update may
    // change io.Fonts.
    if (work_.valid()) {
        work_.wait();
    }
}

void FontKeeper::Install(BuiltAtlas built)
{
    ImGuiIO& io = ImGui::GetIO();
    if (contextAtlas_ == nullptr) {
        contextAtlas_ = io.Fonts;
    }
    if (io.FontDefault != nullptr && io.FontDefault->ContainerAtlas == io.Fonts) {
        io.FontDefault = nullptr;
    }
    // Nothing drawn with it is still waiting to be rendered: Update runs
    // between frames. It goes at the next change all the same.
    retired_ = std::move(current_);
    current_ = std::move(built.atlas);
    io.Fonts = current_.get();
    atlasScale_ = built.pixelScale;
    ++atlasesBuilt_;
    if (built.builtInFont && !toldBuiltIn_) {
        toldBuiltIn_ = true;
        std::fprintf(stderr, "quillox: no scalable font was found; names are drawn with the built-in font, "
                             "which has Latin letters only\n");
    }
    if (built.extrasLeftOut != 0) {
        std::fprintf(stderr, "quillox: the font atlas is full at %dx%d pixels; %zu rarely used characters are drawn as a placeholder\n",
                     current_->TexWidth, current_->TexHeight, built.extrasLeftOut);
    }
}
