// How fast the fast scanner turns a master file table into published
// results, and how much memory it needs beyond the table's own records.
// The table is simulated: 2,000,000 records (1,800,000 files in 200,000
// folders, depth and fan-out like a system drive, records in no particular
// order) served as real enumeration pages, with every size answered at once.
//
// With --phases it gives each phase's length and the most memory the scan
// held during it, to show which phase sets the peak.
//
// With --stop-latency it measures instead how long a stop takes in each
// phase: from the stop request to the return of the session's Stop, with the stop
// placed in the middle of the phase (half its length, as a full run measures
// it, after the phase begins). The worker releases everything it built
// before it returns, so that time is counted too.
//
// usage: mft_assembly [--phases | --stop-latency] [FILES FOLDERS]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <malloc.h>
#include <time.h>

#include "bench/scan/resident_memory.h"
#include "ntfs/mft_enum.h"
#include "ntfs/mft_scan.h"
#include "scan/directory_walk.h"
#include "session/scan_session.h"

namespace {

// The change journal's scanner, falling back to the walk, as the program
// tries them for an NTFS folder.
std::vector<ScanAttempt> JournalThenWalk(const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query)
{
    std::vector<ScanAttempt> attempts;
    attempts.push_back({ScannerKind::ChangeJournal, ChangeJournalScanner(rootPath, volume, query)});
    attempts.push_back({ScannerKind::Walk, DirectoryWalkScanner(rootPath)});
    return attempts;
}

void RunMftScan(ScanSession& app, const std::string& rootPath, VolumeAccess& volume, const FileSizeQuery& query,
                const ScanProbe* probe = nullptr)
{
    app.RunHere(JournalThenWalk(rootPath, volume, query), probe);
}


struct Entry {
    std::uint64_t ref;
    std::uint64_t parent;
    bool isDirectory;
    std::u16string name;
};

std::uint64_t Mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

std::vector<Entry> MakeTable(std::uint64_t files, std::uint64_t folders)
{
    const char* extensions[] = {".dll", ".exe", ".sys", ".txt", ".log", ".jpg", ".png", ".xml", ".manifest",
                                ".mui", ".cat", ".h",   ".cpp", ".py",  ".json", "",    ".pdf", ".tmp"};
    constexpr std::uint64_t kRootRef = 0x0005000000000005ull;
    std::vector<Entry> table;
    table.reserve(files + folders);
    table.push_back({kRootRef, kRootRef, true, u"."});
    std::vector<std::uint64_t> folderRefs{kRootRef};
    std::vector<unsigned> depth{0};
    for (std::uint64_t i = 1; i < folders; ++i) {
        const std::uint64_t r = Mix(i);
        std::size_t parent = (r & 1) ? i - 1 - (r >> 8) % std::min<std::uint64_t>(i, 16)
                                     : static_cast<std::size_t>((r >> 8) % i * ((r >> 40) % 8 + 1) / 8);
        if (depth[parent] >= 14) {
            parent = (r >> 16) % std::min<std::uint64_t>(i, 64);
        }
        const std::uint64_t ref = (std::uint64_t{1} << 48) | (100 + i);
        table.push_back({ref, folderRefs[parent], true, Widen("Folder" + std::to_string(i))});
        folderRefs.push_back(ref);
        depth.push_back(depth[parent] + 1);
    }
    for (std::uint64_t i = 0; i < files; ++i) {
        const std::uint64_t r = Mix(i + 0x1234567);
        const std::size_t folder = static_cast<std::size_t>((r % folders) * ((r >> 32) % folders) / folders);
        table.push_back({(std::uint64_t{2} << 48) | (folders + 100 + i), folderRefs[folder], false,
                         Widen("file" + std::to_string(i) + extensions[(r >> 20) % 18])});
    }
    // The table lists records by their own number, which says nothing of
    // where they sit in the tree.
    for (std::size_t i = table.size() - 1; i > 0; --i) {
        std::swap(table[i], table[Mix(i) % (i + 1)]);
    }
    return table;
}

// Serves the table as enumeration pages, built on request.
class SimulatedVolume final : public VolumeAccess {
public:
    explicit SimulatedVolume(const std::vector<Entry>& table) : table_(table) {}
    bool FileSystemName(const std::string&, std::string& name) override
    {
        name = "NTFS";
        return true;
    }
    bool Open(const std::string&) override { return true; }
    bool Enumerate(const UsnEnumRequest&, std::uint8_t* page, std::uint32_t pageBytes,
                   std::uint32_t& bytesReturned) override
    {
        if (next_ >= table_.size()) {
            lastError_ = kErrorHandleEof;
            return false;
        }
        std::size_t at = 8;
        while (next_ < table_.size()) {
            const Entry& entry = table_[next_];
            const std::size_t length = (usn_record::kFixedPart + entry.name.size() * 2 + 7) / 8 * 8;
            if (at + length > pageBytes) {
                break;
            }
            std::uint8_t* record = page + at;
            std::memset(record, 0, length);
            auto put = [&](std::size_t offset, auto value) { std::memcpy(record + offset, &value, sizeof value); };
            put(usn_record::kRecordLength, static_cast<std::uint32_t>(length));
            put(usn_record::kFileReferenceNumber, entry.ref);
            put(usn_record::kParentFileReferenceNumber, entry.parent);
            put(usn_record::kFileAttributes, static_cast<std::uint32_t>(entry.isDirectory ? 0x10 : 0x20));
            put(usn_record::kFileNameLength, static_cast<std::uint16_t>(entry.name.size() * 2));
            put(usn_record::kFileNameOffset, static_cast<std::uint16_t>(usn_record::kFixedPart));
            std::memcpy(record + usn_record::kFixedPart, entry.name.data(), entry.name.size() * 2);
            at += length;
            ++next_;
        }
        const std::uint64_t nextStart = next_ + 1;
        std::memcpy(page, &nextStart, 8);
        bytesReturned = static_cast<std::uint32_t>(at);
        pages_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    std::uint32_t LastError() override { return lastError_; }
    std::uint64_t TableRecordCapacity() override { return table_.size(); }
    void Close() override {}
    std::size_t PagesServed() const { return pages_; }

private:
    const std::vector<Entry>& table_;
    std::size_t next_ = 0;
    std::atomic<std::size_t> pages_{0};
    std::uint32_t lastError_ = 0;
};

const FileSizeQuery kInstantSize = [](const std::u16string& path, bool, FileFacts& facts) {
    facts.size = path.size() * 1000;
    return true;
};

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// The phases a stop can land in: the enumeration, then the steps the probe
// names. `started` is set by the worker as each one begins.
struct PhaseClock {
    static constexpr std::size_t kCount = kMftSteps.size() + 1;
    std::array<std::atomic<Clock::rep>, kCount> started{};
    std::array<double, kCount> cpuStartedMs{};  // the worker's own processor time, unaffected by other load
    std::atomic<std::size_t> current{0};

