#pragma once
// Real NTFS volumes for tests: an image file formatted by mkntfs and filled
// through an ntfs-3g mount in the test's own temporary folder. Linux only;
// where the tools or FUSE are missing, Available() says why.

#include <string>
#include <sys/types.h>

class Ntfs3gVolume {
public:
    // Empty when images can be made and mounted here; else the reason.
    static std::string Unavailable();

    // Formats a sparse image of `megabytes` at `image`. False on failure.
    static bool Format(const std::string& image, unsigned megabytes);

    Ntfs3gVolume() = default;
    ~Ntfs3gVolume() { Unmount(); }
    Ntfs3gVolume(const Ntfs3gVolume&) = delete;
    Ntfs3gVolume& operator=(const Ntfs3gVolume&) = delete;

    // Mounts `image` at the existing folder `mountPoint` and waits until
    // the mount is there. False, with nothing left mounted, on failure.
    bool Mount(const std::string& image, const std::string& mountPoint, bool readOnly);
    // Unmounts and waits until ntfs-3g has written everything and ended.
    bool Unmount();
    // Stops the daemon: from now on every call on the mount waits, as on a
    // mount whose server has gone away, until Unmount lets it run again.
    bool Freeze();

private:
    pid_t daemon_ = -1;
    std::string mountPoint_;
};
