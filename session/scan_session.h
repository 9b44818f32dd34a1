#pragma once
// One scan at a time, on a worker thread of its own: which scanner reads the
// tree and which one tries next when it cannot, the publication of what was
// counted, and its hand-off to the history.
//
// Who touches what, and from which thread:
// - Start, StartVolume, Stop, StopWithin, SettleStopped, Reset and Wait run
//   on the thread that owns the session (the interface's, or the
//   command-line tool's main thread).
// - The published results are the worker's while a scan runs and the
//   owner's otherwise: Results() gives null while a scan runs, so nothing
//   can read them while the worker may write them. The worker swaps its
//   results in and clears the scanning flag as its very last write.
// - Progress() and StatusText() may be read by any thread at any time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scan/accumulate.h"
#include "history/history_inbox.h"
#include "history/history_keeper.h"
#include "history/history_snapshot.h"
#include "scan/scanner.h"

enum class ScannerKind {
    RawTable,       // the volume's table read straight from its bytes
    RawExt,         // an ext2/3/4 volume's inode tables and folders read straight from its bytes
    ChangeJournal,  // the table asked of the system
    Walk,           // every folder listed
};

// The name a scanner is shown by: "raw MFT", "raw ext4", "change journal"
// or "directory walk".
const char* ScannerKindName(ScannerKind kind);

// What the choice of scanner is made on, found out about the root.
struct RootFacts {
    bool rawVolume = false;  // a whole NTFS volume this program may read raw
    bool ntfs = false;       // on an NTFS volume
    bool rawExt = false;     // the top of an ext2/3/4 file system whose device this program may read
};

// Whether a scan may read a volume straight from its bytes where it can, or
// lists every folder: the walk sees changes made a moment ago, which a raw
// read may not.
enum class ScanMethodChoice {
    Fastest,
    WalkOnly,
};

// The scanners to try for a root, in order: the fastest way that may work
// first, the walk always last.
std::vector<ScannerKind> ScannerOrder(const RootFacts& root);

// Whether the reason a scanner of this kind could not run is kept among the
// results' fallback reasons. The change journal's is not: the walk that
// follows gives the same figures, only slower.
bool FallbackReasonKept(ScannerKind kind);

struct ScanAttempt {
    ScannerKind kind;
    Scanner scan;
};

class ScanSession {
public:
    ScanSession();
    // Stops and joins any worker.
    ~ScanSession();
    ScanSession(const ScanSession&) = delete;
    ScanSession& operator=(const ScanSession&) = delete;

    // Starts a scan of `rootPath` on a new worker unless one is running. The
    // old results are taken off at once (a new generation begins) and freed
    // by the new worker before it scans. If the system refuses a new
    // thread, the session is left idle. `probe` lets tests act at chosen
    // points of the scan.
    void Start(const std::string& rootPath, ScanProbe probe = {});
    // Starts a scan of an NTFS or ext2/3/4 device or image file read
    // straight from its bytes, with `devicePath` as the root's name. When it
    // can be read as neither, nothing is scanned and the reasons are
    // published as the root's error.
    void StartVolume(const std::string& devicePath, ScanProbe probe = {});
    // The same as Start with the scanners given, tried in their order;
    // `reasons` are fallback reasons already known.
    void StartWith(std::vector<ScanAttempt> attempts, ScanProbe probe = {}, std::vector<std::string> reasons = {});
    // Runs the scanners on the calling thread, as the worker would, and
    // publishes. The results are not cleared first. No worker may run.
    void RunHere(std::vector<ScanAttempt> attempts, const ScanProbe* probe = nullptr);
    // The directory walk of `rootPath` alone, the same way.
    void WalkHere(const std::string& rootPath, const ScanProbe* probe = nullptr);