    static double WorkerCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

    ScanProbe Probe()
    {
        ScanProbe probe;
        probe.beforeStep = [this](std::string_view step) {
            const auto at = std::find(kMftSteps.begin(), kMftSteps.end(), step);
            const std::size_t phase = static_cast<std::size_t>(at - kMftSteps.begin()) + 1;
            started[phase] = Clock::now().time_since_epoch().count();
            cpuStartedMs[phase] = WorkerCpuMs();
            current = phase;
        };
        return probe;
    }
};

std::string_view PhaseName(std::size_t phase)
{
    return phase == 0 ? std::string_view("enumeration") : kMftSteps[phase - 1];
}

int MeasureStopLatency(const std::vector<Entry>& table)
{
    // One whole run gives every phase's length.
    std::array<double, PhaseClock::kCount> lengthMs{};
    std::array<double, PhaseClock::kCount> cpuMs{};
    {
        ScanSession app;
        app.SimulateScanning(true);
        SimulatedVolume volume(table);
        PhaseClock clock;
        const ScanProbe probe = clock.Probe();
        const auto begin = Clock::now();
        clock.started[0] = begin.time_since_epoch().count();
        clock.cpuStartedMs[0] = PhaseClock::WorkerCpuMs();
        RunMftScan(app, "C:\\", volume, kInstantSize, &probe);
        const auto end = Clock::now().time_since_epoch().count();
        const double cpuEnd = PhaseClock::WorkerCpuMs();
        for (std::size_t phase = 0; phase < PhaseClock::kCount; ++phase) {
            const bool last = phase + 1 == PhaseClock::kCount;
            lengthMs[phase] = Milliseconds(Clock::duration((last ? end : clock.started[phase + 1].load()) - clock.started[phase]));
            cpuMs[phase] = (last ? cpuEnd : clock.cpuStartedMs[phase + 1]) - clock.cpuStartedMs[phase];
        }
        std::printf("whole run: %.0f ms, published %zu files\n", Milliseconds(Clock::duration(end) - begin.time_since_epoch()),
                    app.Progress().filesScanned.load());
    }
    // The size query runs on other threads too; the worker's processor time
    // shows only its share there. Each phase is stopped three times: a
    // quarter, half and three quarters of its length after it begins.
    constexpr std::array<double, 3> kPlacements{0.25, 0.5, 0.75};
    std::printf("%-12s %10s %13s   stop to return of Stop, ms, at 1/4, 1/2, 3/4 of the phase\n", "phase",
                "length ms", "worker cpu ms");
    double worst = 0;
    for (std::size_t phase = 0; phase < PhaseClock::kCount; ++phase) {
        std::printf("%-12.*s %10.1f %13.1f  ", static_cast<int>(PhaseName(phase).size()), PhaseName(phase).data(),
                    lengthMs[phase], cpuMs[phase]);
        for (const double placement : kPlacements) {
            // A run is never quite as fast as the one measured: when the
            // stop misses its phase, it is placed earlier and the run made
            // again.
            double delayMs = lengthMs[phase] * placement;
            for (int attempt = 0;; ++attempt) {
                ScanSession app;
                SimulatedVolume volume(table);
                PhaseClock clock;
                app.StartWith(JournalThenWalk("C:\\", volume, kInstantSize), clock.Probe());
                if (phase == 0) {
                    while (volume.PagesServed() == 0) {
                        std::this_thread::yield();
                    }
                } else {
                    while (clock.current < phase) {
                        std::this_thread::yield();
                    }
                }
                std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delayMs));
                const bool inPhase = clock.current == phase && app.IsScanning();
                const auto request = Clock::now();
                app.Stop();
                const double latency = Milliseconds(Clock::now() - request);
                if (!inPhase && attempt < 4) {
                    delayMs /= 4;
                    continue;
                }
                worst = std::max(worst, latency);
                std::printf(" %8.1f%s", latency, inPhase ? " " : "?");
                std::fflush(stdout);
                break;
            }
        }
        std::printf("\n");
    }
    std::printf("(? marks a stop that missed its phase five times)\n");
    std::printf("longest stop: %.1f ms\n", worst);
    return 0;
}

