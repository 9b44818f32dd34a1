#include "platform/volume_gather.h"

#include <utility>

std::vector<AskedVolume> AskVolumes(const std::vector<std::string>& roots, const VolumeProbe& probe)
{
    std::vector<AskedVolume> asked;
    asked.reserve(roots.size());
    for (const std::string& root : roots) {
        // The call owns copies of everything it uses: it may outlive the
        // list, the asker and the probe's owner.
        asked.push_back({root, PendingCall<VolumeAnswer>([root, probe] {
                             VolumeAnswer answer;
                             answer.listed = probe(root, answer.volume);
                             return answer;
                         })});
    }
    return asked;
}

void WaitForVolumeAnswers(const std::vector<AskedVolume>& asked, std::chrono::steady_clock::time_point deadline)
{
    for (const AskedVolume& volume : asked) {
        if (!volume.answer.WaitUntil(deadline)) {
            return;  // the deadline has passed: the others are not waited for either
        }
    }
}

std::vector<ListedVolume> CollectVolumes(std::vector<AskedVolume>& asked)
{
    std::vector<ListedVolume> volumes;
    for (AskedVolume& volume : asked) {
        if (!volume.answer.Answered()) {
            ListedVolume silent;
            silent.rootPath = volume.rootPath;
            silent.notResponding = true;
            volumes.push_back(std::move(silent));
            volume.answer.Abandon();
            continue;
        }
        VolumeAnswer answer = volume.answer.Take();
        if (answer.listed) {
            answer.volume.rootPath = volume.rootPath;
            volumes.push_back(std::move(answer.volume));
        }
    }
    return volumes;
}

std::vector<ListedVolume> GatherVolumes()
{
    const auto deadline = std::chrono::steady_clock::now() + kVolumeAnswerTime;
    std::vector<AskedVolume> asked = AskVolumes(ListVolumeRoots(), ProbeVolume);
    WaitForVolumeAnswers(asked, deadline);
    return CollectVolumes(asked);
}