    // Raises the stop request, waits until any worker has returned, then
    // clears the request. Returns at once when no worker exists.
    void Stop();
    // Raises the stop request and waits for the worker, but only until
    // `deadline`: a worker stuck in a call to a file system that does not
    // answer cannot see the request. True when no worker runs any more (it
    // is joined and the request cleared, as Stop does); false leaves the
    // request raised, so the worker stops as soon as its call returns.
    bool StopWithin(std::chrono::steady_clock::time_point deadline);
    // A stop that outlasted its wait leaves the request raised until the
    // worker has ended; once it has, joins it and lowers the request, so
    // that nothing walked later reads it as its own. Once a frame.
    void SettleStopped();
    // How the next scans read their trees. Set while no scan runs.
    void SetMethodChoice(ScanMethodChoice choice) { methodChoice_ = choice; }
    ScanMethodChoice MethodChoice() const { return methodChoice_; }

    // Stops any worker, then returns the results to the empty state.
    void Reset();
    // Waits for the worker to end by itself and joins it.
    void Wait();
    // Raises the stop request and leaves it raised (the program is closing).
    void RequestStop() { stop_ = true; }

    bool IsScanning() const { return scanning_.load(); }
    bool StopRequested() const { return stop_.load(); }
    bool HasWorker() const { return worker_.joinable(); }
    std::thread::id WorkerId() const { return worker_.get_id(); }
    // Grows each time the results are cleared, so that anything made for
    // one set of results is never used with a later one.
    std::uint64_t Generation() const { return generation_.load(); }

    // The published results; null while a scan runs.
    const ScanResults* Results() const { return scanning_ ? nullptr : &published_; }
    ScanResults* Results() { return scanning_ ? nullptr : &published_; }

    ScanProgress& Progress() { return progress_; }
    const ScanProgress& Progress() const { return progress_; }
    std::string StatusText() const { return progress_.Status(); }

    // For views drawn without any scanner: the session reads as scanning, or
    // not, with no worker. Never while a worker exists.
    void SimulateScanning(bool scanning) { scanning_ = scanning; }

    // Where finished scans are saved, and by whom; an empty file keeps no
    // history. `namedByUser`: the user's choice, never set aside when it
    // cannot be read, only refused. Set before any scan.
    void KeepHistoryIn(std::string file, bool namedByUser = false);
    void SetHistoryKeeper(HistoryKeeper* keeper) { historyKeeper_ = keeper; }
    const std::string& HistoryFile() const { return historyFile_; }

    // Takes the keeper's reports, on its thread: the last saved scan of the
    // shown root, one line about saving this one and whether it was saved,
    // each kept with the generation it was made for.
    void ReceiveHistory(HistoryReport report) { historyInbox_.Receive(std::move(report)); }
    // A sink for a keeper that reports to this session.
    HistoryReportSink HistorySink()
    {
        return [this](HistoryReport report) { ReceiveHistory(std::move(report)); };
    }
    const HistoryInbox& History() const { return historyInbox_; }

private:
    template <typename Body>
    void StartWorker(Body body);
    // Takes the results off and returns them, not yet freed.
    ScanResults ClearResults();
    // The worker's body: the scanners in turn until one counts, then the
    // publication.
    void RunAttempts(std::vector<ScanAttempt>& attempts, std::vector<std::string> reasons, const ScanProbe* probe);
    void RunVolume(const std::string& devicePath, const ScanProbe* probe);
    void Publish(ScanResults results, const std::string& completionText, const ScanProbe* probe);
    void HandOffToHistory(ScanSnapshot snapshot);

    std::atomic<bool> scanning_{false};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> generation_{0};
    ScanProgress progress_;
    ScanResults published_;
    std::string historyFile_;
    bool historyFileNamed_ = false;
    ScanMethodChoice methodChoice_ = ScanMethodChoice::Fastest;
    HistoryKeeper* historyKeeper_ = nullptr;
    HistoryInbox historyInbox_;
    std::thread worker_;
};

// The comparison for the published tree, or null when there is none (yet).
std::shared_ptr<const PreviousScan> ShownPreviousScan(const ScanSession& session);

// The line about the last scan's history ("History not saved: ..."), empty
// when there is nothing to say.
std::string HistoryStatusLine(const ScanSession& session);

// What became of the last scan in the history.
HistorySaving HistorySavingOf(const ScanSession& session);
