#pragma once
// A process list for tests: a made-up table of identifiers, and a record of
// which ones were asked to give up their pages. No real process is touched.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/memory.h"

struct FakeProcessList final : ProcessList {
    std::vector<std::uint32_t> running;
    std::vector<std::uint32_t> refused;  // Trim reports EPERM for these
    bool listFails = false;
    std::size_t overstateCountBy = 0;    // a misbehaving system's count

    int enumerateCalls = 0;
    std::size_t capacityOffered = 0;
    std::vector<std::uint32_t> trimmed;

    std::optional<std::size_t> Enumerate(std::span<std::uint32_t> ids) override
    {
        ++enumerateCalls;
        capacityOffered = ids.size();
        if (listFails) {
            return std::nullopt;
        }
        const std::size_t count = std::min(ids.size(), running.size());
        std::copy_n(running.begin(), count, ids.begin());
        return count + overstateCountBy;
    }

    int Trim(std::uint32_t id) override
    {
        trimmed.push_back(id);
        return std::find(refused.begin(), refused.end(), id) != refused.end() ? EPERM : 0;
    }
};

// Memory figures for tests, handed out one per question in turn; the last
// one is repeated, and none at all reads as a failed query.
struct FakeMemoryStatus {
    std::vector<std::optional<MemoryStatus>> answers;
    std::atomic<std::size_t> asked{0};

    std::optional<MemoryStatus> Next()
    {
        const std::size_t turn = asked.fetch_add(1);
        if (answers.empty()) {
            return std::nullopt;
        }
        return answers[std::min(turn, answers.size() - 1)];
    }
};
