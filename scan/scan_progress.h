#pragma once
// The figures a running scan shows while it runs.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// What a running scan shows of itself: written by the scanner's threads,
// read by any thread without waiting on the scan.
class ScanProgress {
public:
    std::atomic<std::size_t> filesScanned{0};
    // The lengths of the files counted so far, counted with them.
    std::atomic<std::uint64_t> bytesScanned{0};
    // Entries the scan could not read and left out (a link loop, a folder
    // that would not open), so that a partial figure can be told from a
    // complete one.
    std::atomic<std::size_t> skippedEntries{0};
    // Names of files the scan had already counted under another name (hard
    // links), left out so that every file counts once.
    std::atomic<std::size_t> repeatedNamesLeftOut{0};
    // The volume's file table was read instead of its folders.
    std::atomic<bool> usedMftScan{false};

    void SetStatus(std::string text);
    std::string Status() const;
    // Every figure back to zero and the status line empty; the scan's
    // clock starts again from `now`.
    void Clear(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
    // How long since the last Clear, never less than zero.
    std::chrono::steady_clock::duration Elapsed(
        std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) const;

private:
    mutable std::mutex statusMutex_;
    std::string statusText_;
    std::atomic<std::chrono::steady_clock::rep> startedAt_{std::chrono::steady_clock::now().time_since_epoch().count()};
};
