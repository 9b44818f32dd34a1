#include "platform/volume_list.h"

#include <cwchar>
#include <iterator>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/wtf8.h"

namespace {

std::wstring Wide(const std::string& narrow)
{
    const std::u16string text = Wtf8ToUtf16(narrow);
    return std::wstring(text.begin(), text.end());
}

std::string Narrow(const wchar_t* wide)
{
    const std::wstring text(wide);
    return Utf16ToWtf8(std::u16string(text.begin(), text.end()));
}

// A card reader or drive without a medium must not make the system ask the
// user to insert one; the query just fails.
class QuietDriveErrors {
public:
    QuietDriveErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous_); }
    ~QuietDriveErrors() { SetThreadErrorMode(previous_, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD previous_ = 0;
};

} // namespace

bool QueryVolumeSpace(const std::string& path, VolumeSpace& space)
{
    QuietDriveErrors quiet;
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    if (!GetDiskFreeSpaceExW(Wide(path).c_str(), &available, &total, nullptr)) {
        return false;
    }
    // Windows keeps no reserve: whatever the user may not write (a quota)
    // counts as used, so used and free make up the whole drive as they
    // always have here.
    space.capacity = total.QuadPart;
    space.available = available.QuadPart;
    space.used = total.QuadPart > available.QuadPart ? total.QuadPart - available.QuadPart : 0;
    return true;
}

// Drives are listed by letter here; there is no mount table to read.
std::string ReadMountTableText()
{
    return {};
}

std::vector<std::string> ListVolumeRoots()
{
    QuietDriveErrors quiet;
    std::vector<std::string> roots;
    wchar_t drives[512] = {};
    const DWORD length = GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    if (length == 0 || length >= std::size(drives)) {
        return roots;
    }
    // "A:\", "C:\", ... each ended by a null, the list by a second one.
    for (const wchar_t* drive = drives; *drive != L'\0'; drive += wcslen(drive) + 1) {
        const UINT type = GetDriveTypeW(drive);
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) {
            roots.push_back(Narrow(drive));
        }
    }
    return roots;
}

bool ProbeVolume(const std::string& rootPath, ListedVolume& volume)
{
    QuietDriveErrors quiet;
    volume.rootPath = rootPath;
    const std::wstring drive = Wide(rootPath);
    wchar_t label[MAX_PATH + 1] = {};
    if (GetVolumeInformationW(drive.c_str(), label, MAX_PATH + 1, nullptr, nullptr, nullptr, nullptr, 0)) {
        volume.label = Narrow(label);
    }
    VolumeSpace space;
    if (QueryVolumeSpace(rootPath, space)) {
        volume.freeBytes = space.available;
        volume.freeKnown = true;
    }
    return true;
}
