// Run by hand: ./bench_tools (from the build folder's bench directory).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "app/main_window.h"
#include "ui/theme.h"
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

// The whole window drawn headlessly, frame after frame, while the Cleanup
// tab empties a cache of `range(0)` folders of 100 small files on its
// worker, from the press of "Yes, Delete" until it has ended.
// Reports the longest frame: the emptying itself never runs in one. Both
// by the clock and by the interface thread's own processor time, since on a
// busy machine a frame may also wait for a processor.
double ThreadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void BM_LongestFrameWhileEmptying(benchmark::State& state)
{
    constexpr float kWidth = 1200.0f;
    constexpr float kHeight = 800.0f;
    ImGuiContext* context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(kWidth, kHeight);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    ImGui::StyleColorsDark();
    ApplyTheme();

    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        state.PauseTiming();
        const CacheTree tree(static_cast<int>(state.range(0)));
        AppState app;
        ToolTabs tools;
        JunkFolderSet folders;
        JunkFolder cache{"Bench Cache", tree.Root().string(), {}};
        cache.rules.knownPlaces = {cache.path};
        folders.folders = {cache};
        BuildJunkLocations(tools.cleanup, folders);
        MeasureJunkLocations(tools.cleanup);
        tools.cleanup.junkSelected.assign(1, 1);
        app.activeTab = 3;
        app.openCleanupConfirm = true;
        double longestCpuMs = 0.0;
        const auto frame = [&] {
            const Clock::time_point start = Clock::now();
            const double startCpu = ThreadCpuMs();
            ImGui::NewFrame();
            DrawMainWindowFrame(app, tools, kWidth, kHeight);
            ImGui::Render();
            longestCpuMs = std::max(longestCpuMs, ThreadCpuMs() - startCpu);
            return Clock::now() - start;
        };
        frame();  // opens the confirmation
        longestCpuMs = 0.0;
        state.ResumeTiming();

        const Clock::time_point start = Clock::now();
        StartEmptying(tools.cleanup);
        tools.cleanup.confirmStep = ConfirmStep::Progress;
        // A frame longer than one refresh at 60 Hz would show as a stutter.
        constexpr auto kRefresh = std::chrono::microseconds(16667);
        Clock::duration longest{};
        long frames = 0;
        long slowFrames = 0;
        while (CurrentActivity(tools.cleanup) != CleanupActivity::Idle) {
            const Clock::duration took = frame();
            longest = std::max(longest, took);
            slowFrames += took > kRefresh ? 1 : 0;
            ++frames;
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double longestMs = std::chrono::duration<double, std::milli>(longest).count();
        state.counters["longest_frame_ms"] = longestMs;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["frames_over_16ms"] = static_cast<double>(slowFrames);
        state.counters["longest_frame_cpu_ms"] = longestCpuMs;
        state.counters["emptying_s"] = seconds;
        std::printf("emptying %ld files: %.2f s, %ld frames (%ld over 16.7 ms), longest frame %.3f ms "
                    "(%.3f ms of its own processor time), freed %s\n",
                    static_cast<long>(state.range(0)) * 100, seconds, frames, slowFrames, longestMs, longestCpuMs,
                    FormatSize(tools.cleanup.junkLocations[0].freedBytes).c_str());
    }
    ImGui::DestroyContext(context);
}
BENCHMARK(BM_LongestFrameWhileEmptying)->Arg(1500)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
