// quillox-scan: one scan from the command line, through the same engine as
// the window program, printed as a report or as JSON.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "platform/dir_reader.h"
#include "platform/system_drive.h"
#include "scan/scan_control.h"

namespace {

using Json = nlohmann::ordered_json;

// Printed to stdout with exit code 0 when help is asked for, and to stderr after the error line
// with exit code 2 when the arguments are wrong.
constexpr const char* kUsage =
    "usage: quillox-scan [--json] [ROOT]\n"
    "Scans ROOT (default: the system drive) and prints where its bytes are.\n"
    "  --json   print the whole result as JSON instead of a report\n";

// Limits the printed report only; the JSON output carries the whole folder tree.
constexpr std::size_t kTopFolders = 10;

// The defaults are what a run without arguments uses. An empty error means the arguments were
// understood.
struct Options {
    bool json = false;
    bool help = false;
    std::string root = SystemDrivePath();
    std::string error;
};

// Reads all arguments even after a bad one, so the last error found is the one reported. It prints
// nothing itself; main tests help before error, so "--help --bogus" still shows the usage and
// returns 0.
Options ParseArguments(int argc, char** argv)
{
    Options options;
    bool rootGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "-h" || argument == "--help") {
            // Recorded rather than acted on, so parsing has no side effects and main decides the
            // exit code.
            options.help = true;
        } else if (argument == "--" && i + 1 < argc && !rootGiven) {
            // Takes the next argument as the root whatever it starts with: "-- -data" scans a
            // folder named "-data", where "-data" alone is an unknown option. The increment keeps
            // the loop from reading it a second time.
            options.root = argv[++i];
            rootGiven = true;
        } else if (!argument.empty() && argument[0] == '-') {
            options.error = "unknown option " + argument;
        } else if (!rootGiven) {
            options.root = argument;
            rootGiven = true;
        } else {
            options.error = "more than one ROOT given";
        }
    }
    return options;
}

// Sorts pointers and leaves the scan's own order untouched. The pointers own nothing, so the
// result must not outlive the folders passed in, and no entry may be null because the comparison
// reads through it.
std::vector<const FolderNode*> LargestFirst(const std::vector<std::shared_ptr<FolderNode>>& folders)
{
    std::vector<const FolderNode*> sorted;
    sorted.reserve(folders.size());
    for (const auto& folder : folders) {
        sorted.push_back(folder.get());
    }
    // Stable, so folders of equal size keep the order the scan gave them.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FolderNode* a, const FolderNode* b) { return a->totalBytes > b->totalBytes; });
    return sorted;
}

// Calls itself for each child, so the recursion goes as deep as the folder tree and the whole copy
// is held in memory before anything is printed. Children keep their stored order, unlike in the
// report.
Json FolderToJson(const FolderNode& folder)
{
    Json node;
    node["name"] = folder.name;
    node["path"] = folder.path;
    node["totalBytes"] = folder.totalBytes;
    node["fileCount"] = folder.fileCount;
    node["categoryBytes"] = folder.categoryBytes;
    // Starts as an explicit object so that a folder without extensions gives {} and not null; the
    // children array below does the same with [].
    Json extensions = Json::object();
    for (const auto& [extension, bytes] : folder.extensionBytes) {
        extensions[extension] = bytes;
    }
    node["extensionBytes"] = std::move(extensions);
    node["dominantExtension"] = folder.dominantExtension;
    Json children = Json::array();
    for (const auto& child : folder.children) {
        children.push_back(FolderToJson(*child));
    }
    node["children"] = std::move(children);
    return node;
}

// Reads the categories, large files and folder tree without a lock, so call it only once
// isScanning is false.
Json ResultToJson(const AppState& app, const std::string& status)
{
    Json result;
    result["status"] = status;
    result["filesScanned"] = app.filesScanned.load();
    result["skippedEntries"] = app.skippedEntries.load();
    Json categories = Json::array();
    for (const auto& [key, stats] : app.categories) {
        // Each inner pair begins with a string, which makes the JSON library build an object from
        // the list instead of an array of arrays.
        categories.push_back({{"category", key}, {"label", stats.label}, {"totalBytes", stats.totalBytes},
                              {"fileCount", stats.fileCount}});
    }
    result["categories"] = std::move(categories);
    Json largeFiles = Json::array();
    for (const LargeFileEntry& file : app.largeFiles) {
        largeFiles.push_back({{"path", file.path}, {"size", file.size}, {"category", static_cast<int>(file.category)}});
    }
    result["largeFiles"] = std::move(largeFiles);
    // Without a folder tree the key is still present, with the value null.
    result["root"] = app.rootFolder ? FolderToJson(*app.rootFolder) : Json(nullptr);
    return result;
}

