#include "session/scan_session.h"

#include <optional>
#include <system_error>
#include <utility>

#include "extfs/ext_scan.h"
#include "ntfs/mft_enum.h"
#include "ntfs/mft_scan.h"
#include "platform/volume_reader.h"
#include "scan/directory_walk.h"

namespace {

// The scanners the program tries for `rootPath`, in order. Found out on the
// worker: asking a volume what it is may take a while. The reason a raw read
// was refused before any scanner tried goes to `reasons`.
std::vector<ScanAttempt> ProgramScanners(const std::string& rootPath, ScanMethodChoice choice,
                                        std::vector<std::string>& reasons)
{
    std::vector<ScanAttempt> attempts;
    if (choice == ScanMethodChoice::WalkOnly) {
        attempts.push_back({ScannerKind::Walk, DirectoryWalkScanner(rootPath)});
        return attempts;
    }
    RootFacts facts;
    std::string devicePath;
    std::string refusal;
    facts.rawVolume = RawVolumeForRoot(rootPath, devicePath, refusal);
    if (!facts.rawVolume && !refusal.empty()) {
        reasons.push_back(refusal);
    }
    facts.ntfs = IsNtfsVolume(rootPath);
    ExtVolumeTarget ext;
    if (!facts.rawVolume && !facts.ntfs) {
        refusal.clear();
        facts.rawExt = ExtVolumeForRoot(rootPath, ext, refusal);
        if (!facts.rawExt && !refusal.empty()) {
            reasons.push_back(refusal);
        }
    }
    for (const ScannerKind kind : ScannerOrder(facts)) {
        switch (kind) {
        case ScannerKind::RawTable:
            attempts.push_back({kind, [rootPath, devicePath](const ScanContext& context) {
                                    std::string reason;
                                    auto volume = OpenVolumeReader(devicePath, reason);
                                    if (volume == nullptr) {
                                        return ScanOutcome::CouldNotRun(reason);
                                    }
                                    return ScanRawTable(rootPath, *volume, context);
                                }});
            break;
        case ScannerKind::RawExt:
            attempts.push_back({kind, [ext](const ScanContext& context) { return ScanExtVolume(ext, context); }});
            break;
        case ScannerKind::ChangeJournal:
            attempts.push_back({kind, [rootPath](const ScanContext& context) {
                                    auto volume = OpenSystemVolumeAccess();
                                    return ScanChangeJournal(rootPath, *volume, QueryFileSizeByPath, context);
                                }});
            break;
        case ScannerKind::Walk:
            attempts.push_back({kind, DirectoryWalkScanner(rootPath)});
            break;
        }
    }
    return attempts;
}

} // namespace

std::vector<ScannerKind> ScannerOrder(const RootFacts& root)
{
    std::vector<ScannerKind> order;
    if (root.rawVolume) {
        order.push_back(ScannerKind::RawTable);
    }
    if (root.rawExt) {
        order.push_back(ScannerKind::RawExt);
    }
    if (root.ntfs) {
        order.push_back(ScannerKind::ChangeJournal);
    }
    order.push_back(ScannerKind::Walk);
    return order;
}

const char* ScannerKindName(ScannerKind kind)
{
    switch (kind) {
    case ScannerKind::RawTable: return "raw MFT";
    case ScannerKind::RawExt: return kExtScannerName;
    case ScannerKind::ChangeJournal: return "change journal";
    case ScannerKind::Walk: return "directory walk";
    }
    return "";
}

bool FallbackReasonKept(ScannerKind kind)
{
    return kind == ScannerKind::RawTable || kind == ScannerKind::RawExt;
}

ScanSession::ScanSession()
{
    published_.categories = EmptyCategories();
}

ScanSession::~ScanSession()
{
    // A worker still running would write into members that are about to go.
    Stop();
}

void ScanSession::KeepHistoryIn(std::string file, bool namedByUser)
{
    historyFile_ = std::move(file);
    historyFileNamed_ = namedByUser;
}

