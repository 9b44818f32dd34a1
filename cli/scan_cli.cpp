// quillox-scan: one scan from the command line, through the same engine as
// the window program, printed as a report or as JSON.
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cli/json_stream.h"
#include "platform/console.h"
#include "platform/dir_reader.h"
#include "platform/fs_path.h"
#include "platform/history_location.h"
#include "platform/system_drive.h"
#include "platform/volume_reader.h"
#include "app/version.h"
#include "history/history_comparison.h"
#include "history/history_keeper.h"
#include "history/history_store.h"
#include "session/scan_session.h"
#include "scan/shown_text.h"

namespace {

std::string Usage()
{
    return std::string(
               "usage: quillox-scan [--json [--files]] [--apparent-size | --disk-usage]\n"
               "                    [--changes [--history FILE]] [--walk] [ROOT | --volume PATH]\n"
               "       quillox-scan --help | --version\n"
               "Scans ROOT (default: the system drive) and prints where its bytes are.\n"
               "  --json           print the whole result as JSON instead of a report; it gives\n"
               "                   both sizes: totalBytes (lengths) and diskBytes (space on disk)\n"
               "  --files          with --json: list each folder's own files too\n"
               "  --apparent-size  report the files' lengths\n"
               "  --disk-usage     report the space the files take on the disk\n"
               "                   (the report's default: ") +
           (DiskUsageIsTheCustomarySize() ? "space on disk, as du counts it)\n" : "lengths, as Explorer shows them)\n") +
           "  --walk           list every folder; never read a volume straight from its bytes\n"
           "                   (which is faster, but may miss the last few seconds' changes)\n"
           "  --volume PATH    read the NTFS or ext2/3/4 device or image file PATH straight\n"
           "                   from its bytes\n"
           "  --changes        save the scan in the scan history and print the folders that\n"
           "                   grew most since the last saved scan of ROOT instead\n"
           "  --history FILE   keep the scan history in FILE instead of the usual place\n"
           "  -h, --help       print this text and end\n"
           "  --version        print the version and end\n";
}

std::string VersionLine()
{
    return std::string("quillox-scan ") + kQuilloxVersion + "\n";
}

constexpr std::size_t kTopFolders = 10;

bool IsUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The exact bytes of a name that is not UTF-8, as JSON can carry them: each
// byte that is not part of a well-formed sequence as \xNN, a backslash
// doubled, everything else as it is.
std::string RawBytesText(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            AppendEscapedByte(out, static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        if (text[i] == '\\') {
            out += "\\\\";
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

// The root as given, with what changes nothing taken out: repeated
// separators, "." parts and a separator at the end; the spelling the scan
// history files it under. ".." stays, since what it leads back to depends
// on links on the way. Windows roots are reported exactly as given.
std::string NormalizedRoot(const std::string& root)
{
    return kPathSeparator == '/' ? HistoryRootKey(root) : root;
}

struct Options {
    bool json = false;
    bool files = false;
    SizeBasis sizeBasis = DiskUsageIsTheCustomarySize() ? SizeBasis::OnDisk : SizeBasis::Apparent;
    bool help = false;
    bool version = false;
    bool changes = false;
    bool walk = false;  // list every folder, never read a volume raw
    std::string historyFile;
    std::string root = SystemDrivePath();
    std::string volume;  // a device or image to read raw, instead of a root
    std::string error;
};

Options ParseArguments(int argc, char** argv)
{
    Options options;
    bool rootGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--files") {
            options.files = true;
        } else if (argument == "--apparent-size") {
            options.sizeBasis = SizeBasis::Apparent;
        } else if (argument == "--disk-usage") {
            options.sizeBasis = SizeBasis::OnDisk;
        } else if (argument == "--changes") {
            options.changes = true;
        } else if (argument == "--walk") {
            options.walk = true;
        } else if (argument == "--history") {
            if (i + 1 == argc) {
                options.error = "--history needs a FILE";
            } else {
                options.historyFile = argv[++i];
            }
        } else if (argument == "-h" || argument == "--help") {
            options.help = true;
        } else if (argument == "--version") {
            options.version = true;
        } else if (argument == "--volume" && i + 1 < argc && !rootGiven) {
            options.volume = argv[++i];
            rootGiven = true;
        } else if (argument == "--" && i + 1 < argc && !rootGiven) {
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
    if (options.error.empty() && !options.historyFile.empty() && !options.changes) {
        options.error = "--history is only for --changes";
    }
    if (options.error.empty() && options.files && (!options.json || options.changes)) {
        options.error = "--files is only for --json";
    }
    // A volume named with --volume has no folders to walk: it is read from
    // its bytes or not at all.
    if (options.error.empty() && options.walk && !options.volume.empty()) {
        options.error = "--walk cannot go with --volume, which reads the volume straight from its bytes";
    }
    return options;
}

// A relative root made absolute from the current folder, so that the same
// text run from two folders is filed as the two roots it names. Only the
// current folder is put in front: nothing of the root itself is resolved
// or rewritten. False, with the reason, when the current folder cannot be
// told.
bool MakeRootAbsolute(std::string& root, std::string& reason)
{
    const std::filesystem::path given = ToFsPath(root);
    if (root.empty() || given.is_absolute()) {
        return true;
    }
    std::error_code error;
    if (given.has_root_name() || given.has_root_directory()) {
        // Windows: "\Users" lies on the current folder's drive, and "D:data"
        // below the folder that drive was last in; only the system knows.
        const std::filesystem::path full = std::filesystem::absolute(given, error);
        if (error) {
            reason = "cannot tell the folder it names: " + error.message();
            return false;
        }
        root = FromFsPath(full);
        return true;
    }
    const std::filesystem::path current = std::filesystem::current_path(error);
    if (error) {
        reason = "cannot tell the current folder: " + error.message();
        return false;
    }
    std::string absolute = FromFsPath(current);
    if (absolute.empty() || absolute.back() != kPathSeparator) {
        absolute += kPathSeparator;
    }
    root = absolute + root;
    return true;
}

std::vector<const FolderNode*> LargestFirst(const std::vector<std::shared_ptr<FolderNode>>& folders, SizeBasis basis)
{
    std::vector<const FolderNode*> sorted;
    sorted.reserve(folders.size());
    for (const auto& folder : folders) {
        sorted.push_back(folder.get());
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [basis](const FolderNode* a, const FolderNode* b) { return a->Bytes(basis) > b->Bytes(basis); });
    return sorted;
}

std::uint64_t SecondsOrZero(std::int64_t seconds)
{
    return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

void NumberArray(JsonStream& json, const std::array<std::uint64_t, kCategoryCount>& figures)
{
    json.BeginArray();
    for (const std::uint64_t figure : figures) {
        json.Number(figure);
    }
    json.EndArray();
}

// What sets a file apart, as a list of names (empty for a plain file).
void FlagsJson(JsonStream& json, std::uint8_t flags)
{
    struct Named {
        std::uint8_t flag;
        const char* name;
    };
    static constexpr Named kNames[] = {
        {file_flags::kSparse, "sparse"},
        {file_flags::kCompressed, "compressed"},
        {file_flags::kOnlineOnly, "onlineOnly"},
        {file_flags::kSeveralNames, "severalNames"},
        {file_flags::kLink, "link"},
    };
    json.BeginArray();
    for (const Named& named : kNames) {
        if ((flags & named.flag) != 0) {
            json.String(named.name);
        }
    }
    json.EndArray();
}

void WriteFileJson(JsonStream& json, std::string_view name, const FileRecord& file)
{
    json.BeginObject();
    json.Key("name");
    json.String(name);
    if (!IsUtf8(name)) {
        json.Key("rawName");
        json.String(RawBytesText(name));
    }
    json.Key("size");
    json.Number(file.size);
    json.Key("diskBytes");
    json.Number(DiskSizeOf(file.diskSize, file.flags));
    json.Key("category");
    json.Number(file.category);
    json.Key("modified");
    json.Number(file.modified);
    json.Key("flags");
    FlagsJson(json, file.flags);
    json.EndObject();
}

// One folder's own fields, up to its list of subfolders, which is left
// open for the caller.
void BeginFolderJson(JsonStream& json, const FolderNode& folder, bool withFiles)
{
    json.BeginObject();
    json.Key("name");
    json.String(folder.name);
    json.Key("path");
    json.String(folder.path);
    // Names that are not UTF-8 show with U+FFFD above; their bytes stay here.
    if (!IsUtf8(folder.name)) {
        json.Key("rawName");
        json.String(RawBytesText(folder.name));
    }
    if (!IsUtf8(folder.path)) {
        json.Key("rawPath");
        json.String(RawBytesText(folder.path));
    }
    json.Key("totalBytes");
    json.Number(folder.totalBytes);
    json.Key("diskBytes");
    json.Number(folder.diskBytes);
    json.Key("fileCount");
    json.Number(folder.fileCount);
    json.Key("modified");
    json.Number(SecondsOrZero(folder.modified));
    json.Key("categoryBytes");
    NumberArray(json, folder.categoryBytes);
    json.Key("categoryDiskBytes");
    NumberArray(json, folder.categoryDiskBytes);
    json.Key("extensionBytes");
    json.BeginObject();
    for (const ExtensionTotals::Entry& entry : folder.extensions.ByName()) {
        json.Key(entry.extension);
        json.Number(entry.bytes);
    }
    json.EndObject();
    json.Key("dominantExtension");
    json.String(folder.extensions.Dominant());
    if (folder.isLink) {
        json.Key("link");
        json.Bool(true);  // a link to a folder: shown, never gone into
    }
    if (withFiles) {
        json.Key("files");
        json.BeginArray();
        for (const FileRecord& file : folder.files) {
            WriteFileJson(json, folder.FileName(file), file);
        }
        json.EndArray();
    }
    json.Key("children");
    json.BeginArray();
}

// The tree depth first without recursion: a tree thousands of folders deep
// is written as any other.
void WriteTreeJson(JsonStream& json, const FolderNode& root, bool withFiles)
{
    struct Level {
        const FolderNode* folder;
        std::size_t nextChild;
    };
    std::vector<Level> levels{{&root, 0}};
    BeginFolderJson(json, root, withFiles);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.nextChild == level.folder->children.size()) {
            json.EndArray();
            json.EndObject();
            levels.pop_back();
            continue;
        }
        const FolderNode& child = *level.folder->children[level.nextChild++];
        BeginFolderJson(json, child, withFiles);
        levels.push_back({&child, 0});
    }
}

void WriteResultJson(JsonStream& json, const ScanSession& session, const std::string& status, bool withFiles)
{
    const ScanProgress& progress = session.Progress();
    const ScanResults& results = *session.Results();
    json.BeginObject();
    json.Key("status");
    json.String(status);
    json.Key("filesScanned");
    json.Number(progress.filesScanned.load());
    json.Key("skippedEntries");
    json.Number(progress.skippedEntries.load());
    json.Key("repeatedNamesLeftOut");
    json.Number(progress.repeatedNamesLeftOut.load());
    if (!results.scanMethod.empty()) {
        json.Key("scanMethod");
        json.String(results.scanMethod);
    }
    if (!results.fallbackReasons.empty()) {
        json.Key("fallbackReasons");
        json.BeginArray();
        for (const std::string& reason : results.fallbackReasons) {
            json.String(reason);
        }
        json.EndArray();
    }
    json.Key("categories");
    json.BeginArray();
    for (const auto& [key, stats] : results.categories) {
        json.BeginObject();
        json.Key("category");
        json.Number(static_cast<std::uint64_t>(key));
        json.Key("label");
        json.String(stats.label);
        json.Key("totalBytes");
        json.Number(stats.totalBytes);
        json.Key("diskBytes");
        json.Number(stats.diskBytes);
        json.Key("fileCount");
        json.Number(stats.fileCount);
        json.EndObject();
    }
    json.EndArray();
    json.Key("largeFiles");
    json.BeginArray();
    for (const LargeFileEntry& file : results.largeFiles) {
        json.BeginObject();
        json.Key("path");
        json.String(file.path);
        json.Key("size");
        json.Number(file.size);
        json.Key("diskBytes");
        json.Number(file.diskSize);
        json.Key("category");
        json.Number(static_cast<std::uint64_t>(file.category));
        json.Key("modified");
        json.Number(SecondsOrZero(file.modified));
        json.Key("flags");
        FlagsJson(json, file.flags);
        if (!IsUtf8(file.path)) {
            json.Key("rawPath");
            json.String(RawBytesText(file.path));
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("root");
    if (results.root) {
        WriteTreeJson(json, *results.root, withFiles);
    } else {
        json.Null();
    }
    json.EndObject();
}

void PrintReport(const ScanSession& session, const std::string& status, SizeBasis basis)
{
    const ScanProgress& progress = session.Progress();
    const ScanResults& results = *session.Results();
    const FolderNode* root = results.root.get();
    std::printf("%s %zu files, %s%s", status.c_str(), progress.filesScanned.load(),
                FormatSize(root != nullptr ? root->Bytes(basis) : 0).c_str(),
                basis == SizeBasis::OnDisk ? " on disk" : "");
    if (progress.skippedEntries > 0) {
        std::printf(" (%zu entries could not be read and are not counted)", progress.skippedEntries.load());
    }
    std::printf("\n\nCATEGORY BREAKDOWN\n");
    for (const auto& [key, stats] : results.categories) {
        if (stats.fileCount > 0) {
            std::printf("  %-28s %12s  %llu files\n", stats.label.c_str(), FormatSize(stats.Bytes(basis)).c_str(),
                        static_cast<unsigned long long>(stats.fileCount));
        }
    }
    if (root != nullptr && !root->children.empty()) {
        std::printf("\nLARGEST FOLDERS\n");
        const auto folders = LargestFirst(root->children, basis);
        for (std::size_t i = 0; i < folders.size() && i < kTopFolders; ++i) {
            std::printf("  %12s  %s\n", FormatSize(folders[i]->Bytes(basis)).c_str(),
                        EscapeForDisplay(folders[i]->path).c_str());
        }
    }
    if (!results.largeFiles.empty()) {
        // Listed by length, as a file over the threshold is one whatever it
        // takes on the disk; its space on the disk is beside it.
        std::printf("\nLARGE FILES (%zu found, 50 MB+)\n", results.largeFiles.size());
        for (const LargeFileEntry& file : results.largeFiles) {
            std::printf("  %12s  %s", FormatSize(file.Bytes(basis)).c_str(), EscapeForDisplay(file.path).c_str());
            if (file.diskSize != file.size) {
                if (basis == SizeBasis::Apparent) {
                    std::printf(" (%s on disk)", FormatSize(file.diskSize).c_str());
                } else {
                    std::printf(" (size %s)", FormatSize(file.size).c_str());
                }
            }
            std::printf("\n");
        }
    }
}

// The folders that grew most since the last saved scan of the same root,
// as a list of objects with --json. Returns false when there was no such
// scan to compare with.
bool PrintChanges(ScanSession& session, const std::string& root, bool json)
{
    const std::shared_ptr<const PreviousScan> previous = ShownPreviousScan(session);
    const ScanResults& results = *session.Results();
    std::vector<GrownFolder> grown;
    if (previous && results.root) {
        grown = GrewMost(*results.root, *previous);
    }
    if (json) {
        JsonStream out(stdout);
        out.BeginArray();
        for (const GrownFolder& entry : grown) {
            const std::shared_ptr<FolderNode> folder = entry.folder.lock();
            if (!folder) {
                continue;
            }
            out.BeginObject();
            out.Key("path");
            out.String(folder->path);
            if (!IsUtf8(folder->path)) {
                out.Key("rawPath");
                out.String(RawBytesText(folder->path));
            }
            out.Key("growth");
            out.Number(entry.growth);
            out.Key("totalBytes");
            out.Number(folder->totalBytes);
            out.Key("new");
            out.Bool(entry.isNew);
            out.EndObject();
        }
        out.EndArray();
    }
    if (!previous) {
        // Said beside an empty list too, which would read as "nothing grew".
        const std::string shown = root.empty() ? "''" : EscapeForDisplay(root);
        std::fprintf(json ? stderr : stdout, "No earlier scan of %s to compare with.\n", shown.c_str());
        return false;
    }
    if (json) {
        return true;
    }
    const std::uint64_t now = results.root ? results.root->totalBytes : 0;
    std::printf("Since %s: %s\n", FormatScanDate(previous->finishedAt).c_str(),
                FormatChange(previous->RootBytes(), now).c_str());
    if (grown.empty()) {
        std::printf("\nNo folder grew.\n");
        return true;
    }
    std::printf("\nGREW MOST\n");
    for (const GrownFolder& entry : grown) {
        if (const std::shared_ptr<FolderNode> folder = entry.folder.lock()) {
            std::printf("  %12s  %s%s\n", FormatChange(0, entry.growth).c_str(),
                        EscapeForDisplay(folder->path).c_str(), entry.isNew ? " (new)" : "");
        }
    }
    return true;
}

// One line, rewritten in place, only when someone is watching.
void ShowProgress(const ScanSession& session)
{
    std::string status = EscapeForDisplay(session.StatusText());
    constexpr std::size_t kPathRoom = 60;
    if (status.size() > kPathRoom) {
        status = "..." + status.substr(status.size() - (kPathRoom - 3));
    }
    std::fprintf(stderr, "\r\033[K%zu files  %s", session.Progress().filesScanned.load(), status.c_str());
    std::fflush(stderr);
}

void ReportUnreadableRoot(const std::string& root, const std::string& reason)
{
    const std::string shown = root.empty() ? "''" : EscapeForDisplay(root);
    std::fprintf(stderr, "quillox-scan: cannot read %s: %s\n", shown.c_str(), reason.c_str());
}

// Pushes out what is still buffered and closes the output, so that a full
// disk, a closed descriptor or a late error of a network file system is a
// failure and not a truncated report with exit code 0. Returns the exit
// code.
int FinishOutput()
{
    bool failed = false;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        failed = true;
    }
    // The buffer is empty now, so nothing writes to the descriptor after
    // this close; closing it reports what the file system kept back.
    if (!failed && ::close(STDOUT_FILENO) != 0) {
        failed = true;
    }
    if (!failed) {
        return 0;
    }
    const int error = errno;
    std::fprintf(stderr, "quillox-scan: cannot write the output%s%s\n", error != 0 ? ": " : "",
                 error != 0 ? std::error_code(error, std::generic_category()).message().c_str() : "");
    return 1;
}

// The process ends right after the report, and the system takes back all
// of its memory at once; freeing a large tree folder by folder first only
// delays the exit (tens of milliseconds for a million files). The tree stays
// reachable from here, so leak checkers do not count it as lost.
void KeepTreeUntilExit(ScanSession& session)
{
    static auto* const kept = new std::shared_ptr<FolderNode>();
    *kept = std::move(session.Results()->root);
}

} // namespace

int main(int argc, char** argv)
{
    const bool progressLine = PrepareConsole();
    std::vector<std::string> arguments = ProgramArguments(argc, argv);
    std::vector<char*> argumentPointers;
    for (std::string& argument : arguments) {
        argumentPointers.push_back(argument.data());
    }
    argumentPointers.push_back(nullptr);
    Options options = ParseArguments(static_cast<int>(arguments.size()), argumentPointers.data());
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return FinishOutput();
    }
    if (options.version) {
        std::fputs(VersionLine().c_str(), stdout);
        return FinishOutput();
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "quillox-scan: %s\n%s", EscapeForDisplay(options.error).c_str(), Usage().c_str());
        return 2;
    }
    // Files of the wrong kind are refused before anything is scanned, and
    // without being opened in a way that could wait or change them.
    if (!options.volume.empty()) {
        if (const std::string problem = VolumeFileProblem(options.volume); !problem.empty()) {
            std::fprintf(stderr, "quillox-scan: --volume: %s\n", EscapeForDisplay(problem).c_str());
            return 2;
        }
    }
    if (!options.historyFile.empty()) {
        if (const std::string problem = NamedHistoryFileProblem(options.historyFile); !problem.empty()) {
            std::fprintf(stderr, "quillox-scan: --history: %s\n", EscapeForDisplay(problem).c_str());
            return 2;
        }
    }
    if (std::string reason; !MakeRootAbsolute(options.root, reason)) {
        ReportUnreadableRoot(options.root, reason);
        return 1;
    }
    options.root = NormalizedRoot(options.root);
    if (!options.volume.empty()) {
        // Filed by the file it names, as a folder is.
        options.root = options.volume;
        if (std::string reason; !MakeRootAbsolute(options.root, reason)) {
            ReportUnreadableRoot(options.root, reason);
            return 1;
        }
    }
    VolumeIdentity volume;
    if (options.volume.empty() && !IdentifyRootVolume(options.root, volume)) {
        const std::error_code reason(errno, std::generic_category());
        ReportUnreadableRoot(options.root, errno != 0 ? reason.message() : "not a folder");
        return 1;
    }

    ScanSession session;
    // After the session, so it goes first: it reports into the session.
    std::unique_ptr<HistoryKeeper> keeper;
    if (options.changes) {
        session.KeepHistoryIn(options.historyFile.empty() ? DefaultHistoryFile() : options.historyFile,
                              !options.historyFile.empty());
        if (session.HistoryFile().empty()) {
            std::fprintf(stderr, "quillox-scan: no place for the scan history is known; give one with --history\n");
            return 1;
        }
        keeper = std::make_unique<HistoryKeeper>(session.HistorySink());
        session.SetHistoryKeeper(keeper.get());
    }
    if (options.walk) {
        session.SetMethodChoice(ScanMethodChoice::WalkOnly);
    }
    if (options.volume.empty()) {
        session.Start(options.root);
    } else {
        session.StartVolume(options.volume);
    }
    // A worker exists from the moment its thread started, whether or not it
    // has ended since; a scan that ends at once must not read as refused.
    if (!session.HasWorker()) {
        std::fprintf(stderr, "quillox-scan: cannot start the scan thread\n");
        return 1;
    }
    if (progressLine) {
        // The line is redrawn ten times a second, but the end of the scan
        // is looked for more often, so that the report follows it at once.
        constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
        constexpr auto kLookEvery = std::chrono::milliseconds(5);
        auto nextRedraw = std::chrono::steady_clock::now();
        while (session.IsScanning()) {
            if (std::chrono::steady_clock::now() >= nextRedraw) {
                ShowProgress(session);
                nextRedraw += kRedrawEvery;
            }
            std::this_thread::sleep_for(kLookEvery);
        }
        std::fprintf(stderr, "\r\033[K");
    }
    session.Wait();
    // The worker has published and stopped: its results are ours to read.
    if (!session.Results()->rootError.empty()) {
        // The root could be looked at but not listed: an empty report would
        // pass for an empty folder.
        ReportUnreadableRoot(options.root, session.Results()->rootError);
        return 1;
    }
    const std::string status = session.StatusText();
    errno = 0;  // what a failed write leaves here is the reason given
    if (options.changes) {
        // The comparison is made and the scan saved on the history's own
        // thread; both are done when it is idle.
        keeper->WaitUntilIdle();
        PrintChanges(session, options.root, options.json);
        const std::string history = HistoryStatusLine(session);
        if (!history.empty()) {
            std::fprintf(stderr, "quillox-scan: %s\n", EscapeForDisplay(history).c_str());
        }
        const int written = FinishOutput();
        const bool saved = HistorySavingOf(session) != HistorySaving::NotSaved;
        KeepTreeUntilExit(session);
        // Saving is half of what was asked: a scan that could not be kept
        // is a failure, even with its comparison printed.
        return written != 0 || !saved ? 1 : 0;
    }
    if (options.json) {
        JsonStream json(stdout);
        WriteResultJson(json, session, status, options.files);
    } else {
        PrintReport(session, status, options.sizeBasis);
    }
    const int written = FinishOutput();
    KeepTreeUntilExit(session);
    return written;
}