// Like ResultToJson, reads the results without a lock and belongs after the scan has ended.
void PrintReport(const AppState& app, const std::string& status)
{
    const FolderNode* root = app.rootFolder.get();
    std::printf("%s %zu files, %s", status.c_str(), app.filesScanned.load(),
                FormatSize(root != nullptr ? root->totalBytes : 0).c_str());
    if (app.skippedEntries > 0) {
        std::printf(" (%zu entries could not be read and are not counted)", app.skippedEntries.load());
    }
    std::printf("\n\nCATEGORY BREAKDOWN\n");
    for (const auto& [key, stats] : app.categories) {
        // Categories without files are left out here, while the JSON lists them too.
        if (stats.fileCount > 0) {
            std::printf("  %-28s %12s  %llu files\n", stats.label.c_str(), FormatSize(stats.totalBytes).c_str(),
                        static_cast<unsigned long long>(stats.fileCount));
        }
    }
    if (root != nullptr && !root->children.empty()) {
        std::printf("\nLARGEST FOLDERS\n");
        // Only the root's direct children are ranked; a large folder deeper down counts within its
        // parent.
        const auto folders = LargestFirst(root->children);
        for (std::size_t i = 0; i < folders.size() && i < kTopFolders; ++i) {
            std::printf("  %12s  %s\n", FormatSize(folders[i]->totalBytes).c_str(), folders[i]->path.c_str());
        }
    }
    if (!app.largeFiles.empty()) {
        std::printf("\nLARGE FILES (%zu found, 50 MB+)\n", app.largeFiles.size());
        for (const LargeFileEntry& file : app.largeFiles) {
            std::printf("  %12s  %s\n", FormatSize(file.size).c_str(), file.path.c_str());
        }
    }
}

// One line, rewritten in place, only when someone is watching.
void ShowProgress(AppState& app)
{
    std::string status;
    {
        // Held just for the copy, so a slow terminal does not keep the scan from updating its
        // status.
        std::lock_guard lock(app.statusMutex);
        status = app.statusText;
    }
    constexpr std::size_t kPathRoom = 60;
    if (status.size() > kPathRoom) {
        // Keeps the end of a long text: at 80 bytes, the first 23 are dropped and "..." plus the
        // last 57 make 60.
        status = "..." + status.substr(status.size() - (kPathRoom - 3));
    }
    // Returns to the start of the line and clears it first, so a shorter text leaves nothing of
    // the longer one before it.
    std::fprintf(stderr, "\r\033[K%zu files  %s", app.filesScanned.load(), status.c_str());
    std::fflush(stderr);
}

} // namespace

// Checks the arguments and the root before any scan starts, then waits for the scan, and only then
// reads its results. Exit codes are 2 for bad arguments and 1 when the root cannot be read or the
// scan does not start.
int main(int argc, char** argv)
{
    const Options options = ParseArguments(argc, argv);
    if (options.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "quillox-scan: %s\n%s", options.error.c_str(), kUsage);
        return 2;
    }
    VolumeIdentity volume;
    if (!IdentifyRootVolume(options.root, volume)) {
        const std::error_code reason(errno, std::generic_category());
        std::fprintf(stderr, "quillox-scan: cannot read %s: %s\n", options.root.c_str(),
                     errno != 0 ? reason.message().c_str() : "not a folder");
        return 1;
    }

    AppState app;
    StartScan(app, options.root);
    // A very short scan may already be over here, so isScanning being false is not enough; a root
    // folder shows that it did run.
    if (!app.isScanning && !app.rootFolder) {
        std::fprintf(stderr, "quillox-scan: cannot start the scan thread\n");
        return 1;
    }
    // Tests stderr, where the progress goes, and not stdout: with the output piped to a file,
    // progress still shows on the terminal and stays out of the report or JSON.
    const bool watched = ::isatty(STDERR_FILENO) == 1;
    // Polls ten times a second, which is also how often the progress line is redrawn.
    while (app.isScanning) {
        if (watched) {
            ShowProgress(app);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (watched) {
        std::fprintf(stderr, "\r\033[K");
    }
    // Read again after the loop, so the output carries the closing status and not the last one
    // shown as progress.
    std::string status;
    {
        std::lock_guard lock(app.statusMutex);
        status = app.statusText;
    }
    if (options.json) {
        // Names are bytes; any that are not UTF-8 are shown with U+FFFD so
        // the document stays valid JSON.
        std::cout << ResultToJson(app, status).dump(1, ' ', false, Json::error_handler_t::replace) << '\n';
    } else {
        PrintReport(app, status);
    }
    return 0;
}
