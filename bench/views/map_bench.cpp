// The Overview with the file map of a drive of 1,000,000 files kept one by
// one in 100,000 folders, drawn headlessly (an ImGui context with no window
// and no GPU). With a texture hook, as the window has, the cushions are one
// picture; without, every tile is a rectangle. The first frame after a
// change (layout, shading, labels) is measured on its own.

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/main_window.h"
#include "bench/views/headless_context.h"
#include "ui/texture.h"
#include "ui/theme.h"
#include "views/app_state.h"
#include "views/folder_map.h"

namespace {

// Stands in for the window's OpenGL textures: the picture is made, not sent.
ImTextureID FakeUpload(ImTextureID previous, const std::uint32_t*, int, int)
{
    return previous != nullptr ? previous : reinterpret_cast<ImTextureID>(std::intptr_t{1});
}
void FakeRelease(ImTextureID) {}

const std::array<const char*, 12> kExtensions = {".dll", ".exe", ".jpg", ".png", ".mp4", ".pdf",
                                                 ".txt", ".log", ".zip", ".json", ".so", ".bin"};

// Folders under a folder picked with a bias towards early ones (some deep,
// a few very wide); files spread over the folders with sizes over nine
// orders of magnitude, each taking whole 4 KiB blocks on the disk.
std::shared_ptr<FolderNode> MakeDriveTreeWithFiles(std::size_t folderCount, std::size_t fileCount)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::shared_ptr<FolderNode>> nodes(folderCount);
    std::vector<std::size_t> parentOf(folderCount, 0);
    nodes[0] = std::make_shared<FolderNode>();
    nodes[0]->name = "/";
    nodes[0]->path = "/";
    for (std::size_t i = 1; i < folderCount; ++i) {
        const double pick = unit(random);
        parentOf[i] = static_cast<std::size_t>(pick * pick * static_cast<double>(i));
        FolderNode* parent = nodes[parentOf[i]].get();
        auto folder = std::make_shared<FolderNode>();
        folder->name = "folder" + std::to_string(i);
        folder->path = (parent == nodes[0].get() ? "/" : parent->path + "/") + folder->name;
        folder->parent = parent;
        parent->children.push_back(folder);
        nodes[i] = std::move(folder);
    }
    std::vector<std::array<std::uint64_t, kExtensions.size()>> bytes(folderCount);
    std::uniform_int_distribution<std::size_t> anyFolder(0, folderCount - 1);
    std::uniform_int_distribution<std::size_t> anyExtension(0, kExtensions.size() - 1);
    std::uniform_real_distribution<double> magnitude(0.0, 9.0);
    for (std::size_t file = 0; file < fileCount; ++file) {
        const std::size_t at = anyFolder(random);
        const std::size_t extension = anyExtension(random);
        FileRecord record;
        record.size = static_cast<std::uint64_t>(std::pow(10.0, magnitude(random)));
        record.diskSize = (record.size + 4095) / 4096 * 4096;
        nodes[at]->KeepFile("file" + std::to_string(file) + kExtensions[extension], record);
        for (FolderNode* up = nodes[at].get(); up != nullptr; up = up->parent) {
            up->totalBytes += record.size;
            up->diskBytes += record.diskSize;
            ++up->fileCount;
        }
        bytes[at][extension] += record.size;
    }
    // Children come after their parents: from the end, every folder's
    // extension figures are whole when it is reached.
    for (std::size_t i = folderCount; i-- > 0;) {
        FolderNode& folder = *nodes[i];
        std::vector<std::pair<std::string, std::uint64_t>> figures;
        std::size_t dominant = 0;
        for (std::size_t e = 0; e < kExtensions.size(); ++e) {
            dominant = bytes[i][e] > bytes[i][dominant] ? e : dominant;
            if (bytes[i][e] > 0) {
                figures.emplace_back(kExtensions[e], bytes[i][e]);
            }
        }
        if (!figures.empty()) {
            folder.extensions = ExtensionTotals::FromNamed(figures, kExtensions[dominant]);
        }
        if (i != 0) {
            for (std::size_t e = 0; e < kExtensions.size(); ++e) {
                bytes[parentOf[i]][e] += bytes[i][e];
            }
        }
    }
    return nodes[0];
}

const std::shared_ptr<FolderNode>& SharedDrive()
{
    static const std::shared_ptr<FolderNode> drive = MakeDriveTreeWithFiles(100'000, 1'000'000);
    return drive;
}

void Publish(AppState& app)
{
    app.session.SimulateScanning(false);
    app.diskTotalGb = 500.0f;
    app.diskUsedGb = 320.0f;
    app.diskFreeGb = 180.0f;
    app.diskUsedPercent = 64.0f;
    // Shared between runs; the benchmarks never change it.
    app.session.Results()->root = SharedDrive();
}

void OverviewFrame(benchmark::State& state, bool withTextures)
{
    SetTextureHook(withTextures ? TextureHook{FakeUpload, FakeRelease} : TextureHook{});
    HeadlessContext ui;
    AppState app;
    Publish(app);
    app.activeTab = 0;
    ImGui::GetIO().MousePos = ImVec2(kWidth * 0.7f, kHeight * 0.5f);
    ui.Frame(app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    const MapLayoutCache& cache = *CurrentView(app).mapCache;
    state.counters["tiles"] = static_cast<double>(cache.tiles.size());
    state.counters["labels"] = static_cast<double>(cache.labels.size());
    state.counters["builds"] = static_cast<double>(cache.builds);
    // How square the tiles came out, over those of a pixel or more.
    double ratios = 0.0;
    double counted = 0.0;
    for (const MapTile& tile : cache.tiles) {
        if (tile.rect.width * tile.rect.height >= 1.0f) {
            ratios += AspectRatio(tile.rect);
            counted += 1.0;
        }
    }
    state.counters["meanAspect"] = counted > 0.0 ? ratios / counted : 0.0;
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
    SetTextureHook({});
}

void BM_OverviewFrameWithFileMap(benchmark::State& state)
{
    OverviewFrame(state, true);
}
BENCHMARK(BM_OverviewFrameWithFileMap)->Unit(benchmark::kMillisecond);

void BM_OverviewFrameWithFlatFileMap(benchmark::State& state)
{
    OverviewFrame(state, false);
}
BENCHMARK(BM_OverviewFrameWithFlatFileMap)->Unit(benchmark::kMillisecond);

// The frame after a change of the size choice: the map laid out, shaded
// and labelled anew.
void BM_OverviewFrameAfterSizeChoiceChange(benchmark::State& state)
{
    SetTextureHook({FakeUpload, FakeRelease});
    HeadlessContext ui;
    AppState app;
    Publish(app);
    app.activeTab = 0;
    ui.Frame(app);
    for (auto _ : state) {
        app.sizeBasis = app.sizeBasis == SizeBasis::OnDisk ? SizeBasis::Apparent : SizeBasis::OnDisk;
        ui.Frame(app);
    }
    state.counters["tiles"] = static_cast<double>(CurrentView(app).mapCache->tiles.size());
    SetTextureHook({});
}
BENCHMARK(BM_OverviewFrameAfterSizeChoiceChange)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
