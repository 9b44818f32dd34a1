#include "extfs/ext_scan.h"

// e2fsprogs' library is not part of this build: ext2/3/4 volumes are counted
// by the walk.
ScanOutcome ScanExtVolume(const ExtVolumeTarget& target, const ScanContext&)
{
    return ScanOutcome::CouldNotRun(kExtNotReadText + target.devicePath +
                                    " is read by walking its folders in this build");
}

bool ExtVolumeForRoot(const std::string&, ExtVolumeTarget&, std::string&)
{
    return false;
}

bool HoldsExtFileSystem(const std::string&)
{
    return false;
}
