#include "platform/volume_gather.h"

#include <algorithm>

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

std::vector<ListedVolume> VolumeAsker::Gather(const std::vector<std::string>& roots,
                                              std::chrono::steady_clock::time_point deadline)
{
    std::vector<AskedVolume> asked;
    std::vector<std::string> fresh;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& root : roots) {
            if (const auto open = unanswered_.find(root); open != unanswered_.end()) {
                asked.push_back({root, open->second});
            } else {
                fresh.push_back(root);
            }
        }
        // A root gone from the list is given up on for good.
        unanswered_.clear();
    }
    for (AskedVolume& volume : AskVolumes(fresh, probe_)) {
        asked.push_back(std::move(volume));
    }
    // In the order listed, whichever round asked them.
    std::sort(asked.begin(), asked.end(), [&](const AskedVolume& a, const AskedVolume& b) {
        return std::find(roots.begin(), roots.end(), a.rootPath) < std::find(roots.begin(), roots.end(), b.rootPath);
    });
    WaitForVolumeAnswers(asked, deadline);
    {
        std::lock_guard lock(mutex_);
        for (const AskedVolume& volume : asked) {
            if (!volume.answer.Answered()) {
                unanswered_.emplace(volume.rootPath, volume.answer);
            }
        }
    }
    return CollectVolumes(asked);
}

std::vector<ListedVolume> GatherVolumes()
{
    // Lives as long as the process: an unanswered question may outlast
    // everything else.
    static VolumeAsker* const asker = new VolumeAsker(ProbeVolume);
    return asker->Gather(ListVolumeRoots(), std::chrono::steady_clock::now() + kVolumeAnswerTime);
}
