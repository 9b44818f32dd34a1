#pragma once
// Where this system keeps the fonts the interface draws with. Each system
// answers in its own way (fontconfig on Linux, the Fonts folder on
// Windows); the choice of glyphs and the atlas are the interface's.
// May be called from any thread.

#include <string>
#include <vector>

struct FontFile {
    std::string path;  // WTF-8
    int index = 0;     // the face within a collection (.ttc); 0 for a single font
};

// A scalable sans font for Latin, Greek and Cyrillic letters, or an empty
// path when the system has none that our rasteriser reads.
FontFile FindInterfaceFontFile();

// Fonts that draw some of `codePoints` (none of them ASCII), the best
// first; a later one is there for the characters the earlier ones lack.
// Empty when no font has any of them.
std::vector<FontFile> FindFallbackFontFiles(const std::vector<char32_t>& codePoints);
