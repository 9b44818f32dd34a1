// The walk on trees built to attack it. Whatever the names, links, special
// files, depth or width, and whatever changes while it runs, the walk stays
// inside its tree, finishes, and its totals are exactly those of the files
// that were there throughout, as the tree's builder added them up.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "views/app_state.h"
#include "platform/folder_fd_posix.h"
#include "scan/directory_walk.h"
#include "tests/support/hostile_tree.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"

namespace {

namespace fs = std::filesystem;

// Names made readable for failure messages.
std::string Shown(const FolderNames& folder)
{
    std::string text = "/";
    for (const std::string& name : folder) {
        for (const char c : name.size() > 40 ? name.substr(0, 40) + "..." : name) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte >= 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
                text += escaped;
            } else {
                text += c;
            }
        }
        text += '/';
    }
    return text;
}

const FolderNode* Find(const FolderNode& root, const FolderNames& folder)
{
    const FolderNode* at = &root;
    for (const std::string& name : folder) {
        const FolderNode* next = nullptr;
        for (const auto& child : at->children) {
            if (child->name == name) {
                next = child.get();
                break;
            }
        }
        if (next == nullptr) {
            return nullptr;
        }
        at = next;
    }
    return at;
}

// Every folder the builder made holds exactly what it put there, except
// those in `approximate`, which the caller checks itself.
void ExpectTotals(const FolderNode& root, const HostileTreeBuilder& builder,
                  const std::vector<FolderNames>& approximate = {})
{
    for (const auto& [folder, totals] : builder.Expected()) {
        const auto isApproximate = [&](const FolderNames& other) {
            return folder.size() <= other.size() && std::equal(folder.begin(), folder.end(), other.begin());
        };
        if (std::any_of(approximate.begin(), approximate.end(), isApproximate)) {
            continue;  // it, or a folder below it, changed during the walk
        }
        SCOPED_TRACE(Shown(folder));
        const FolderNode* node = Find(root, folder);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->totalBytes, totals.bytes);
        EXPECT_EQ(node->fileCount, totals.files);
    }
}

bool Lists(const DirListing& listing, const std::string& name)
{
    for (const DirEntry& entry : listing.entries) {
        if (listing.Name(entry) == name) {
            return true;
        }
    }
    return false;
}

// Folders keep no descriptor for their subfolders while it lives: every
// folder is reached again from the root, each step checked.
class NothingHeldOpen {
public:
    NothingHeldOpen() { SetHeldFolderBudget(0); }
    ~NothingHeldOpen() { SetHeldFolderBudget(256); }
    NothingHeldOpen(const NothingHeldOpen&) = delete;
    NothingHeldOpen& operator=(const NothingHeldOpen&) = delete;
};

class HostileTreeTest : public ::testing::Test {
protected:
    HostileTreeTest() : scanRoot(tree.Dir("scan").string()), outside(tree.Dir("outside").string()), builder(scanRoot)
    {
    }

    void Scan(AppState& app, const ScanProbe* probe = nullptr)
    {
        app.session.SimulateScanning(true);
        app.session.WalkHere(scanRoot, probe);
        ASSERT_FALSE(app.session.IsScanning());
        ASSERT_NE(app.session.Results()->root, nullptr);
    }

    TempTree tree;
    std::string scanRoot;
    std::string outside;  // never to be counted
    HostileTreeBuilder builder;
};