int MeasurePhases(const std::vector<Entry>& table)
{
    malloc_trim(0);
    const long baseline = CurrentResidentKiB();
    if (!ResetPeakResident()) {
        std::fprintf(stderr, "mft_assembly: the peak memory cannot be reset here\n");
        return 1;
    }
    struct Phase {
        std::string_view name;
        Clock::time_point begin;
        double cpuAtBeginMs = 0;  // this thread's: other load on the machine does not change it much
        long heldAtBeginKiB = 0;
        long peakKiB = 0;
    };
    std::vector<Phase> phases{{"enumeration", Clock::now(), PhaseClock::WorkerCpuMs(), 0, 0}};
    // Each phase's peak is read, and the next one's begun, as the worker
    // starts the next step.
    const auto endPhase = [&] {
        phases.back().peakKiB = PeakResidentKiB() - baseline;
        ResetPeakResident();
    };
    ScanProbe probe;
    probe.beforeStep = [&](std::string_view step) {
        endPhase();
        phases.push_back({step, Clock::now(), PhaseClock::WorkerCpuMs(), CurrentResidentKiB() - baseline, 0});
    };
    ScanSession app;
    app.SimulateScanning(true);
    SimulatedVolume volume(table);
    RunMftScan(app, "C:\\", volume, kInstantSize, &probe);
    endPhase();
    const Clock::time_point end = Clock::now();
    const double cpuEndMs = PhaseClock::WorkerCpuMs();
    std::printf("%-12s %10s %14s %14s %12s\n", "phase", "length ms", "worker cpu ms", "held at begin", "peak in it");
    for (std::size_t i = 0; i < phases.size(); ++i) {
        const bool last = i + 1 == phases.size();
        const Clock::time_point next = last ? end : phases[i + 1].begin;
        const double cpuNextMs = last ? cpuEndMs : phases[i + 1].cpuAtBeginMs;
        std::printf("%-12.*s %10.1f %14.1f %11.1f MB %9.1f MB\n", static_cast<int>(phases[i].name.size()),
                    phases[i].name.data(), Milliseconds(next - phases[i].begin), cpuNextMs - phases[i].cpuAtBeginMs,
                    phases[i].heldAtBeginKiB / 1024.0, phases[i].peakKiB / 1024.0);
    }
    std::printf("whole run: %.1f ms\n", Milliseconds(end - phases.front().begin));
    std::printf("(the last phase ends at publication, with the records and maps let go)\n");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const bool stopLatency = argc > 1 && std::string_view(argv[1]) == "--stop-latency";
    const bool phases = argc > 1 && std::string_view(argv[1]) == "--phases";
    if (stopLatency || phases) {
        --argc;
        ++argv;
    }
    const std::uint64_t files = argc > 2 ? std::strtoull(argv[1], nullptr, 10) : 1800000;
    const std::uint64_t folders = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
    const std::vector<Entry> table = MakeTable(files, folders);
    if (stopLatency) {
        return MeasureStopLatency(table);
    }
    if (phases) {
        return MeasurePhases(table);
    }

    // The records alone, as the enumeration leaves them.
    malloc_trim(0);
    const long baseline = CurrentResidentKiB();
    long recordsKiB = 0;
    {
        SimulatedVolume volume(table);
        const std::atomic<bool> noStop{false};
        const MftEnumResult records = EnumerateMftRecords("C:\\", noStop, volume);
        recordsKiB = CurrentResidentKiB() - baseline;
    }
    malloc_trim(0);

    ScanSession app;
    app.SimulateScanning(true);
    SimulatedVolume volume(table);
    const auto start = std::chrono::steady_clock::now();
    RunMftScan(app, "C:\\", volume, kInstantSize);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peakKiB = PeakResidentKiB() - baseline;

    std::printf("records: %zu (%llu files in %llu folders), published %zu files, status \"%s\"\n", table.size(),
                static_cast<unsigned long long>(files), static_cast<unsigned long long>(folders),
                app.Progress().filesScanned.load(), app.StatusText().c_str());
    std::printf("first record to publication: %.3f s\n", seconds);
    std::printf("records' own memory: %.1f MB; peak memory of the scan: %.1f MB (%.2fx the records)\n",
                recordsKiB / 1024.0, peakKiB / 1024.0, static_cast<double>(peakKiB) / static_cast<double>(recordsKiB));
    return 0;
}
