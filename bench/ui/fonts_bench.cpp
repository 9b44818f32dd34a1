// What the fonts cost after a scan: copying the names that are not plain
// ASCII out of a tree of a million files (on the interface thread), reading
// their characters, and building an atlas of ~3000 CJK glyphs (both on the
// builder thread); and the first atlas, which the first frame waits for.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "scan/model.h"
#include "ui/fonts.h"

namespace {

constexpr int kFolders = 10000;
constexpr int kFilesPerFolder = 100;

// A CJK character from a block of 3000, as UTF-8.
std::string Han(int n)
{
    const char32_t codePoint = 0x4E00 + static_cast<char32_t>(n % 3000);
    std::string text;
    text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    return text;
}

// A million files in ten thousand folders; one file name in `everyNth` is
// Chinese (0: none), the rest plain.
std::shared_ptr<FolderNode> MakeTree(int everyNth)
{
    auto root = std::make_shared<FolderNode>();
    root->name = "/data";
    int counter = 0;
    for (int f = 0; f < kFolders; ++f) {
        auto folder = std::make_shared<FolderNode>();
        folder->name = "folder-" + std::to_string(f);
        folder->parent = root.get();
        for (int i = 0; i < kFilesPerFolder; ++i, ++counter) {
            std::string name = "file-" + std::to_string(i) + ".dat";
            if (everyNth != 0 && counter % everyNth == 0) {
                name = Han(counter) + Han(counter * 7) + Han(counter * 13) + ".txt";
            }
            folder->KeepFile(name, FileRecord{});
        }
        root->children.push_back(folder);
    }
    return root;
}

void BM_NonAsciiNames(benchmark::State& state)
{
    const auto root = MakeTree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(NonAsciiNames(*root));
    }
    state.counters["files"] = kFolders * kFilesPerFolder;
}
BENCHMARK(BM_NonAsciiNames)->Arg(0)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TallyCodePoints(benchmark::State& state)
{
    const auto root = MakeTree(static_cast<int>(state.range(0)));
    const std::string names = NonAsciiNames(*root);
    for (auto _ : state) {
        CodePointTally tally;
        tally.AddText(names);
        benchmark::DoNotOptimize(tally.ExtrasByUse());
    }
    state.counters["bytes"] = static_cast<double>(names.size());
}
BENCHMARK(BM_TallyCodePoints)->Arg(10)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildAtlas(benchmark::State& state)
{
    std::vector<char32_t> extras;
    for (char32_t codePoint = 0x4E00; codePoint < 0x4E00 + state.range(1); ++codePoint) {
        extras.push_back(codePoint);
    }
    const float scale = static_cast<float>(state.range(0));
    for (auto _ : state) {
        const BuiltAtlas built = BuildFontAtlas(AtlasRequest{scale, extras, kAtlasSizeLimit}, SystemFontLocator());
        state.counters["width"] = built.atlas->TexWidth;
        state.counters["height"] = built.atlas->TexHeight;
        state.counters["kept"] = static_cast<double>(built.extrasKept);
    }
}
// The interface font alone (the first frame's atlas), then with 3000 CJK
// glyphs; at 1x and 2x.
BENCHMARK(BM_BuildAtlas)->Args({1, 0})->Args({2, 0})->Args({1, 3000})->Args({2, 3000})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
