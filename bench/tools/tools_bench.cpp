// Run by hand: ./bench_tools (from the build folder's bench directory).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/folder_clean.h"
#include "platform/memory.h"
#include "tools/junk_cleaner.h"
#include "tools/ram_cleaner.h"

namespace fs = std::filesystem;

namespace {

// The Ram tab asks for the figures once per drawn frame.
void BM_QueryMemoryStatus(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ComputeRamFigures(QueryMemoryStatus()));
    }
}
BENCHMARK(BM_QueryMemoryStatus);

// A cache-like folder: `folders` folders of 100 small files each, walked the
// way the first Cleanup frame walks a location.
class CacheTree {
public:
    explicit CacheTree(int folders)
    {
        std::string pattern = (fs::temp_directory_path() / "quillox-bench-XXXXXX").string();
        root_ = ::mkdtemp(pattern.data());
        for (int folder = 0; folder < folders; ++folder) {
            const fs::path dir = root_ / ("entry" + std::to_string(folder)) / "blobs";
            fs::create_directories(dir);
            for (int file = 0; file < 100; ++file) {
                std::ofstream(dir / ("blob" + std::to_string(file))) << std::string(static_cast<std::size_t>(file), 'x');
            }
        }
    }
    ~CacheTree()
    {
        std::error_code error;
        fs::remove_all(root_, error);
    }
    const fs::path& Root() const { return root_; }

private:
    fs::path root_;
};

void BM_MeasureFolder(benchmark::State& state)
{
    const CacheTree tree(static_cast<int>(state.range(0)));
    // Judged as a system location at exactly its known place.
    CleanRules rules;
    rules.knownPlaces = {tree.Root().string()};
    const GuardPlaces guard;
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = MeasureCleanFolder(tree.Root().string(), rules, guard).bytes;
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 100);
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MeasureFolder)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
