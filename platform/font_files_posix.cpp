#include "platform/font_files.h"

#include <cstring>
#include <memory>

#include <fontconfig/fontconfig.h>

namespace {

// More would rarely add a character and each costs a read of its file at
// every atlas build.
constexpr int kMaxFallbackFonts = 4;

struct PatternFree {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct CharSetFree {
    void operator()(FcCharSet* set) const { FcCharSetDestroy(set); }
};
using Pattern = std::unique_ptr<FcPattern, PatternFree>;
using CharSet = std::unique_ptr<FcCharSet, CharSetFree>;

CharSet MakeCharSet(const std::vector<char32_t>& codePoints)
{
    CharSet set(FcCharSetCreate());
    for (const char32_t codePoint : codePoints) {
        FcCharSetAddChar(set.get(), codePoint);
    }
    return set;
}

// The best sans font for `wanted` as the desktop would pick it, whatever it
// covers: the caller judges its coverage. Colour fonts are bitmaps our
// rasteriser cannot draw, and are asked away.
Pattern MatchSans(const FcCharSet* wanted)
{
    if (FcInit() == FcFalse) {
        return nullptr;
    }
    Pattern pattern(FcPatternCreate());
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcPatternAddBool(pattern.get(), FC_COLOR, FcFalse);
    if (wanted != nullptr) {
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, wanted);
    }
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (result != FcResultMatch) {
        return nullptr;
    }
    return match;
}

// TrueType and OpenType (CFF outlines) files only: Type 1 and bitmap
// formats are not read by the atlas builder.
bool Readable(const FcPattern* match)
{
    FcChar8* format = nullptr;
    if (FcPatternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch) {
        return false;
    }
    const char* text = reinterpret_cast<const char*>(format);
    FcBool scalable = FcFalse;
    FcBool color = FcFalse;
    FcPatternGetBool(match, FC_SCALABLE, 0, &scalable);
    FcPatternGetBool(match, FC_COLOR, 0, &color);
    return scalable == FcTrue && color == FcFalse && (std::strcmp(text, "TrueType") == 0 || std::strcmp(text, "CFF") == 0);
}

FontFile FileOf(const FcPattern* match)
{
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch) {
        return {};
    }
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // Above 16 bits the index names a named instance of a variable font;
    // the face is in the low bits.
    return FontFile{reinterpret_cast<const char*>(file), index & 0xFFFF};
}

bool Covers(const FcPattern* match, char32_t codePoint)
{
    FcCharSet* set = nullptr;
    return FcPatternGetCharSet(match, FC_CHARSET, 0, &set) == FcResultMatch && FcCharSetHasChar(set, codePoint);
}

} // namespace

FontFile FindInterfaceFontFile()
{
    // A letter of each script the interface font must carry.
    const CharSet wanted = MakeCharSet({U'A', U'\u00E9', U'\u03A9', U'\u0416'});
    const Pattern match = MatchSans(wanted.get());
    if (match == nullptr || !Readable(match.get()) || !Covers(match.get(), U'A')) {
        return {};
    }
    return FileOf(match.get());
}

std::vector<FontFile> FindFallbackFontFiles(const std::vector<char32_t>& codePoints)
{
    std::vector<FontFile> found;
    std::vector<char32_t> left = codePoints;
    while (!left.empty() && static_cast<int>(found.size()) < kMaxFallbackFonts) {
        const CharSet wanted = MakeCharSet(left);
        const Pattern match = MatchSans(wanted.get());
        if (match == nullptr || !Readable(match.get())) {
            break;
        }
        std::vector<char32_t> stillLeft;
        for (const char32_t codePoint : left) {
            if (!Covers(match.get(), codePoint)) {
                stillLeft.push_back(codePoint);
            }
        }
        if (stillLeft.size() == left.size()) {
            break;  // the best match covers none of them: no font does
        }
        found.push_back(FileOf(match.get()));
        left = std::move(stillLeft);
    }
    return found;
}
