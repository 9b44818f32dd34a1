#pragma once
// The volume list gathered where no frame waits for it. Every volume is
// asked on a call of its own (pending_call.h), all at once; one that has not
// answered within kVolumeAnswerTime is listed as not responding and left to
// answer, or not, on its own.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/pending_call.h"
#include "platform/volume_list.h"

inline constexpr std::chrono::seconds kVolumeAnswerTime{2};

// ProbeVolume, or a stand-in of a test's.
using VolumeProbe = std::function<bool(const std::string& rootPath, ListedVolume& volume)>;

struct VolumeAnswer {
    bool listed = false;  // what the probe returned
    ListedVolume volume;
};

struct AskedVolume {
    std::string rootPath;
    PendingCall<VolumeAnswer> answer;
};

// Starts asking every root at once.
std::vector<AskedVolume> AskVolumes(const std::vector<std::string>& roots, const VolumeProbe& probe);

// Waits until every volume has answered or `deadline` has passed.
void WaitForVolumeAnswers(const std::vector<AskedVolume>& asked, std::chrono::steady_clock::time_point deadline);

// The list as the answers stand now, in the order asked: each volume that
// answered as it answered (left out when it is no place to scan), each one
// that has not as not responding. Never waits.
std::vector<ListedVolume> CollectVolumes(std::vector<AskedVolume>& asked);

// The three above for the system's own volumes: listed, asked, and waited
// for at most kVolumeAnswerTime.
std::vector<ListedVolume> GatherVolumes();
