#pragma once
// The colours of file extensions on the folder map and in its legend: a
// fixed table for the common ones, a hash of the name for the rest.

#include <array>
#include <string_view>

#include <imgui.h>

// Red in the lowest byte, then green, then blue; the top byte stays zero.
constexpr ImU32 PackRgb(unsigned red, unsigned green, unsigned blue)
{
    return static_cast<ImU32>(red | (green << 8) | (blue << 16));
}

struct ExtensionColorRow {
    std::string_view extension;  // lower case, with the leading dot
    ImU32 color;                 // PackRgb
};

inline constexpr std::array<ExtensionColorRow, 27> ExtensionColorTable{{
    {".mp4", PackRgb(50, 200, 90)},   {".mkv", PackRgb(40, 180, 80)},   {".avi", PackRgb(60, 190, 70)},
    {".mp3", PackRgb(100, 210, 100)}, {".flac", PackRgb(80, 200, 80)},  {".wav", PackRgb(70, 195, 85)},
    {".jpg", PackRgb(230, 160, 40)},  {".jpeg", PackRgb(230, 160, 40)}, {".png", PackRgb(220, 170, 50)},
    {".gif", PackRgb(200, 150, 60)},  {".bmp", PackRgb(210, 155, 55)},  {".webp", PackRgb(215, 160, 45)},
    {".exe", PackRgb(80, 120, 230)},  {".dll", PackRgb(70, 110, 220)},  {".msi", PackRgb(60, 100, 210)},
    {".pdf", PackRgb(220, 70, 60)},   {".docx", PackRgb(60, 140, 230)}, {".doc", PackRgb(70, 130, 220)},
    {".xlsx", PackRgb(50, 180, 100)}, {".pptx", PackRgb(230, 100, 50)}, {".txt", PackRgb(180, 180, 180)},
    {".zip", PackRgb(190, 130, 60)},  {".rar", PackRgb(180, 120, 55)},  {".7z", PackRgb(200, 140, 65)},
    {".tmp", PackRgb(110, 110, 110)}, {".log", PackRgb(120, 120, 120)}, {".bak", PackRgb(100, 100, 100)},
}};

// The colour of an extension: its table row when one matches exactly (case
// matters), otherwise channels from the 32-bit FNV-1a hash of its bytes,
// each between 80 and 207. Hovered colours are brighter and more opaque.
ImU32 ExtensionColor(std::string_view extension, bool hovered);
