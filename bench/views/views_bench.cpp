// One whole interface frame of each view tab, drawn headlessly (an ImGui
// context with no window and no GPU): NewFrame, the main window with the tab,
// Render. Trees and lists are published by hand, as a finished scan leaves
// them.

#include <array>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/app_state.h"
#include "app/main_window.h"
#include "bench/views/headless_context.h"
#include "ui/theme.h"
#include "scan/results_removal.h"
#include "history/history_comparison.h"
#include "history/history_store.h"
#include "views/folder_map.h"
#include "views/folder_table.h"

namespace {

const std::array<const char*, 30> kExtensions = {
    ".dll", ".exe", ".sys", ".mui", ".jpg", ".png", ".mp4", ".mp3", ".pdf", ".docx",
    ".txt", ".log", ".tmp", ".zip", ".cab", ".msi", ".json", ".xml", ".js", ".py",
    ".h",   ".cpp", ".bin", ".dat", ".db",  ".iso", ".mkv", ".webp", ".ttf", ".pak",
};

// A tree of `folderCount` folders holding `fileCount` files, shaped like a
// real drive: a new folder goes under a folder picked with a bias towards
// early ones, so some folders are deep and a few are very wide; file sizes
// spread over nine orders of magnitude. Nodes are allocated depth first, in
// the order a directory walk creates them.
std::shared_ptr<FolderNode> MakeDriveTree(std::size_t folderCount, std::size_t fileCount)
{
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<std::size_t> parentOf(folderCount, 0);
    std::vector<std::vector<std::size_t>> childrenOf(folderCount);
    for (std::size_t i = 1; i < folderCount; ++i) {
        const double pick = unit(random);
        parentOf[i] = static_cast<std::size_t>(pick * pick * static_cast<double>(i));
        childrenOf[parentOf[i]].push_back(i);
    }

    // Own bytes per extension and own files of each folder.
    std::vector<std::array<std::uint64_t, kExtensions.size()>> bytes(folderCount);
    std::vector<std::uint64_t> files(folderCount);
    std::uniform_int_distribution<std::size_t> anyFolder(0, folderCount - 1);
    std::uniform_int_distribution<std::size_t> anyExtension(0, kExtensions.size() - 1);
    std::uniform_real_distribution<double> magnitude(0.0, 9.0);
    for (std::size_t file = 0; file < fileCount; ++file) {
        const std::size_t at = anyFolder(random);
        bytes[at][anyExtension(random)] += static_cast<std::uint64_t>(std::pow(10.0, magnitude(random)));
        ++files[at];
    }

    std::vector<std::size_t> order;  // depth first, parents before children
    order.reserve(folderCount);
    for (std::vector<std::size_t> pending{0}; !pending.empty();) {
        const std::size_t index = pending.back();
        pending.pop_back();
        order.push_back(index);
        pending.insert(pending.end(), childrenOf[index].rbegin(), childrenOf[index].rend());
    }

    std::vector<std::shared_ptr<FolderNode>> nodes(folderCount);
    for (const std::size_t index : order) {
        auto folder = std::make_shared<FolderNode>();
        if (index == 0) {
            folder->name = std::string(1, '/');
            folder->path = folder->name;
        } else {
            FolderNode* parent = nodes[parentOf[index]].get();
            folder->name = std::string("folder").append(std::to_string(index));
            folder->path = (parentOf[index] == 0 ? "/" : parent->path + "/") + folder->name;
            folder->parent = parent;
            parent->children.push_back(folder);
        }
        nodes[index] = std::move(folder);
    }

    // In reverse depth-first order every folder comes after all of its
    // descendants, so their totals are complete when it is reached.
    for (auto at = order.rbegin(); at != order.rend(); ++at) {
        const std::size_t index = *at;
        FolderNode& folder = *nodes[index];
        folder.fileCount = files[index];
        std::size_t dominant = 0;
        std::vector<std::pair<std::string, std::uint64_t>> figures;
        for (std::size_t e = 0; e < kExtensions.size(); ++e) {
            folder.totalBytes += bytes[index][e];
            dominant = bytes[index][e] > bytes[index][dominant] ? e : dominant;
            if (bytes[index][e] > 0) {
                figures.emplace_back(kExtensions[e], bytes[index][e]);
            }
        }
        // Every byte takes its room on the disk, so the map of either size
        // draws the same.
        folder.diskBytes = folder.totalBytes;
        if (folder.totalBytes > 0) {
            folder.extensions = ExtensionTotals::FromNamed(figures, kExtensions[dominant]);
        }
        if (index != 0) {
            files[parentOf[index]] += files[index];
            for (std::size_t e = 0; e < kExtensions.size(); ++e) {
                bytes[parentOf[index]][e] += bytes[index][e];
            }
        }
    }
    return nodes[0];
}

void PublishTree(AppState& app, std::shared_ptr<FolderNode> root)
{
    app.session.SimulateScanning(false);
    for (int key = 0; key < kCategoryCount; ++key) {
        app.session.Results()->categories[key].fileCount = root->fileCount / kCategoryCount;
        app.session.Results()->categories[key].totalBytes = root->totalBytes / kCategoryCount;
    }
    app.diskTotalGb = 500.0f;
    app.diskUsedGb = 320.0f;
    app.diskFreeGb = 180.0f;
    app.diskUsedPercent = 64.0f;
    app.session.Results()->root = std::move(root);
}

// The Overview with a published drive of 1,000,000 files in 100,000
// folders: storage, breakdown, and the map's layout, drawing, hit test and
// legend, with the mouse over the map.
void BM_OverviewFrame(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    PublishTree(app, MakeDriveTree(100'000, 1'000'000));
    app.activeTab = 0;
    ImGui::GetIO().MousePos = ImVec2(kWidth * 0.7f, kHeight * 0.5f);
    ui.Frame(app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_OverviewFrame)->Unit(benchmark::kMillisecond);

// The names of a way `levels` deep from `root`, each step into the subfolder
// with the most subfolders of its own: the kind of folder a user zooms into.
std::vector<std::string> BusiestWay(const FolderNode& root, int levels)
{
    std::vector<std::string> way;
    const FolderNode* node = &root;
    for (int level = 0; level < levels && !node->children.empty(); ++level) {
        const FolderNode* busiest = node->children.front().get();
        for (const auto& child : node->children) {
            busiest = child->children.size() > busiest->children.size() ? child.get() : busiest;
        }
        way.push_back(busiest->name);
        node = busiest;
    }
    return way;
}

// The same Overview with the map zoomed three levels into the drive: the
// way resolved, the breadcrumb, and the zoomed folder's map and legend.
void BM_OverviewFrameZoomedThreeLevels(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    PublishTree(app, MakeDriveTree(100'000, 1'000'000));
    app.activeTab = 0;
    CurrentView(app).mapZoomPath = BusiestWay(*app.session.Results()->root, 3);
    const std::size_t zoomLevels = CurrentView(app).mapZoomPath.size();
    ImGui::GetIO().MousePos = ImVec2(kWidth * 0.7f, kHeight * 0.5f);
    ui.Frame(app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    state.counters["levels"] = static_cast<double>(zoomLevels);
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_OverviewFrameZoomedThreeLevels)->Unit(benchmark::kMillisecond);

// Taking a trashed file out of the results when it lies `depth` folders
// below the root: finding its folder and lowering every figure on the way
// up. The figures are large enough that the repeated subtraction never
// reaches zero; items are folder levels, so the rate shows the cost of one.
void BM_RemoveFileUpChain(benchmark::State& state)
{
    constexpr std::uint64_t kHuge = 1ull << 60;
    const int depth = static_cast<int>(state.range(0));
    AppState app;
    auto root = std::make_shared<FolderNode>();
    root->name = "/";
    root->path = "/";
    FolderNode* node = root.get();
    for (int level = 0; level < depth; ++level) {
        // Siblings on the way, as a real folder has, each one compared.
        for (int sibling = 0; sibling < 8; ++sibling) {
            auto other = std::make_shared<FolderNode>();
            other->name = "other" + std::to_string(sibling);
            other->path = node->path + (node == root.get() ? "" : "/") + other->name;
            other->parent = node;
            node->children.push_back(other);
        }
        auto child = std::make_shared<FolderNode>();
        child->name = "level" + std::to_string(level);
        child->path = node->path + (node == root.get() ? "" : "/") + child->name;
        child->parent = node;
        node->children.push_back(child);
        node = child.get();
    }
    for (FolderNode* at = node; at != nullptr; at = at->parent) {
        at->totalBytes = kHuge;
        at->fileCount = kHuge;
        at->categoryBytes[static_cast<int>(FileCategory::Media)] = kHuge;
        at->extensions = ExtensionTotals::FromNamed({{".mkv", kHuge}, {".mp4", kHuge / 2}, {".jpg", kHuge / 4}}, ".mkv");
    }
    app.session.Results()->categories[static_cast<int>(FileCategory::Media)].totalBytes = kHuge;
    app.session.Results()->categories[static_cast<int>(FileCategory::Media)].fileCount = kHuge;
    app.session.Results()->root = root;
    const std::string file = node->path + "/film.mkv";
    for (auto _ : state) {
        benchmark::DoNotOptimize(RemoveFileFromResults(app, file, 1));
    }
    state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_RemoveFileUpChain)->Arg(10)->Arg(30)->Arg(100);

// A root with one folder, "wide", of 50,000 subfolders of random sizes.
std::shared_ptr<FolderNode> MakeWideFolderTree()
{
    auto root = std::make_shared<FolderNode>();
    root->name = std::string(1, '/');
    root->path = root->name;
    auto wide = std::make_shared<FolderNode>();
    wide->name = std::string("wide");
    wide->path = std::string("/wide");
    wide->parent = root.get();
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> size(1, 1ull << 32);
    for (int i = 0; i < 50'000; ++i) {
        auto sub = std::make_shared<FolderNode>();
        sub->name = std::string("subfolder").append(std::to_string(i));
        sub->path = "/wide/" + sub->name;
        sub->parent = wide.get();
        sub->totalBytes = size(random);
        sub->fileCount = 1;
        wide->totalBytes += sub->totalBytes;
        wide->fileCount += 1;
        wide->children.push_back(std::move(sub));
    }
    root->totalBytes = wide->totalBytes;
    root->fileCount = wide->fileCount;
    root->children.push_back(wide);
    return root;
}

// Draws a first frame, then opens "wide" as a click on its arrow would.
void OpenWideFolder(HeadlessContext& ui, AppState& app)
{
    ImGui::GetIO().MousePos = ImVec2(-1000.0f, -1000.0f);
    ui.Frame(app);
    CurrentView(app).folderTable.openPaths.insert("/wide");
    CurrentView(app).folderTable.rowsStale = true;
    ui.Frame(app);
}

// The Folders tab with one open folder of 50,000 subfolders, the folder
// selected so the details list its twenty largest.
void BM_FoldersFrameWithWideOpenFolder(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    auto root = MakeWideFolderTree();
    FolderNode* wide = root->children.front().get();
    PublishTree(app, root);
    app.activeTab = 1;
    CurrentView(app).selectedFolder = wide;

    OpenWideFolder(ui, app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_FoldersFrameWithWideOpenFolder)->Unit(benchmark::kMillisecond);

// A folder of 50,000 files, as the table lists them: 50,000 rows below
// the open folder, one of them selected.
std::shared_ptr<FolderNode> MakeWideFileTree()
{
    auto root = MakeWideFolderTree();
    FolderNode& wide = *root->children.front();
    wide.children.clear();
    std::mt19937_64 random(11);
    std::uniform_int_distribution<std::uint64_t> size(1, 1ull << 32);
    for (int i = 0; i < 50'000; ++i) {
        FileRecord file;
        file.size = size(random);
        file.diskSize = (file.size + 4095) / 4096 * 4096;
        file.modified = 1'700'000'000u + static_cast<std::uint32_t>(i);
        wide.KeepFile(std::string("file").append(std::to_string(i)).append(".dat"), file);
    }
    return root;
}

void BM_FoldersFrameWithFiftyThousandFileRows(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    auto root = MakeWideFileTree();
    PublishTree(app, root);
    app.activeTab = 1;
    OpenWideFolder(ui, app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    state.counters["rows"] = static_cast<double>(CurrentView(app).folderTable.rows.size());
}
BENCHMARK(BM_FoldersFrameWithFiftyThousandFileRows)->Unit(benchmark::kMillisecond);

// What a change costs once (a sort, a folder opened): the table's rows of a
// folder of 50,000 files built afresh.
void BM_FolderRowsOfFiftyThousandFiles(benchmark::State& state)
{
    auto root = MakeWideFileTree();
    const std::unordered_set<std::string> open{"/", "/wide"};
    for (auto _ : state) {
        benchmark::DoNotOptimize(BuildFolderRows(*root, open, FolderSort{}, SizeBasis::OnDisk));
    }
}
BENCHMARK(BM_FolderRowsOfFiftyThousandFiles)->Unit(benchmark::kMillisecond);

// The Large Files tab with its full list of 100 rows of long paths.
void BM_LargeFilesFrame(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    for (int i = 0; i < 100; ++i) {
        app.session.Results()->largeFiles.push_back(LargeFileEntry{
            std::string("/home/someone/Projects/archive/very/deep/folder/structure/number")
                .append(std::to_string(i))
                .append("/disk-image.iso"),
            (200ull << 20) - static_cast<std::uint64_t>(i) * (1ull << 20), static_cast<FileCategory>(i % 5)});
    }
    app.activeTab = 2;
    ImGui::GetIO().MousePos = ImVec2(200.0f, 300.0f);  // over a path: its tooltip too
    ui.Frame(app);
    for (auto _ : state) {
        ui.Frame(app);
    }
}
BENCHMARK(BM_LargeFilesFrame)->Unit(benchmark::kMillisecond);

// A folder of its own for the history files the benchmarks write, removed
// with everything in it at the end.
class BenchFolder {
public:
    BenchFolder()
    {
        std::random_device seed;
        path_ = std::filesystem::temp_directory_path() / ("quillox-history-bench-" + std::to_string(seed()));
        std::filesystem::create_directories(path_);
    }
    ~BenchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;
    std::string File() const { return (path_ / "history.sqlite3").string(); }

private:
    std::filesystem::path path_;
};

const std::map<int, CategoryStats>& SampleCategories()
{
    static const AppState app;
    return app.session.Results()->categories;
}

// Copying the totals of a drive of 1,000,000 files in 60,000 folders off
// the tree, as the worker does before it publishes.
void BM_HistorySnapshotOfDriveTree(benchmark::State& state)
{
    const auto root = MakeDriveTree(60'000, 1'000'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(TakeScanSnapshot(*root, SampleCategories(), 1));
    }
}
BENCHMARK(BM_HistorySnapshotOfDriveTree)->Unit(benchmark::kMillisecond);

// Saving that drive's history on the history thread: the last saved scan
// loaded for comparison, then one transaction with the new scan. From the
// eleventh save on, each also deletes the oldest scan of the root.
void BM_HistorySaveOfDriveTree(benchmark::State& state)
{
    BenchFolder folder;
    const ScanSnapshot snapshot = TakeScanSnapshot(*MakeDriveTree(60'000, 1'000'000), SampleCategories(), 1);
    for (int i = 0; i < kHistoryScansKept; ++i) {
        RecordScan(folder.File(), snapshot, nullptr);
    }
    for (auto _ : state) {
        const HistoryOutcome outcome = RecordScan(folder.File(), snapshot, nullptr);
        if (!outcome.problem.empty()) {
            state.SkipWithError(outcome.problem.c_str());
            break;
        }
    }
    state.counters["file MB"] = static_cast<double>(std::filesystem::file_size(folder.File())) / 1e6;
}
BENCHMARK(BM_HistorySaveOfDriveTree)->Unit(benchmark::kMillisecond);

// Loading the last saved scan of that drive into the lookup the views use.
void BM_HistoryLoadPreviousOfDriveTree(benchmark::State& state)
{
    BenchFolder folder;
    const ScanSnapshot snapshot = TakeScanSnapshot(*MakeDriveTree(60'000, 1'000'000), SampleCategories(), 1);
    RecordScan(folder.File(), snapshot, nullptr);
    for (auto _ : state) {
        const auto previous = LoadLatestScan(folder.File(), snapshot.root);
        if (!previous || previous->FolderCount() != snapshot.folders.size()) {
            state.SkipWithError("the saved scan did not load");
            break;
        }
    }
}
BENCHMARK(BM_HistoryLoadPreviousOfDriveTree)->Unit(benchmark::kMillisecond);

// Making the "Grew most" list of a drive's root against an earlier scan in
// which every folder was smaller: done once when a folder is selected, not
// every frame.
void BM_GrewMostOfDriveRoot(benchmark::State& state)
{
    const auto root = MakeDriveTree(60'000, 1'000'000);
    BenchFolder folder;
    ScanSnapshot snapshot = TakeScanSnapshot(*root, SampleCategories(), 1);
    for (SavedFolder& saved : snapshot.folders) {
        saved.bytes /= 2;
    }
    RecordScan(folder.File(), snapshot, nullptr);
    const auto previous = LoadLatestScan(folder.File(), snapshot.root);
    for (auto _ : state) {
        benchmark::DoNotOptimize(GrewMost(*root, *previous));
    }
}
BENCHMARK(BM_GrewMostOfDriveRoot)->Unit(benchmark::kMillisecond);

// The Folders tab with one open folder of 50,000 subfolders and the changes
// since an earlier scan shown beside every row, the folder selected so the
// details also show its change and the folders below it that grew most.
void BM_FoldersFrameWithChangesShown(benchmark::State& state)
{
    HeadlessContext ui;
    AppState app;
    auto root = MakeWideFolderTree();
    FolderNode* wide = root->children.front().get();

    // The earlier scan: every third folder smaller, every third larger.
    auto previous = std::make_shared<PreviousScan>();
    previous->AddFolder(0, "", PreviousFolder{root->totalBytes / 2, 1, {}});
    previous->AddFolder(0, "wide", PreviousFolder{wide->totalBytes / 2, 1, {}});
    for (std::size_t i = 0; i < wide->children.size(); ++i) {
        const FolderNode& sub = *wide->children[i];
        const std::uint64_t bytes = i % 3 == 0 ? sub.totalBytes / 2 : i % 3 == 1 ? sub.totalBytes * 2 : sub.totalBytes;
        previous->AddFolder(1, sub.name, PreviousFolder{bytes, 1, {}});
    }
    PublishTree(app, root);
    previous->generation = app.session.Generation();
    HistoryReport report;
    report.generation = app.session.Generation();
    report.hasPrevious = true;
    report.previous = previous;
    app.session.ReceiveHistory(std::move(report));
    app.activeTab = 1;
    CurrentView(app).selectedFolder = wide;

    OpenWideFolder(ui, app);
    for (auto _ : state) {
        ui.Frame(app);
    }
    state.counters["vertices"] = static_cast<double>(ImGui::GetDrawData()->TotalVtxCount);
}
BENCHMARK(BM_FoldersFrameWithChangesShown)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