TEST_F(HostileTreeTest, NamesLinksSpecialFilesDepthAndWidthAllCountExactly)
{
    const std::vector<std::string> names = HostileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        builder.File({names[i]}, "inside.txt", 1000 + i);
        builder.File({"files"}, names[i], 10 + i);
    }
    builder.Files({"wide"}, "f", 200000, 1);
    const FolderNames bottom = builder.Chain({"deep"}, 260, 255, 50, 7);

    tree.File("outside/target.bin", 4242);
    tree.File("outside/not-ours.bin", 99);
    builder.Symlink({"links"}, "loop-a", "loop-b");
    builder.Symlink({"links"}, "loop-b", "loop-a");
    builder.Symlink({"links"}, "self", "self");
    builder.Symlink({"links"}, "dangling", "nowhere/at/all");
    builder.Symlink({"links"}, "up", "..");
    builder.Symlink({"links"}, "file-system-root", "/");
    builder.Symlink({"links"}, "out-folder", outside);
    builder.Symlink({"links"}, "out-file", outside + "/target.bin");
    builder.Symlink({"links"}, "proc-folder", "/proc");
    builder.Symlink({"links"}, "device", "/dev/null");
    if (!builder.SpecialFiles({"special"})) {
        std::printf("note: no device node here (this process may not make one); pipe and socket only\n");
    }

    AppState app;
    Scan(app);

    EXPECT_EQ(app.session.StatusText(), "Scan complete!");
    // Links count nothing, not even the ones that loop: nothing is missing.
    EXPECT_EQ(app.session.Progress().skippedEntries, 0u);
    ExpectTotals(*app.session.Results()->root, builder);
    EXPECT_EQ(app.session.Progress().filesScanned, builder.Expected().at({}).files);

    for (const std::string& name : names) {
        const FolderNode* folder = Find(*app.session.Results()->root, {name});
        ASSERT_NE(folder, nullptr) << Shown({name});
        EXPECT_EQ(folder->path, scanRoot + "/" + name);
    }
    const FolderNode* deepest = Find(*app.session.Results()->root, bottom);
    ASSERT_NE(deepest, nullptr);
    EXPECT_GT(deepest->path.size(), 64u * 1024u);
    // Links to folders are shown as folders and never gone into.
    for (const char* link : {"up", "file-system-root", "out-folder", "proc-folder"}) {
        const FolderNode* node = Find(*app.session.Results()->root, {"links", link});
        ASSERT_NE(node, nullptr) << link;
        EXPECT_TRUE(node->isLink) << link;
        EXPECT_TRUE(node->children.empty()) << link;
        EXPECT_EQ(node->fileCount, 0u) << link;
    }
}

// Between the listing of a folder's parent and the opening of the folder,
// the folder is swapped for something else. Whatever takes its place is
// never gone into.
TEST_F(HostileTreeTest, AFolderSwappedAfterItsParentWasListedIsNeverEntered)
{
    struct Case {
        const char* what;
        void (*swapIn)(const std::string& victim, const std::string& outside);
    };
    const Case cases[] = {
        {"a link to an outside folder",
         [](const std::string& victim, const std::string& outside) { fs::create_directory_symlink(outside, victim); }},
        {"another folder moved into its place",
         [](const std::string& victim, const std::string& outside) { fs::rename(outside, victim); }},
        {"a file",
         [](const std::string& victim, const std::string&) {
             std::FILE* file = std::fopen(victim.c_str(), "wb");
             ASSERT_NE(file, nullptr);
             std::fclose(file);
         }},
    };
    for (const bool climbing : {false, true}) {
        for (const Case& swap : cases) {
            SCOPED_TRACE(swap.what);
            SCOPED_TRACE(climbing ? "every folder reached from the root" : "folders opened from their parents");
            std::optional<NothingHeldOpen> budget;
            if (climbing) {
                budget.emplace();
            }
            TempTree local;
            const std::string root = local.Dir("scan").string();
            const std::string elsewhere = local.Dir("outside").string();
            HostileTreeBuilder made(root);
            made.Files({"a", "b", "swap", "victim"}, "v", 100, 3);
            made.File({"a", "b", "swap"}, "keep.txt", 5);
            HostileTreeBuilder outsideFiles(elsewhere);
            outsideFiles.Files({}, "o", 1000, 11);

            std::atomic<int> swaps{0};
            ScanProbe probe;
            probe.afterListing = [&](const DirListing& listing) {
                if (Lists(listing, "victim") && swaps.fetch_add(1) == 0) {
                    const std::string victim = root + "/a/b/swap/victim";
                    fs::rename(victim, local.Root() / "parked");
                    swap.swapIn(victim, elsewhere);
                }
            };
            AppState app;
            app.session.SimulateScanning(true);
            app.session.WalkHere(root, &probe);

            EXPECT_EQ(swaps.load(), 1);
            ASSERT_NE(app.session.Results()->root, nullptr);
            const FolderNode* swapFolder = Find(*app.session.Results()->root, {"a", "b", "swap"});
            ASSERT_NE(swapFolder, nullptr);
            EXPECT_EQ(swapFolder->totalBytes, 5u);
            EXPECT_EQ(swapFolder->fileCount, 1u);
            EXPECT_EQ(app.session.Results()->root->totalBytes, 5u);
            EXPECT_EQ(app.session.Progress().filesScanned, 1u);
            EXPECT_EQ(app.session.Progress().skippedEntries, 1u);
            const FolderNode* victim = Find(*app.session.Results()->root, {"a", "b", "swap", "victim"});
            ASSERT_NE(victim, nullptr);
            EXPECT_TRUE(victim->children.empty());
            EXPECT_EQ(victim->fileCount, 0u);
        }
    }
}

