// The interface's fonts: after a scan, every character of the scanned names
// has a glyph in the atlas when the system has a font for it, and one that
// no font has is drawn as a visible placeholder, never as '?'.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fs_path.h"
#include "session/scan_session.h"
#include "tests/support/headless_ui.h"
#include "tests/support/temp_tree.h"
#include "ui/fonts.h"

namespace {

// Names in five scripts, as folders and as files inside them.
const std::vector<std::string> kScriptNames = {
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95",                          // 中文目录
    "\xE6\x8A\xA5\xE5\x91\x8A.txt",                                                  // 报告.txt
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB",  // 日本語のファイル
    "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A.doc",                          // カタカナ.doc
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                                          // 한국어
    "\xEB\xAC\xB8\xEC\x84\x9C.odt",                                                  // 문서.odt
    "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9",                      // Русский
    "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt",                                          // файл.txt
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC",              // Ελληνικά
    "\xCE\xB1\xCF\x81\xCF\x87\xCE\xB5\xCE\xAF\xCE\xBF.txt",                          // αρχείο.txt
};

std::vector<char32_t> CodePointsOf(const std::string& text)
{
    std::vector<char32_t> codePoints;
    for (std::size_t at = 0; at < text.size();) {
        const Wtf8Step step = DecodeWtf8At(text, at);
        EXPECT_TRUE(step.valid);
        codePoints.push_back(step.codePoint);
        at += step.length;
    }
    return codePoints;
}

// Whether the system has fonts for these names at all; the tests that need
// them skip, saying so, where it does not.
std::string MissingSystemFonts()
{
    if (FindInterfaceFontFile().path.empty()) {
        return "the system offers no scalable sans font (on Linux, scripts/setup installs fonts-dejavu-core)";
    }
    if (FindFallbackFontFiles({0x4E2D, 0x30AB, 0xD55C}).empty()) {
        return "the system offers no CJK font (on Linux, scripts/setup installs fonts-wqy-microhei)";
    }
    return {};
}

// A scan of a fixture tree, with the session that holds its results.
struct ScannedTree {
    TempTree tree;
    ScanSession session;

    // A file of a few bytes at `relative` (WTF-8, '/' between names), with
    // the folders above it.
    void File(const std::string& relative)
    {
        const std::filesystem::path path = ToFsPath(tree.RootString() + "/" + relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << "data";
    }

    // A new set of results each time, as a scan started from the window
    // makes.
    void Scan()
    {
        session.Reset();
        session.WalkHere(tree.RootString());
    }
    bool UpdateFonts(FontKeeper& fonts, float scale = 1.0f)
    {
        return fonts.Update(scale, session.Results(), session.Generation());
    }
};

// Starts the keeper, lets it read the results and finish its builder, and
// puts what it made in place.
bool SettleFonts(FontKeeper& fonts, ScannedTree& scanned, float scale = 1.0f)
{
    bool changed = scanned.UpdateFonts(fonts, scale);
    fonts.WaitForBuilder();
    changed = scanned.UpdateFonts(fonts, scale) || changed;
    fonts.WaitForBuilder();
    return scanned.UpdateFonts(fonts, scale) || changed;
}

const ImFont& ShownFont()
{
    return *ImGui::GetIO().Fonts->Fonts[0];
}

// The code points of the glyphs the last frame drew, in drawing order,
// found by their place in the atlas.
std::vector<ImWchar> DrawnGlyphs(const ImFont& font)
{
    std::map<std::pair<float, float>, ImWchar> byUv;
    for (const ImFontGlyph& glyph : font.Glyphs) {
        if (glyph.Visible) {
            byUv[{glyph.U0, glyph.V0}] = static_cast<ImWchar>(glyph.Codepoint);
        }
    }
    std::vector<ImWchar> drawn;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; data != nullptr && list < data->CmdListsCount; ++list) {
        const ImVector<ImDrawVert>& vertices = data->CmdLists[list]->VtxBuffer;
        // Each glyph is a quad of four vertices, its top left first.
        for (int at = 0; at + 3 < vertices.Size; ++at) {
            const auto found = byUv.find({vertices[at].uv.x, vertices[at].uv.y});
            if (found != byUv.end() && vertices[at + 2].uv.x > vertices[at].uv.x) {
                drawn.push_back(found->second);
                at += 3;
            }
        }
    }
    return drawn;
}

void DrawText(HeadlessUi& ui, const std::string& text)
{
    ui.Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 200));
        ImGui::Begin("##names", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoDecoration);
        ImGui::TextUnformatted(text.c_str());
        ImGui::End();
    });
}

