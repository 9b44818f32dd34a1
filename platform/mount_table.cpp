/*
 * Turns the text of a Linux mount table into the mount points worth scanning and the volumes
 * behind them. ParseMountTable is the base: it splits the text into lines, splits a line into
 * fields and only then decodes the escapes, and the other table readers start from its entries.
 * The path to a volume list drops mounts covered by later ones, then those IsScannableMount
 * refuses, then roots that ProbeVolume turns down. Nothing is kept between calls, so a result is
 * as current as the text passed in.
 */
#include "platform/volume_list.h"

#include <algorithm>
#include <iterator>

namespace {

// Blanks, tabs, line feeds and backslashes in a field are written as three
// octal digits after a backslash.
std::string DecodeField(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        // For "\040" this gives 0 * 64 + 4 * 8 + 0 = 32, a blank. isOctal checks the bounds
        // itself, so a backslash near the end of the field is copied as it stands.
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            // Three octal digits reach 511 but a byte holds 255. For a larger value only the
            // backslash is copied here, and its digits follow in the next rounds as plain
            // characters.
            if (value <= 0xFF) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

// An empty field or one with a non-digit gives 0, so a caller cannot tell that from a real 0.
std::uint64_t ParseNumber(std::string_view field)
{
    std::uint64_t value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The fields are views into `line` and live no longer than its text. A run of blanks yields no
// empty field. A blank inside a name is still "\040" at this stage, which is why splitting has to
// come before decoding.
std::vector<std::string_view> SplitBlanks(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        const std::size_t end = std::min(line.find(' ', start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    return fields;
}

// The slash test keeps neighbours apart: "/proc/sys" is below "/proc", "/process" is not. `folder`
// must come without a trailing slash.
bool IsAtOrBelow(const std::string& path, std::string_view folder)
{
    return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                              path[folder.size()] == '/');
}

// Kernel and process interfaces, and the virtual file systems desktops and
// containers put over other places: nothing stored there is the user's to
// clear.
constexpr std::string_view kInterfaceFileSystems[] = {
    "proc",        "sysfs",    "cgroup",     "cgroup2", "devpts",    "devtmpfs",        "mqueue",
    "debugfs",     "tracefs",  "securityfs", "pstore",  "bpf",       "configfs",        "fusectl",
    "hugetlbfs",   "autofs",   "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",         "selinuxfs",
    "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "fuse.snapfuse",
};

} // namespace

std::vector<MountEntry> ParseMountTable(std::string_view text)
{
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The last line may lack a line feed; end + 1 would then pass the end of the text, which
        // remove_prefix does not allow.
        text.remove_prefix(std::min(end + 1, text.size()));

        // id, parent, device, root, mount point, options, optional tags,
        // "-", file system, source, its options.
        const std::vector<std::string_view> fields = SplitBlanks(line);
        // The first six fields are fixed, so the search for "-" starts behind them, and one among
        // them is not taken for the separator. The min keeps the start inside a line that is too
        // short.
        const auto separator = std::find(fields.begin() + std::min<std::size_t>(6, fields.size()), fields.end(), "-");
        // The distance counts the separator itself: "-", file system and source make 3. In "36 35
        // 8:1 / /mnt rw - ext4 /dev/sda1 rw" it is 10 - 6 = 4.
        if (fields.size() < 6 || separator == fields.end() || fields.end() - separator < 3) {
            continue;
        }
        MountEntry entry;
        entry.root = DecodeField(fields[3]);
        entry.mountPoint = DecodeField(fields[4]);
        entry.fileSystem = DecodeField(separator[1]);
        entry.source = DecodeField(separator[2]);
        entry.mountId = ParseNumber(fields[0]);
        entry.parentMountId = ParseNumber(fields[1]);
        if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') {
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool AnyMountBelow(std::string_view mountTable, std::string_view folder)
{
    const std::vector<MountEntry> mounts = ParseMountTable(mountTable);
    return std::any_of(mounts.begin(), mounts.end(), [&](const MountEntry& mount) {
        const std::string_view point = mount.mountPoint;
        // "/" already ends in the slash the general test looks for after the folder, so it needs
        // its own rule: every longer mount point lies below it.
        if (folder == "/") {
            return point.size() > 1;
        }
        // The folder itself does not count. For "/mnt", "/mnt/a" passes with 6 > 5, while "/mnt"
        // fails on length and "/mnt-old" on the slash.
        return point.size() > folder.size() + 1 && point.substr(0, folder.size()) == folder &&
               point[folder.size()] == '/';
    });
}

bool IsScannableMount(const MountEntry& entry)
{
    // Must stay ahead of the type tests: the root of a container is often an overlay, which is
    // refused anywhere else.
    if (entry.mountPoint == "/") {
        return true;
    }
    const std::string& type = entry.fileSystem;
    if (std::find(std::begin(kInterfaceFileSystems), std::end(kInterfaceFileSystems), type) !=
        std::end(kInterfaceFileSystems)) {
        return false;
    }
    if (type == "overlay" || type == "squashfs") {
        return false;
    }
    if (IsAtOrBelow(entry.mountPoint, "/proc") || IsAtOrBelow(entry.mountPoint, "/sys")) {
        return false;
    }
    // Memory file systems of the runtime folders hold sockets, locks and
    // shared memory; one mounted on /tmp or elsewhere is a user's space.
    const bool memory = type == "tmpfs" || type == "ramfs";
    // So tmpfs on /dev/shm is refused and tmpfs on /tmp kept, while a disk mounted below
    // /run/media passes because it is not a memory file system.
    return !(memory && (IsAtOrBelow(entry.mountPoint, "/run") || IsAtOrBelow(entry.mountPoint, "/dev")));
}

bool AnswersWithoutWaiting(const MountEntry& entry)
{
    const std::string& type = entry.fileSystem;
    // Comes before the source test because a fuseblk mount names a /dev/ device as its source and
    // would otherwise pass, although a user process answers for it.
    if (type == "fuse" || type == "fuseblk" || type.starts_with("fuse.")) {
        return false;
    }
    return entry.source.starts_with("/dev/") || type == "tmpfs" || type == "ramfs";
}

std::vector<std::string> MountRootsFromTable(std::string_view text)
{
    std::vector<MountEntry> mounts = ParseMountTable(text);
    // A later mount on the same point hides the earlier one.
    std::vector<MountEntry> visible;
    // Walking backwards meets the latest mount of a point first, so any further one with the same
    // point is hidden. The reverse afterwards restores the table's order.
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        const bool hidden = std::any_of(visible.begin(), visible.end(),
                                        [&](const MountEntry& later) { return later.mountPoint == it->mountPoint; });
        if (!hidden) {
            visible.push_back(std::move(*it));
        }
    }
    std::reverse(visible.begin(), visible.end());

    std::vector<std::string> roots;
    for (MountEntry& mount : visible) {
        // Filtering comes after hiding on purpose: if an overlay covers an ext4 mount on /data,
        // /data is left out, since the ext4 files cannot be reached by that path.
        if (IsScannableMount(mount)) {
            roots.push_back(std::move(mount.mountPoint));
        }
    }
    return roots;
}

std::vector<ListedVolume> VolumesFromMountTable(std::string_view text)
{
    std::vector<ListedVolume> volumes;
    for (const std::string& root : MountRootsFromTable(text)) {
        ListedVolume volume;
        if (ProbeVolume(root, volume)) {
            volumes.push_back(std::move(volume));
        }
    }
    return volumes;
}
