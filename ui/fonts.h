#pragma once
// The interface's fonts: a scalable font for Latin, Greek and Cyrillic,
// and, merged into it, the glyphs of every other character the scanned
// names use, taken from whichever of the system's fonts has them.
//
// Who touches what, and from which thread: a FontKeeper lives on the
// interface thread and is called there between frames. It reads the
// published results only there (they are the interface's while no scan
// runs), copying out the names that are not plain ASCII; a builder thread of
// its own decodes them and builds the next atlas, touching nothing else.
// The new atlas goes into io.Fonts between two frames, never during one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "platform/font_files.h"
#include "platform/wtf8.h"
#include "scan/accumulate.h"
#include "scan/model.h"

// The interface font's size in logical pixels.
inline constexpr float kInterfaceFontSize = 13.0f;
// The widest and tallest texture every OpenGL 3 driver of the last decade
// takes; a smaller limit from the driver lowers it.
inline constexpr int kAtlasSizeLimit = 4096;
// Drawn where no font has a character and the fonts have no U+FFFD of their
// own: an empty box, made in the atlas under this private-use code point.
inline constexpr char32_t kPlaceholderBox = 0xE000;
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Every character from U+0080 to U+FFFF that a set of names uses, with how
// often. The atlas holds 16-bit characters only (the interface library is
// built with 16-bit ImWchar): it draws anything past U+FFFF as U+FFFD, so
// those are only counted. Surrogates are not characters and are skipped.
class CodePointTally {
public:
    // Adds every character of `wtf8`. True when one not seen before came.
    bool AddText(std::string_view wtf8);
    bool Has(char32_t codePoint) const { return codePoint < counts_.size() && counts_[codePoint] != 0; }
    std::uint32_t Count(char32_t codePoint) const { return codePoint < counts_.size() ? counts_[codePoint] : 0; }
    std::size_t Distinct() const { return distinct_; }
    std::uint64_t BeyondBasicPlane() const { return beyondBasicPlane_; }
    // The characters seen that the atlas does not always hold, the most
    // used first (the lower code point first among equals).
    std::vector<char32_t> ExtrasByUse() const;

private:
    std::vector<std::uint32_t> counts_ = std::vector<std::uint32_t>(0x10000, 0);
    std::size_t distinct_ = 0;
    std::uint64_t beyondBasicPlane_ = 0;
};

// The names of `root` and of every folder below it that are not plain
// ASCII, and the file names of each folder whose files' names are not all
// plain ASCII (back to back, as the folder keeps them), each followed by a
// NUL. Reads the tree: only on the thread that owns the results. Plain
// names, nearly all of a usual tree, are passed over by a check of their
// bytes.
std::string NonAsciiNames(const FolderNode& root);

// Whether the atlas always holds `codePoint`: Basic Latin, Latin-1, Latin
// Extended-A and B, Greek, Cyrillic and its supplement, general punctuation
// and U+FFFD.
bool InBaseRanges(char32_t codePoint);

// Where the fonts come from: the system, or a test's own choice.
struct FontLocator {
    std::function<FontFile()> interfaceFont;
    std::function<std::vector<FontFile>(const std::vector<char32_t>&)> fallbackFonts;
};
FontLocator SystemFontLocator();

struct AtlasRequest {
    float pixelScale = 1.0f;
    std::vector<char32_t> extras;  // beyond the base ranges, the most wanted first
    int sizeLimit = kAtlasSizeLimit;
};

struct BuiltAtlas {
    std::unique_ptr<ImFontAtlas> atlas;  // built, pixels as RGBA ready for the renderer
    float pixelScale = 1.0f;
    std::size_t extrasKept = 0;     // the first of the request's extras it was given room for
    std::size_t extrasLeftOut = 0;  // the rest
    bool builtInFont = false;    // no scalable font was found or read
    std::string interfaceFontPath;
    std::vector<std::string> fallbackFontPaths;  // those that gave at least one glyph
};

// Builds an atlas with one font, of kInterfaceFontSize x pixelScale pixels:
// the interface font for the base ranges and the extras, and the fallback
// fonts merged in for the extras it lacks (each character from the first
// font that has it). The built-in font stands in when no interface font
// can be read. When the glyphs do not fit in sizeLimit x sizeLimit, the
// least wanted extras are left out until they do (drawn as the placeholder).
// Touches no interface context: may run on any thread.
BuiltAtlas BuildFontAtlas(const AtlasRequest& request, const FontLocator& locator);

// Keeps io.Fonts holding glyphs for every character of the scanned names.
// Must be destroyed before the ImGui context it served: it gives the
// context back its own atlas.
class FontKeeper {
public:
    explicit FontKeeper(FontLocator locator = SystemFontLocator());
    ~FontKeeper();
    FontKeeper(const FontKeeper&) = delete;
    FontKeeper& operator=(const FontKeeper&) = delete;

    // Before NewFrame. The first call builds the atlas at once; later ones
    // take the names of results of a generation not seen before and start
    // a new atlas off this thread when they bring characters not seen
    // before, or when the scale changed, and put a finished one in place.
    // True when io.Fonts changed and the renderer's font texture must be
    // made again. The font is drawn at AtlasScale() pixels per unit: the
    // caller sets io.FontGlobalScale to its inverse.
    bool Update(float pixelScale, const ScanResults* results, std::uint64_t resultsGeneration);
    float AtlasScale() const { return atlasScale_; }
    // The renderer's largest texture side (GL_MAX_TEXTURE_SIZE), when it is
    // below kAtlasSizeLimit.
    void LimitAtlasSize(int side);
    // Blocks until the builder thread has nothing left to do; what it made
    // goes in at the next Update.
    void WaitForBuilder();
    std::uint64_t AtlasesBuilt() const { return atlasesBuilt_; }
    // Names are being read or an atlas built, to be put in by an Update.
    bool Building() const { return work_.valid(); }
    const CodePointTally& Tally() const { return tally_; }

private:
    struct Work {
        CodePointTally tally;
        bool built = false;
        BuiltAtlas atlas;
    };
    void Install(BuiltAtlas built);
    void StartWork(float pixelScale);

    FontLocator locator_;
    int sizeLimit_ = kAtlasSizeLimit;
    CodePointTally tally_;
    std::vector<std::string> namesToRead_;
    std::future<Work> work_;
    std::unique_ptr<ImFontAtlas> current_;
    std::unique_ptr<ImFontAtlas> retired_;
    ImFontAtlas* contextAtlas_ = nullptr;
    float atlasScale_ = 0.0f;
    std::uint64_t seenGeneration_ = 0;
    bool seenAny_ = false;
    std::uint64_t atlasesBuilt_ = 0;
    bool toldBuiltIn_ = false;
};