FontLocator NoFonts()
{
    return FontLocator{[] { return FontFile{}; }, [](const std::vector<char32_t>&) { return std::vector<FontFile>{}; }};
}

TEST(FontKeeperTest, HasAGlyphForEveryCharacterOfTheScannedNames)
{
    if (const std::string missing = MissingSystemFonts(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    HeadlessUi ui;
    ScannedTree scanned;
    for (std::size_t at = 0; at + 1 < kScriptNames.size(); at += 2) {
        scanned.File(kScriptNames[at] + "/" + kScriptNames[at + 1]);
    }
    scanned.Scan();
    FontKeeper fonts;
    EXPECT_TRUE(SettleFonts(fonts, scanned));

    const ImFont& font = ShownFont();
    for (const std::string& name : kScriptNames) {
        for (const char32_t codePoint : CodePointsOf(name)) {
            EXPECT_NE(font.FindGlyphNoFallback(static_cast<ImWchar>(codePoint)), nullptr)
                << name << ": U+" << std::hex << static_cast<std::uint32_t>(codePoint);
        }
    }
    // And drawing a name uses those glyphs, not the placeholder.
    DrawText(ui, kScriptNames[0]);
    const std::vector<ImWchar> drawn = DrawnGlyphs(ShownFont());
    const std::vector<char32_t> expected = CodePointsOf(kScriptNames[0]);
    EXPECT_EQ(std::vector<char32_t>(drawn.begin(), drawn.end()), expected);
}

TEST(FontKeeperTest, BuildsAgainOnlyWhenAScanBringsNewCharacters)
{
    if (const std::string missing = MissingSystemFonts(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    HeadlessUi ui;
    ScannedTree scanned;
    scanned.File(kScriptNames[0] + "/" + kScriptNames[1]);
    scanned.Scan();
    FontKeeper fonts;
    SettleFonts(fonts, scanned);
    const std::uint64_t built = fonts.AtlasesBuilt();
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;

    // The same names again, and Latin ones the atlas always holds.
    scanned.File("caf\xC3\xA9/\xD0\x96.txt");
    scanned.Scan();
    EXPECT_FALSE(SettleFonts(fonts, scanned));
    EXPECT_EQ(fonts.AtlasesBuilt(), built);
    EXPECT_EQ(ImGui::GetIO().Fonts, atlas);

    // A Korean name is new.
    scanned.File(kScriptNames[4] + "/a.txt");
    scanned.Scan();
    EXPECT_TRUE(SettleFonts(fonts, scanned));
    EXPECT_EQ(fonts.AtlasesBuilt(), built + 1);
    EXPECT_NE(ShownFont().FindGlyphNoFallback(0xD55C), nullptr);  // 한
    // What the earlier scan brought stays.
    EXPECT_NE(ShownFont().FindGlyphNoFallback(0x4E2D), nullptr);  // 中
}

TEST(FontKeeperTest, BuildsAtTheNewScaleWhenTheScaleChanges)
{
    HeadlessUi ui;
    ScannedTree scanned;
    FontKeeper fonts;
    EXPECT_TRUE(SettleFonts(fonts, scanned, 1.0f));
    EXPECT_FLOAT_EQ(ShownFont().FontSize, kInterfaceFontSize);
    EXPECT_TRUE(SettleFonts(fonts, scanned, 2.0f));
    EXPECT_FLOAT_EQ(fonts.AtlasScale(), 2.0f);
    EXPECT_FLOAT_EQ(ShownFont().FontSize, 2.0f * kInterfaceFontSize);
    EXPECT_FALSE(SettleFonts(fonts, scanned, 2.0f));
}

TEST(FontKeeperTest, GivesTheContextItsOwnAtlasBackWhenItGoes)
{
    HeadlessUi ui;
    ImFontAtlas* own = ImGui::GetIO().Fonts;
    {
        FontKeeper fonts(NoFonts());
        fonts.Update(1.0f, nullptr, 0);
        EXPECT_NE(ImGui::GetIO().Fonts, own);
    }
    EXPECT_EQ(ImGui::GetIO().Fonts, own);
}

struct PlaceholderCase {
    const char* label;
    bool systemFonts;
    std::string text;
};

// A character no font has, and one past U+FFFF (16-bit characters only),
// are both drawn as the one placeholder: the font's own U+FFFD or the box.
TEST(FontKeeperTest, DrawsAPlaceholderNeverAQuestionMarkForACharacterNoFontHas)
{
    const std::vector<PlaceholderCase> cases = {
        {"system fonts, a noncharacter", true, "x\xEF\xB7\x90y"},           // U+FDD0
        {"system fonts, past U+FFFF", true, "x\xF0\x9F\x98\x80y"},          // U+1F600
        {"system fonts, invalid bytes", true, "x\xFFy"},
        {"built-in font, Cyrillic", false, "x\xD0\x96y"},                   // Ж
        {"built-in font, past U+FFFF", false, "x\xF0\x9F\x98\x80y"},
    };
    const bool systemFontsPresent = MissingSystemFonts().empty();
    for (const PlaceholderCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.systemFonts && !systemFontsPresent) {
            continue;
        }
        HeadlessUi ui;
        // Results as a scan leaves them, with the name as a file's: no file
        // system need hold such a name.
        ScanResults results = BeginScanResults("/data");
        results.root->KeepFile(c.text, FileRecord{});
        FontKeeper fonts(c.systemFonts ? SystemFontLocator() : NoFonts());
        testing::internal::CaptureStderr();
        fonts.Update(1.0f, &results, 1);
        fonts.WaitForBuilder();
        fonts.Update(1.0f, &results, 1);
        const std::string told = testing::internal::GetCapturedStderr();

        const ImFont& font = ShownFont();
        ASSERT_NE(font.FallbackGlyph, nullptr);
        const ImWchar placeholder = static_cast<ImWchar>(font.FallbackGlyph->Codepoint);
        EXPECT_TRUE(placeholder == kReplacementCharacter || placeholder == kPlaceholderBox) << placeholder;
        EXPECT_TRUE(font.FallbackGlyph->Visible);
        DrawText(ui, c.text);
        EXPECT_EQ(DrawnGlyphs(font), (std::vector<ImWchar>{'x', placeholder, 'y'}));
        if (!c.systemFonts) {
            EXPECT_EQ(placeholder, kPlaceholderBox);
            EXPECT_NE(told.find("no scalable font was found"), std::string::npos) << told;
        }
    }
}

TEST(BuildFontAtlasTest, DrawsTheBoxWithInkInTheAtlas)
{
    const BuiltAtlas built = BuildFontAtlas(AtlasRequest{}, NoFonts());
    ASSERT_NE(built.atlas, nullptr);
    EXPECT_TRUE(built.builtInFont);
    const ImFontGlyph* box = built.atlas->Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(kPlaceholderBox));
    ASSERT_NE(box, nullptr);
    const ImFontAtlas& atlas = *built.atlas;
    int ink = 0;
    const int left = static_cast<int>(box->U0 * atlas.TexWidth);
    const int right = static_cast<int>(box->U1 * atlas.TexWidth);
    const int top = static_cast<int>(box->V0 * atlas.TexHeight);
    const int bottom = static_cast<int>(box->V1 * atlas.TexHeight);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            ink += (atlas.TexPixelsRGBA32[y * atlas.TexWidth + x] >> 24) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 0);
    EXPECT_LT(ink, (right - left) * (bottom - top)) << "a box, not a filled block";
}

// Files that are not fonts, or a face a collection does not have, leave the
// built-in font in place instead of stopping the program.
TEST(BuildFontAtlasTest, FallsBackToTheBuiltInFontForAFileItCannotRead)
{
    TempTree tree;
    const std::string garbage = tree.File("garbage.ttf", 0).string();
    {
        std::ofstream out(garbage, std::ios::binary);
        out << std::string(4096, '\x5A');
    }
    std::vector<FontFile> unreadable = {
        {garbage, 0},
        {(tree.Root() / "absent.ttf").string(), 0},
        {tree.File("empty.ttf", 0).string(), 0},
    };
    // A collection that claims more faces than it holds.
    const std::string collection = tree.File("claims.ttc", 0).string();
    {
        std::ofstream out(collection, std::ios::binary);
        out << std::string("ttcf\0\x02\0\0\0\0\x03\xE8", 12);
    }
    unreadable.push_back({collection, 900});
    if (const FontFile system = FindInterfaceFontFile(); !system.path.empty()) {
        unreadable.push_back({system.path, 57});  // no such face
        // The same font cut short: its tables run past the end.
        std::ifstream in(ToFsPath(system.path), std::ios::binary);
        std::string head(2048, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        const std::string cut = tree.File("cut.ttf", 0).string();
        std::ofstream(cut, std::ios::binary) << head;
        unreadable.push_back({cut, 0});
    }
    for (const FontFile& file : unreadable) {
        SCOPED_TRACE(file.path + " #" + std::to_string(file.index));
        const FontLocator locator{[file] { return file; }, [file](const std::vector<char32_t>&) {
                                      return std::vector<FontFile>{file};
                                  }};
        const BuiltAtlas built = BuildFontAtlas(AtlasRequest{1.0f, {0x4E2D}, kAtlasSizeLimit}, locator);
        ASSERT_NE(built.atlas, nullptr);
        EXPECT_TRUE(built.builtInFont);
        EXPECT_TRUE(built.fallbackFontPaths.empty());
        EXPECT_NE(built.atlas->Fonts[0]->FindGlyphNoFallback('A'), nullptr);
    }
}

// More glyphs than the texture limit holds: the most wanted are kept and the
// atlas stays within the limit.
TEST(BuildFontAtlasTest, KeepsTheMostWantedCharactersWhenTheyDoNotAllFit)
{
    if (const std::string missing = MissingSystemFonts(); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    std::vector<char32_t> extras;
    for (char32_t codePoint = 0x4E00; codePoint < 0x4E00 + 3000; ++codePoint) {
        extras.push_back(codePoint);
    }
    const int limit = 512;
    const BuiltAtlas built = BuildFontAtlas(AtlasRequest{1.0f, extras, limit}, SystemFontLocator());
    ASSERT_NE(built.atlas, nullptr);
    EXPECT_LE(built.atlas->TexWidth, limit);
    EXPECT_LE(built.atlas->TexHeight, limit);
    EXPECT_GT(built.extrasKept, 0u);
    EXPECT_LT(built.extrasKept, extras.size());
    EXPECT_EQ(built.extrasKept + built.extrasLeftOut, extras.size());
    const ImFont& font = *built.atlas->Fonts[0];
    EXPECT_NE(font.FindGlyphNoFallback(static_cast<ImWchar>(extras.front())), nullptr);
    EXPECT_EQ(font.FindGlyphNoFallback(static_cast<ImWchar>(extras.back())), nullptr);
    EXPECT_NE(font.FindGlyphNoFallback('A'), nullptr) << "the base ranges are never given up";
}

} // namespace