ScanResults ScanSession::ClearResults()
{
    ScanResults retired = std::move(published_);
    published_ = ScanResults();
    published_.categories = EmptyCategories();
    progress_.Clear();
    // The comparison and the history line belong to the results just taken
    // away: the history's inbox answers only for the new generation.
    generation_.fetch_add(1);
    return retired;
}

template <typename Body>
void ScanSession::StartWorker(Body body)
{
    if (scanning_) {
        return;
    }
    Stop();
    // Freeing a whole drive's tree takes tens of milliseconds: the new
    // worker does it before it starts, so no frame waits for it.
    ScanResults retired = ClearResults();
    // Set before the thread exists, so the very next frame shows the scan.
    scanning_ = true;
    try {
        worker_ = std::thread([body = std::move(body), retired = std::move(retired)]() mutable {
            retired = {};
            body();
        });
    } catch (const std::system_error&) {
        // No worker will ever clear the flag: stay idle rather than show a
        // scan that never ends.
        scanning_ = false;
    }
}

void ScanSession::Start(const std::string& rootPath, ScanProbe probe)
{
    StartWorker([this, rootPath, choice = methodChoice_, probe = std::move(probe)] {
        std::vector<std::string> reasons;
        std::vector<ScanAttempt> attempts = ProgramScanners(rootPath, choice, reasons);
        RunAttempts(attempts, std::move(reasons), &probe);
    });
}

void ScanSession::StartWith(std::vector<ScanAttempt> attempts, ScanProbe probe, std::vector<std::string> reasons)
{
    StartWorker([this, attempts = std::move(attempts), probe = std::move(probe), reasons = std::move(reasons)]() mutable {
        RunAttempts(attempts, std::move(reasons), &probe);
    });
}

void ScanSession::StartVolume(const std::string& devicePath, ScanProbe probe)
{
    StartWorker([this, devicePath, probe = std::move(probe)] { RunVolume(devicePath, &probe); });
}

void ScanSession::RunHere(std::vector<ScanAttempt> attempts, const ScanProbe* probe)
{
    scanning_ = true;
    RunAttempts(attempts, {}, probe);
}

void ScanSession::WalkHere(const std::string& rootPath, const ScanProbe* probe)
{
    std::vector<ScanAttempt> walk;
    walk.push_back({ScannerKind::Walk, DirectoryWalkScanner(rootPath)});
    RunHere(std::move(walk), probe);
}

void ScanSession::RunAttempts(std::vector<ScanAttempt>& attempts, std::vector<std::string> reasons,
                              const ScanProbe* probe)
{
    const ScanContext context{stop_, progress_, probe};
    std::string lastReason;
    for (ScanAttempt& attempt : attempts) {
        ScanOutcome outcome = attempt.scan(context);
        switch (outcome.end) {
        case ScanEnd::Counted:
            outcome.results.fallbackReasons = std::move(reasons);
            outcome.results.scanMethod = ScannerKindName(attempt.kind);
            Publish(std::move(outcome.results), outcome.completionText, probe);
            return;
        case ScanEnd::NothingCounted:
            // Stopped before anything was counted: nothing is published.
            scanning_ = false;
            return;
        case ScanEnd::CouldNotRun:
            lastReason = outcome.reason;
            if (FallbackReasonKept(attempt.kind) && !outcome.reason.empty()) {
                reasons.push_back(std::move(outcome.reason));
            }
            break;
        }
    }
    // Not even the walk could run: an empty result, with the last reason
    // given as the root's.
    ScanResults nothing;
    nothing.categories = EmptyCategories();
    nothing.rootError = lastReason;
    nothing.fallbackReasons = std::move(reasons);
    Publish(std::move(nothing), lastReason, probe);
}

