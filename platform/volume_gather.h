#pragma once
// The volume list gathered where no frame waits for it. Every volume is
// asked on a call of its own (pending_call.h), all at once; one that has not
// answered within kVolumeAnswerTime is listed as not responding and left to
// answer, or not, on its own.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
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

// Asks the volumes round after round (each time the list is opened) without
// piling up threads on one that never answers: a question still open from
// an earlier round is waited on again instead of being asked anew, so a
// silent mount holds one thread, however often the list is opened.
class VolumeAsker {
public:
    explicit VolumeAsker(VolumeProbe probe) : probe_(std::move(probe)) {}

    // One round: every root asked (or still being asked), waited for until
    // `deadline`, and collected as CollectVolumes does.
    std::vector<ListedVolume> Gather(const std::vector<std::string>& roots,
                                     std::chrono::steady_clock::time_point deadline);

private:
    VolumeProbe probe_;
    std::mutex mutex_;
    std::map<std::string, PendingCall<VolumeAnswer>> unanswered_;
};

// A round for the system's own volumes: listed, asked, and waited for at
// most kVolumeAnswerTime.
std::vector<ListedVolume> GatherVolumes();