// Files and folders come and go in one folder for the whole walk. Every
// other folder is exact; the busy one holds at least what stayed there
// throughout, and never more than ever appeared in it.
TEST_F(HostileTreeTest, FilesComingAndGoingDuringTheWalk)
{
    constexpr std::uint64_t kStableSize = 1000;
    constexpr std::size_t kStableFiles = 50;
    builder.Files({"busy"}, "stable-", kStableFiles, kStableSize);
    for (int i = 0; i < 40; ++i) {
        builder.Files({"calm", "sub" + std::to_string(i)}, "c", 500, 2);
    }

    std::atomic<bool> walking{true};
    std::atomic<std::uint64_t> transientFiles{0};
    std::thread churn([&] {
        const FileDescriptor busy = builder.Open({"busy"});
        for (std::uint64_t i = 0; walking.load(); ++i) {
            const std::string file = "t" + std::to_string(i);
            const std::string folder = "d" + std::to_string(i);
            const FileDescriptor made(::openat(busy.Get(), file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            if (made.IsOpen() && ::ftruncate(made.Get(), 1) == 0) {
                transientFiles.fetch_add(1);
            }
            if (::mkdirat(busy.Get(), folder.c_str(), 0755) == 0) {
                const std::string inner = folder + "/x";
                const FileDescriptor innerFile(
                    ::openat(busy.Get(), inner.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
                transientFiles.fetch_add(1);
                ::unlinkat(busy.Get(), inner.c_str(), 0);
                ::unlinkat(busy.Get(), folder.c_str(), AT_REMOVEDIR);
            }
            ::unlinkat(busy.Get(), file.c_str(), 0);
        }
    });
    AppState app;
    Scan(app);
    walking = false;
    churn.join();

    ExpectTotals(*app.session.Results()->root, builder, {{"busy"}});
    const FolderNode* busy = Find(*app.session.Results()->root, {"busy"});
    ASSERT_NE(busy, nullptr);
    const std::uint64_t extraFiles = busy->fileCount - kStableFiles;
    EXPECT_GE(busy->fileCount, kStableFiles);
    EXPECT_LE(extraFiles, transientFiles.load());
    EXPECT_GE(busy->totalBytes, kStableFiles * kStableSize);
    EXPECT_LE(busy->totalBytes - kStableFiles * kStableSize, extraFiles);
    EXPECT_EQ(app.session.Results()->root->fileCount, builder.Expected().at({}).files + extraFiles);
}

// What du says a tree holds, counted straight from the disk without the
// walk: links never followed, folders on other file systems not entered,
// regular files only, each file once at the first of its names met in
// listing order (the order the walk goes in).
struct DiskCount {
    std::map<FolderNames, FolderTotals> folders;
    std::uint64_t repeatedNames = 0;
    std::uint64_t folderAndLinkBytes = 0;  // what du adds for folders and links themselves
};

FolderTotals CountFromDisk(int fd, dev_t device, FolderNames& at, std::set<ino_t>& seen, DiskCount& count)
{
    FolderTotals totals;
    DIR* listing = ::fdopendir(::dup(fd));
    while (const dirent* entry = listing != nullptr ? ::readdir(listing) : nullptr) {
        const std::string name = entry->d_name;
        struct stat status {};
        if (name == "." || name == ".." || ::fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            count.folderAndLinkBytes += static_cast<std::uint64_t>(status.st_size);
        } else if (S_ISDIR(status.st_mode) && status.st_dev == device) {
            count.folderAndLinkBytes += static_cast<std::uint64_t>(status.st_size);
            const FileDescriptor child(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            at.push_back(name);
            const FolderTotals below = CountFromDisk(child.Get(), device, at, seen, count);
            at.pop_back();
            totals.bytes += below.bytes;
            totals.files += below.files;
        } else if (S_ISREG(status.st_mode)) {
            if (status.st_nlink > 1 && !seen.insert(status.st_ino).second) {
                ++count.repeatedNames;
                continue;
            }
            totals.bytes += static_cast<std::uint64_t>(status.st_size);
            ++totals.files;
        }
    }
    if (listing != nullptr) {
        ::closedir(listing);
    }
    count.folders[at] = totals;
    return totals;
}

DiskCount CountFromDisk(const std::string& root)
{
    DiskCount count;
    const FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    ::fstat(fd.Get(), &status);
    count.folderAndLinkBytes += static_cast<std::uint64_t>(status.st_size);
    FolderNames at;
    std::set<ino_t> seen;
    CountFromDisk(fd.Get(), status.st_dev, at, seen, count);
    return count;
}

void ExpectTotals(const FolderNode& root, const DiskCount& count)
{
    for (const auto& [folder, totals] : count.folders) {
        SCOPED_TRACE(Shown(folder));
        const FolderNode* node = Find(root, folder);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->totalBytes, totals.bytes);
        EXPECT_EQ(node->fileCount, totals.files);
    }
}

void MakeHardLink(const std::string& existing, const std::string& name)
{
    ASSERT_EQ(::link(existing.c_str(), name.c_str()), 0) << name << ": " << std::strerror(errno);
}

// Links to files inside and outside the tree and onto other file systems,
// and one file under three names in three folders: every folder holds what
// du would say, and the whole tree what du says less its folders and links.
TEST_F(HostileTreeTest, LinksAndHardLinksCountAsDuCountsThem)
{
    builder.File({"a"}, "data.bin", 25000);
    builder.File({"a"}, "target.txt", 300);
    builder.Folder({"b", "deeper"});
    builder.Folder({"c"});
    MakeHardLink(scanRoot + "/a/data.bin", scanRoot + "/b/deeper/copy.bin");
    MakeHardLink(scanRoot + "/a/data.bin", scanRoot + "/c/again.bin");
    tree.File("outside/far.bin", 777777);
    builder.Symlink({"a"}, "link-in", "target.txt");
    builder.Symlink({"b"}, "link-out", outside + "/far.bin");
    builder.Symlink({"b"}, "link-folder-out", outside);
    builder.Symlink({"c"}, "dangling", "gone");
    builder.Symlink({"c"}, "proc-file", "/proc/version");
    builder.Symlink({"c"}, "kcore", "/proc/kcore");  // followed, it would add terabytes

    AppState app;
    Scan(app);
    const DiskCount disk = CountFromDisk(scanRoot);

    ExpectTotals(*app.session.Results()->root, disk);
    EXPECT_EQ(app.session.Progress().repeatedNamesLeftOut, 2u);
    EXPECT_EQ(disk.repeatedNames, 2u);
    EXPECT_EQ(app.session.Results()->root->totalBytes, 25000u + 300u);
    EXPECT_EQ(app.session.Progress().filesScanned, 2u);
    EXPECT_TRUE(app.session.Results()->largeFiles.empty());
    const FolderNode* linkedFolder = Find(*app.session.Results()->root, {"b", "link-folder-out"});
    ASSERT_NE(linkedFolder, nullptr);
    EXPECT_TRUE(linkedFolder->isLink);

    const ProgramResult du = RunProgram({"/usr/bin/du", "-s", "-x", "-b", "--apparent-size", scanRoot});
    ASSERT_EQ(du.exitCode, 0) << du.err;
    EXPECT_EQ(std::stoull(du.out), app.session.Results()->root->totalBytes + disk.folderAndLinkBytes);
}

// What a scan made in a mount namespace of its own sends back.
struct MountedScan {
    std::uint64_t rootBytes = 0;
    std::uint64_t rootFiles = 0;
    std::uint64_t mountedFiles[2] = {1, 1};  // of the two folders mounted over
    std::uint64_t skipped = 0;
};

// Mounts a small tmpfs holding one file over `tmpfs` and binds `outside`
// over `bound`; false where either may not be made.
bool MountOver(const fs::path& tmpfs, const fs::path& bound, const std::string& outside)
{
    if (::mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=1m") != 0 ||
        ::mount(outside.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return false;
    }
    HostileTreeBuilder(tmpfs.string()).File({}, "on-tmpfs.bin", 5000);
    return true;
}

// What the scan in `app` saw of the root and of the two folders mounted over.
MountedScan SeenBy(const AppState& app, const FolderNames& tmpfs, const FolderNames& bound)
{
    MountedScan seen;
    seen.rootBytes = app.session.Results()->root->totalBytes;
    seen.rootFiles = app.session.Results()->root->fileCount;
    seen.mountedFiles[0] = Find(*app.session.Results()->root, tmpfs)->fileCount;
    seen.mountedFiles[1] = Find(*app.session.Results()->root, bound)->fileCount;
    seen.skipped = app.session.Progress().skippedEntries;
    return seen;
}

// Only the tree's own file counted, nothing of either mount.
void ExpectMountsLeftOut(const MountedScan& result, std::uint64_t skipped)
{
    EXPECT_EQ(result.rootBytes, 4000u);
    EXPECT_EQ(result.rootFiles, 1u);
    EXPECT_EQ(result.mountedFiles[0], 0u);
    EXPECT_EQ(result.mountedFiles[1], 0u);
    EXPECT_EQ(result.skipped, skipped);
}

// Runs `scan` in a child process inside a mount namespace of its own, where
// it may mount what it needs; it returns false where a mount may not be
// made. `made` is false when the namespace or a mount could not be made.
MountedScan InOwnMountNamespace(const std::function<bool(MountedScan&)>& scan, bool& made)
{
    constexpr int kCannotMount = 77;
    MountedScan result;
    int pipeFds[2];
    made = false;
    if (::pipe(pipeFds) != 0) {
        ADD_FAILURE() << "no pipe: " << std::strerror(errno);
        return result;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        MountedScan sent;
        if (!EnterPrivateMountNamespace() || !scan(sent)) {
            ::_exit(kCannotMount);
        }
        const bool written = ::write(pipeFds[1], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent);
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeFds[1]);
    const bool got = ::read(pipeFds[0], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    made = !(WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount);
    EXPECT_TRUE(got || !made) << "the scan in the child sent nothing back";
    return result;
}

// Another file system mounted inside the tree, and a folder from outside it
// bound into it (the same file system, another mount): the walk shows both
// and goes into neither. Made in a child's own mount namespace.
TEST_F(HostileTreeTest, MountsInsideTheTreeAreShownButNeverEntered)
{
    builder.File({"own"}, "kept.bin", 4000);
    builder.Folder({"tmpfs"});
    builder.Folder({"bound"});
    tree.File("outside/far.bin", 90000);
    bool made = false;
    const MountedScan result = InOwnMountNamespace(
        [&](MountedScan& sent) {
            if (!MountOver(fs::path(scanRoot) / "tmpfs", fs::path(scanRoot) / "bound", outside)) {
                return false;
            }
            AppState app;
            app.session.SimulateScanning(true);
            app.session.WalkHere(scanRoot);
            sent = SeenBy(app, {"tmpfs"}, {"bound"});
            return true;
        },
        made);
    if (!made) {
        GTEST_SKIP() << "no mount namespace with these mounts may be made here";
    }
    ExpectMountsLeftOut(result, 0);
}

// The same two mounts, made over folders of a tree that had no mount in it
// when the walk began, after their parent was listed: the walk still goes
// into neither, and counts each as a folder it could not read.
TEST_F(HostileTreeTest, MountsMadeDuringTheWalkAreNeverEntered)
{
    builder.File({"own"}, "kept.bin", 4000);
    builder.File({"late", "tmpfs"}, "under-tmpfs.bin", 700);
    builder.File({"late", "bound"}, "under-bound.bin", 300);
    tree.File("outside/far.bin", 90000);
    bool made = false;
    const MountedScan result = InOwnMountNamespace(
        [&](MountedScan& sent) {
            std::atomic<bool> mounted{false};
            std::atomic<int> failures{0};
            ScanProbe probe;
            probe.afterListing = [&](const DirListing& listing) {
                if (!Lists(listing, "tmpfs") || mounted.exchange(true)) {
                    return;
                }
                if (!MountOver(fs::path(scanRoot) / "late/tmpfs", fs::path(scanRoot) / "late/bound", outside)) {
                    failures.fetch_add(1);
                }
            };
            AppState app;
            app.session.SimulateScanning(true);
            app.session.WalkHere(scanRoot, &probe);
            if (!mounted || failures > 0) {
                return false;
            }
            sent = SeenBy(app, {"late", "tmpfs"}, {"late", "bound"});
            return true;
        },
        made);
    if (!made) {
        GTEST_SKIP() << "no mount namespace with these mounts may be made here";
    }
    ExpectMountsLeftOut(result, 2);
}

// A listing read to the end by its end mark gives exactly what one read to
// the empty read gives, for folders that fit one read, fill it exactly or
// take several (file systems that mark no end simply read on).
// A starting folder whose path is longer than the system takes in one call
// is opened one name at a time, and each spelling leads where the system
// would lead it: links followed, "." and repeated separators ignored, ".."
// back to the real parent.
TEST_F(HostileTreeTest, StartingFolderPastThePathLimitIsOpenedAsTheSystemWouldOpenIt)
{
    const FolderNames bottom = builder.Chain({"deep"}, 20, 255, 20, 7);
    builder.Symlink({}, "shortcut", scanRoot + "/deep/" + bottom[1]);
    builder.Symlink({bottom.begin(), bottom.begin() + 10}, "up", "..");
    const auto join = [](const std::string& top, auto first, auto last) {
        std::string path = top;
        for (auto name = first; name != last; ++name) {
            path += "/" + *name;
        }
        return path;
    };
    const std::string plain = join(scanRoot, bottom.begin(), bottom.end());
    ASSERT_GT(plain.size(), static_cast<std::size_t>(PATH_MAX));
    struct stat status {};
    ASSERT_EQ(::fstat(builder.Open(bottom).Get(), &status), 0);
    const FileIdentity expected = IdentityOf(status);

    struct Case {
        const char* what;
        std::string path;
        FolderOpenResult result;
    };
    const std::string upAndBack = join(scanRoot, bottom.begin(), bottom.begin() + 10) + "/up/" +
                                  join(bottom[9], bottom.begin() + 10, bottom.end());
    const Case cases[] = {
        {"plain", plain, FolderOpenResult::Opened},
        {"dots and doubled separators", scanRoot + "//./" + join("deep", bottom.begin() + 1, bottom.end()) + "/.//",
         FolderOpenResult::Opened},
        {"through a link", join(scanRoot + "/shortcut", bottom.begin() + 2, bottom.end()), FolderOpenResult::Opened},
        {"through a link to its parent", upAndBack, FolderOpenResult::Opened},
        {"up and down again", plain + "/../" + bottom.back(), FolderOpenResult::Opened},
        {"a part missing", plain + "/missing", FolderOpenResult::Missing},
        {"a file at the end", plain + "/level.bin", FolderOpenResult::NotAFolder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GT(c.path.size(), static_cast<std::size_t>(PATH_MAX));
        FolderOpenResult result = FolderOpenResult::Failed;
        FileIdentity opened;
        const FileDescriptor fd = OpenFolderPath(c.path, result, &opened);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(fd.IsOpen(), c.result == FolderOpenResult::Opened);
        if (fd.IsOpen()) {
            EXPECT_EQ(opened, expected);
        }
    }
}

TEST(FolderListingTest, ListingsEndedByTheirMarkGiveEveryEntry)
{
    TempTree local;
    for (const std::size_t count : {0, 1, 17, 1000, 1030, 5000}) {
        SCOPED_TRACE(count);
        const fs::path folder = local.Dir("f" + std::to_string(count));
        for (std::size_t i = 0; i < count; ++i) {
            // 40-byte names: a record of 64 bytes, about a thousand a read.
            std::string name = "entry-" + std::to_string(i);
            name.resize(40, 'x');
            std::FILE* file = std::fopen((folder / name).c_str(), "wb");
            ASSERT_NE(file, nullptr);
            std::fclose(file);
        }
        std::set<std::string> expected;
        for (const auto& entry : fs::directory_iterator(folder)) {
            expected.insert(entry.path().filename().string());
        }
        ASSERT_EQ(expected.size(), count);
        for (const bool endMarked : {false, true}) {
            SCOPED_TRACE(endMarked ? "ended by the mark" : "read to the empty read");
            const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::multiset<std::string> listed;
            std::uint64_t self = 0;
            const bool complete = ForEachFolderEntry(
                fd,
                [&](const char* name, EntryType, std::uint64_t) {
                    listed.insert(name);
                    return true;
                },
                &self, endMarked);
            struct stat status {};
            ASSERT_EQ(::fstat(fd, &status), 0);
            ::close(fd);
            EXPECT_TRUE(complete);
            EXPECT_EQ(listed, std::multiset<std::string>(expected.begin(), expected.end()));
            EXPECT_EQ(self, status.st_ino);
        }
    }
}

std::size_t OpenDescriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// Hundreds of folders wait at once for their subfolders to be opened. The
// walk keeps only a bounded number of them open (the rest are reached again
// from further up) and still counts everything.
TEST_F(HostileTreeTest, ManyFoldersWaitingForTheirSubfoldersNeverExhaustDescriptors)
{
    builder.Comb({"comb"}, 300, 3, 5);
    const std::size_t before = OpenDescriptors();
    std::atomic<std::size_t> most{0};
    ScanProbe probe;
    std::atomic<int> listings{0};
    probe.afterListing = [&](const DirListing&) {
        // Listing /proc/self/fd costs; the count changes slowly.
        if (listings.fetch_add(1) % 8 != 0) {
            return;
        }
        const std::size_t now = OpenDescriptors();
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
    };
    AppState app;
    Scan(app, &probe);

    EXPECT_EQ(app.session.Progress().skippedEntries, 0u);
    ExpectTotals(*app.session.Results()->root, builder);
    // The budget of folders kept open, one per listing thread for the folder
    // being listed and two while climbing down, and the probe's own listing.
    const std::size_t threads = WalkListingThreads();
    EXPECT_LE(most.load(), before + 256 + 1 + 3 * threads + 1);
}

// With no folder keeping its descriptor, every folder is reached again from
// the root, name by name: the same totals, and nothing skipped.
TEST_F(HostileTreeTest, FoldersReachedAgainFromTheRootCountTheSame)
{
    builder.Comb({"comb"}, 300, 3, 5);
    const std::vector<std::string> names = HostileNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        builder.File({"names", names[i]}, "inside.txt", 1000 + i);
    }
    builder.Chain({"deep"}, 40, 255, 10, 7);
    const NothingHeldOpen budget;
    AppState app;
    Scan(app);

    EXPECT_EQ(app.session.Progress().skippedEntries, 0u);
    ExpectTotals(*app.session.Results()->root, builder);
}

#ifdef QUILLOX_SCAN_BINARY
// Folders that may not be listed and files that may not be read. Root may
// read everything, so as root the walk runs in quillox-scan with the rights
// of the user nobody.
TEST_F(HostileTreeTest, UnreadableFoldersAreSkippedAndCountedUnreadableFilesStillCount)
{
    builder.File({"open"}, "a.txt", 100);
    builder.File({}, "sealed.txt", 300);  // its size can be read without reading it
    tree.File("scan/locked/b.txt", 200);
    tree.File("scan/no-list/c.txt", 400);
    fs::permissions(scanRoot + "/sealed.txt", fs::perms::none);
    fs::permissions(scanRoot + "/locked", fs::perms::none);
    fs::permissions(scanRoot + "/no-list", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);

    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::uint64_t skipped = 0;
    if (::geteuid() != 0) {
        AppState app;
        Scan(app);
        bytes = app.session.Results()->root->totalBytes;
        files = app.session.Results()->root->fileCount;
        skipped = app.session.Progress().skippedEntries;
    } else {
        fs::permissions(tree.Root(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        const ProgramResult run = RunProgram({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                              QUILLOX_SCAN_BINARY, "--json", scanRoot});
        if (run.exitCode != 0 && run.out.empty()) {
            GTEST_SKIP() << "cannot run the scan as the user nobody here (setpriv: " << run.err
                         << "); unreadable entries are tested when the tests run as an ordinary user";
        }
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const nlohmann::json result = nlohmann::json::parse(run.out);
        bytes = result["root"]["totalBytes"];
        files = result["root"]["fileCount"];
        skipped = result["skippedEntries"];
    }
    EXPECT_EQ(bytes, 400u);
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(skipped, 2u);
}
#endif

} // namespace