void ScanSession::RunVolume(const std::string& devicePath, const ScanProbe* probe)
{
    const ScanContext context{stop_, progress_, probe};
    std::string reason;
    ScanOutcome outcome;
    ScannerKind kind = ScannerKind::RawTable;
    if (HoldsExtFileSystem(devicePath)) {
        kind = ScannerKind::RawExt;
        outcome = ScanExtVolume(ExtVolumeTarget{devicePath, devicePath, false, {}}, context);
    } else if (auto volume = OpenVolumeReader(devicePath, reason); volume != nullptr) {
        outcome = ScanRawTable(devicePath, *volume, context);
    } else {
        outcome = ScanOutcome::CouldNotRun(reason);
    }
    if (outcome.end == ScanEnd::Counted) {
        outcome.results.scanMethod = ScannerKindName(kind);
        Publish(std::move(outcome.results), outcome.completionText, probe);
        return;
    }
    if (outcome.end == ScanEnd::NothingCounted) {
        scanning_ = false;
        return;
    }
    // Only one way of reading was tried: the reason needs no word on which.
    std::string why = std::move(outcome.reason);
    if (kind == ScannerKind::RawExt && why.rfind(kExtNotReadText, 0) == 0) {
        why.erase(0, std::char_traits<char>::length(kExtNotReadText));
    }
    ScanResults nothing = BeginScanResults(devicePath);
    nothing.rootError = why;
    Publish(std::move(nothing), why, probe);
}

void ScanSession::Publish(ScanResults results, const std::string& completionText, const ScanProbe* probe)
{
    SortAndCutLargeFiles(results.largeFiles);
    // Copied while the tree is still the worker's alone: once published, the
    // interface may change or free it while the history is being saved.
    std::optional<ScanSnapshot> snapshot;
    if (!historyFile_.empty() && results.root && results.rootError.empty() && !stop_) {
        snapshot = TakeScanSnapshot(*results.root, results.categories, SecondsSinceEpochNow());
    }
    const bool stopped = stop_;
    results.stopped = stopped;
    published_ = std::move(results);
    progress_.SetStatus(stopped ? "Scan stopped." : completionText);
    // Only a scan that ran to its end is history: a stopped one would show
    // everything it did not reach as gone.
    if (snapshot && !stopped) {
        HandOffToHistory(std::move(*snapshot));
    }
    if (probe != nullptr && probe->afterStatusText) {
        probe->afterStatusText();
    }
    // The last write: from here on the owner may read the results.
    scanning_ = false;
}

// The one place a finished scan goes to the history: the comparison the
// history finds is offered for the results published as this generation.
void ScanSession::HandOffToHistory(ScanSnapshot snapshot)
{
    if (historyFile_.empty() || historyKeeper_ == nullptr) {
        return;
    }
    historyKeeper_->Submit(historyFile_, std::move(snapshot), Generation(), historyFileNamed_);
}

void ScanSession::Stop()
{
    stop_ = true;
    if (worker_.joinable()) {
        worker_.join();
    }
    // Cleared only after the join, so no worker can miss the request and no
    // later scan starts with it raised.
    stop_ = false;
}

bool ScanSession::StopWithin(std::chrono::steady_clock::time_point deadline)
{
    stop_ = true;
    if (worker_.joinable()) {
        // Clearing the scanning flag is the worker's last write: once it
        // reads false, the join returns at once.
        while (scanning_ && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (scanning_) {
            return false;
        }
        worker_.join();
    }
    stop_ = false;
    return true;
}

void ScanSession::SettleStopped()
{
    if (stop_ && !scanning_ && worker_.joinable()) {
        worker_.join();
        stop_ = false;
    }
}

void ScanSession::Reset()
{
    Stop();
    ClearResults();
}

void ScanSession::Wait()
{
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::shared_ptr<const PreviousScan> ShownPreviousScan(const ScanSession& session)
{
    return session.History().Previous(session.Generation());
}

std::string HistoryStatusLine(const ScanSession& session)
{
    return session.History().Status(session.Generation());
}

HistorySaving HistorySavingOf(const ScanSession& session)
{
    return session.History().Saving(session.Generation());
}
