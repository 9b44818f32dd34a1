/*
 * Checks which folders the junk list offers on Windows and Linux, where each may be emptied, which
 * folders stay protected, and which trash folders a Linux mount table leads to. Most tests pass in
 * a made-up environment, settings text or mount table and read the returned set through small
 * helpers. Rows are addressed by index, so their order is part of what is checked. The
 * SystemJunkFolders tests use the real process environment and must save a variable before
 * changing it.
 */
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/junk_locations.h"

namespace {

// The map is moved into the returned function, which can therefore outlive this call. A name
// missing from the map gives nullopt, so a test can tell an unset variable from one that is set
// but empty.
EnvironmentLookup FakeEnvironment(std::map<std::string, std::string> variables)
{
    return [variables = std::move(variables)](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// Keeps the order of the folders, so comparing with a literal list also pins which row each index
// means.
std::vector<std::string> Labels(const JunkFolderSet& set)
{
    std::vector<std::string> labels;
    for (const JunkFolder& folder : set.folders) {
        labels.push_back(folder.label);
    }
    return labels;
}

std::vector<std::string> Paths(const JunkFolderSet& set)
{
    std::vector<std::string> paths;
    for (const JunkFolder& folder : set.folders) {
        paths.push_back(folder.path);
    }
    return paths;
}

// Compares whole strings: a subfolder of a forbidden folder does not count, and C:\WINDOWS is not
// found where only C:\Windows is listed.
bool Protects(const JunkFolderSet& set, const std::string& folder)
{
    return std::find(set.guard.forbidden.begin(), set.guard.forbidden.end(), folder) != set.guard.forbidden.end();
}

TEST(WindowsJunkFoldersTest, FourFixedLabelsWithWindirAndTemp)
{
    // WINDIR names another drive so that the rows following it stand out: only the first moves to
    // D:\Win, while Prefetch and the update downloads stay under C:\Windows.
    const JunkFolderSet set = WindowsJunkFolders(FakeEnvironment({
        {"WINDIR", "D:\\Win"},
        {"TEMP", "C:\\Users\\ann\\AppData\\Local\\Temp"},
        {"USERPROFILE", "C:\\Users\\ann"},
    }));
    EXPECT_EQ(Labels(set), (std::vector<std::string>{"Windows Temp Folder", "User Temp Folder", "Prefetch Cache",
                                                     "Windows Update Downloads"}));
    EXPECT_EQ(Paths(set), (std::vector<std::string>{"D:\\Win\\Temp", "C:\\Users\\ann\\AppData\\Local\\Temp",
                                                    "C:\\Windows\\Prefetch",
                                                    "C:\\Windows\\SoftwareDistribution\\Download"}));
    for (const char* folder : {"D:\\Win", "C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)",
                               "C:\\ProgramData", "C:\\Users"}) {
        EXPECT_TRUE(Protects(set, folder)) << folder;
    }
    EXPECT_EQ(set.guard.home, "C:\\Users\\ann");
    EXPECT_EQ(set.guard.userFolders[1], "C:\\Users\\ann\\Documents");
    for (const JunkFolder& folder : set.folders) {
        EXPECT_TRUE(folder.rules.keptEntries.empty()) << folder.label;
    }
    // Only the user's temporary folder may lie in the profile; the others
    // belong at one known place each.
    EXPECT_TRUE(set.folders[1].rules.insideHome);
    // The value of TEMP is not among the known places; C:\Temp is the folder this row falls back
    // to when TEMP is unset.
    EXPECT_EQ(set.folders[1].rules.knownPlaces, std::vector<std::string>{"C:\\Temp"});
    // Without a second argument the known place follows WINDIR; the next test passes one and the
    // known place no longer does.
    EXPECT_EQ(set.folders[0].rules.knownPlaces, std::vector<std::string>{"D:\\Win\\Temp"});
    EXPECT_EQ(set.folders[2].rules.knownPlaces, std::vector<std::string>{"C:\\Windows\\Prefetch"});
    for (const std::size_t i : {0u, 2u, 3u}) {
        EXPECT_FALSE(set.folders[i].rules.insideHome) << set.folders[i].label;
    }
}

TEST(WindowsJunkFoldersTest, SystemFoldersComeFromTheSystemNotTheEnvironment)
{
    const JunkFolderSet set = WindowsJunkFolders(
        FakeEnvironment({{"WINDIR", "C:\\Users\\ann"}, {"USERPROFILE", "C:\\"}}),
        {"C:\\WINDOWS", "C:\\Users\\ann"});
    // The row still shows what WINDIR says, but may only be emptied at the
    // system's own Temp folder.
    EXPECT_EQ(set.folders[0].path, "C:\\Users\\ann\\Temp");
    EXPECT_EQ(set.folders[0].rules.knownPlaces, std::vector<std::string>{"C:\\WINDOWS\\Temp"});
    EXPECT_EQ(set.guard.home, "C:\\Users\\ann");
    EXPECT_TRUE(Protects(set, "C:\\WINDOWS"));
}

TEST(WindowsJunkFoldersTest, FallbacksWhenVariablesAreUnset)
{
    // The lookup answers nullopt for every name, so only the built-in defaults are left.
    const JunkFolderSet set = WindowsJunkFolders(FakeEnvironment({}));
    EXPECT_EQ(set.folders[0].path, "C:\\Windows\\Temp");
    EXPECT_EQ(set.folders[1].path, "C:\\Temp");
    EXPECT_TRUE(Protects(set, "C:\\Windows"));
}

TEST(WindowsJunkFoldersTest, TempIsTakenUnchanged)
{
    // Even a dangerous value is shown as it is; emptying it is what is refused.
    const JunkFolderSet set = WindowsJunkFolders(FakeEnvironment({{"TEMP", "C:\\"}}));
    EXPECT_EQ(set.folders[1].path, "C:\\");
}

TEST(LinuxJunkFoldersTest, UserFoldersUnderHomeAndSystemFolders)
{
    const JunkFolderSet set = LinuxJunkFolders(FakeEnvironment({{"HOME", "/home/ann"}}));
    EXPECT_EQ(Labels(set),
              (std::vector<std::string>{"User Cache Folder", "Trash", "Crash Reports", "Package Downloads"}));
    EXPECT_EQ(Paths(set), (std::vector<std::string>{"/home/ann/.cache", "/home/ann/.local/share/Trash",
                                                    "/var/crash", "/var/cache/apt/archives"}));
    // apt keeps its lock file and its folder of unfinished downloads among the archives, so both
    // names are marked as kept.
    EXPECT_EQ(set.folders[3].rules.keptEntries, (std::vector<std::string>{"lock", "partial"}));
    EXPECT_EQ(set.folders[1].rules.keptFolders, (std::vector<std::string>{"files", "info"}));
    EXPECT_TRUE(set.folders[0].rules.insideHome);
    EXPECT_TRUE(set.folders[1].rules.insideHome);
    EXPECT_EQ(set.folders[2].rules.knownPlaces, std::vector<std::string>{"/var/crash"});
    EXPECT_EQ(set.folders[3].rules.knownPlaces, std::vector<std::string>{"/var/cache/apt/archives"});
    for (const char* folder : {"/", "/usr", "/etc", "/var", "/boot", "/opt", "/home"}) {
        EXPECT_TRUE(Protects(set, folder)) << folder;
    }
    EXPECT_EQ(set.guard.home, "/home/ann");
}

TEST(LinuxUserFoldersTest, StandardNamesAndTheUsersOwnSettings)
{
    // Each line is one parsing case: Bureau needs $HOME replaced, the documents path must lose its
    // trailing slash, and $HOME/ is the home itself and adds no folder. The unquoted value and the
    // name outside the XDG pattern are ignored.
    const std::string settings = "# written by xdg-user-dirs-update\n"
                                 "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                 "XDG_DOCUMENTS_DIR=\"/data/ann/docs/\"\n"
                                 "XDG_MUSIC_DIR=\"$HOME/\"\n"
                                 "XDG_VIDEOS_DIR=$HOME/unquoted\n"
                                 "NOT_A_FOLDER=\"/etc\"\n";
    const std::vector<std::string> folders = LinuxUserFolders("/home/ann", settings);
    const auto has = [&](const std::string& folder) {
        return std::find(folders.begin(), folders.end(), folder) != folders.end();
    };
    // The standard names stay even where the settings move a folder: Desktop is expected beside
    // Bureau, and Documents beside /data/ann/docs.
    for (const char* folder : {"/home/ann/Desktop", "/home/ann/Documents", "/home/ann/Downloads",
                               "/home/ann/Music", "/home/ann/Pictures", "/home/ann/Public",
                               "/home/ann/Templates", "/home/ann/Videos", "/home/ann/Bureau", "/data/ann/docs"}) {
        EXPECT_TRUE(has(folder)) << folder;
    }
    for (const char* folder : {"/home/ann", "/home/ann/", "/etc", "$HOME/unquoted", "/home/ann/unquoted"}) {
        EXPECT_FALSE(has(folder)) << folder;
    }
    // Without a home the list is empty, although the settings hold one absolute path that would
    // not need it.
    EXPECT_TRUE(LinuxUserFolders("", settings).empty());
    EXPECT_EQ(LinuxJunkFolders(FakeEnvironment({{"HOME", "/home/ann/"}}), settings).guard.userFolders,
              LinuxUserFolders("/home/ann", settings));
}

TEST(LinuxJunkFoldersTest, BaseDirectoryVariables)
{
    struct Case {
        std::map<std::string, std::string> environment;
        const char* cache;
        const char* trash;
    };
    // A base variable replaces .cache or .local/share as a whole. Slashes must not double:
    // /data/share/ gives /data/share/Trash, and a home of / gives /.cache.
    const Case cases[] = {
        {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "/fast/cache"}, {"XDG_DATA_HOME", "/data/share"}},
         "/fast/cache",
         "/data/share/Trash"},
        {{{"HOME", "/home/ann/"}, {"XDG_DATA_HOME", "/data/share/"}}, "/home/ann/.cache", "/data/share/Trash"},
        // Relative or empty values are not base folders and are ignored.
        {{{"HOME", "/home/ann"}, {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", ""}},
         "/home/ann/.cache",
         "/home/ann/.local/share/Trash"},
        {{{"HOME", "/"}}, "/.cache", "/.local/share/Trash"},
        // No usable home: an empty path, which measures 0 B and is never emptied.
        {{}, "", ""},
        {{{"HOME", "relative"}}, "", ""},
    };
    for (const Case& c : cases) {
        const JunkFolderSet set = LinuxJunkFolders(FakeEnvironment(c.environment));
        EXPECT_EQ(set.folders[0].path, c.cache);
        EXPECT_EQ(set.folders[1].path, c.trash);
    }
}

// The volumes whose trash folders are looked for: those that answer at once
// (a block device or memory), each mount point once.
TEST(TrashVolumeTopsTest, OnlyVolumesThatAnswerAtOnce)
{
    // Text in the form of /proc/self/mountinfo. The optional fields before the lone dash vary in
    // number (only the first line has one, shared:1), so the file system type has to be looked for
    // after the dash. \040 is the octal escape for a space.
    const std::string table =
        "22 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw\n"
        "23 22 0:21 / /proc rw - proc proc rw\n"
        "24 22 0:5 / /dev rw - devtmpfs udev rw\n"
        "25 22 0:25 / /run rw - tmpfs tmpfs rw\n"
        "26 22 0:26 / /tmp rw - tmpfs tmpfs rw\n"
        "27 22 8:17 / /media/ann/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
        "28 22 0:40 / /mnt/share rw - nfs4 server:/export rw\n"
        "29 22 0:41 / /home/ann/remote rw - fuse.sshfs ann@host: rw\n"
        "30 22 0:42 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
        "31 22 8:18 / /media/ann/DATA rw - fuseblk /dev/sdb2 rw\n"
        "32 22 8:19 / /mnt/twice rw - ext4 /dev/sdc1 rw\n"
        "33 22 0:43 / /mnt/twice rw - cifs //nas/x rw\n"
        "34 22 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n";
    // The type alone does not decide: /run and /tmp are both tmpfs, yet only /tmp is listed. DATA
    // counts because fuseblk sits on a block device, unlike the other fuse mounts. /mnt/twice is
    // dropped because the later cifs mount covers the ext4 one.
    EXPECT_EQ(TrashVolumeTops(table),
              (std::vector<std::string>{"/", "/tmp", "/media/ann/USB STICK", "/media/ann/DATA"}));
}

TEST(VolumeTrashFoldersTest, TheUsersTrashFoldersOnEachVolume)
{
    const std::string table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                              "27 22 8:17 / /media/ann/USB rw - vfat /dev/sdb1 rw\n"
                              "28 22 8:18 / /media/ann/OLD rw - ext4 /dev/sdc1 rw\n"
                              "29 22 8:19 / /media/ann/LINKED rw - ext4 /dev/sdd1 rw\n";
    // Stands for the file system: a path without an entry looks like a default PathLook, so the
    // root volume, which has none, adds no row.
    std::map<std::string, PathLook> entries;
    const auto folder = [](bool sticky) { return PathLook{true, true, false, sticky, 0}; };
    // USB has both forms for user 1000; both are listed, the one inside the shared .Trash first.
    entries["/media/ann/USB/.Trash-1000"] = folder(false);
    entries["/media/ann/USB/.Trash"] = folder(true);
    entries["/media/ann/USB/.Trash/1000"] = folder(false);
    // A shared .Trash that is not sticky, or is a link, is not used.
    entries["/media/ann/OLD/.Trash"] = folder(false);
    // An ordinary folder in itself, so only the state of its parent can keep it out of the result.
    entries["/media/ann/OLD/.Trash/1000"] = folder(false);
    entries["/media/ann/LINKED/.Trash"] = PathLook{true, false, true, false, 0};
    entries["/media/ann/LINKED/.Trash/1000"] = folder(false);
    // A trash folder that is a link is shown, to be refused.
    entries["/media/ann/LINKED/.Trash-1000"] = PathLook{true, false, true, false, 0};
    // Carries another user's number and must not turn up for user 1000.
    entries["/media/ann/OLD/.Trash-1001"] = folder(false);
    const std::vector<JunkFolder> folders =
        VolumeTrashFolders(table, 1000, [&](const std::string& path) {
            const auto found = entries.find(path);
            return found == entries.end() ? PathLook{} : found->second;
        });
    // The helpers take a whole set, so the folders are wrapped in one with an empty guard. Two
    // rows share a label because it names the volume, not the folder.
    EXPECT_EQ(Labels({folders, {}}), (std::vector<std::string>{"Trash on /media/ann/USB", "Trash on /media/ann/USB",
                                                               "Trash on /media/ann/LINKED"}));
    EXPECT_EQ(Paths({folders, {}}), (std::vector<std::string>{"/media/ann/USB/.Trash/1000",
                                                              "/media/ann/USB/.Trash-1000",
                                                              "/media/ann/LINKED/.Trash-1000"}));
    // Neither the home nor a known place covers these folders, so each row names its own path in
    // ownPlaces instead.
    for (const JunkFolder& trash : folders) {
        EXPECT_FALSE(trash.rules.insideHome);
        EXPECT_TRUE(trash.rules.knownPlaces.empty());
        EXPECT_EQ(trash.rules.ownPlaces, std::vector<std::string>{trash.path});
        EXPECT_EQ(trash.rules.keptFolders, (std::vector<std::string>{"files", "info"}));
    }
}

// Changes the whole test process, so a ScopedVariable for the name has to exist first. The 1 makes
// setenv overwrite an existing value.
void SetVariable(const char* name, const char* value)
{
#ifdef _WIN32
    ::_putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

// Outside Windows a variable can be set and empty, so it has to be removed outright for the
// fallbacks to be tested.
void UnsetVariable(const char* name)
{
#ifdef _WIN32
    ::_putenv_s(name, "");  // an empty value removes the variable there
#else
    ::unsetenv(name);
#endif
}

// Restores one environment variable when the test ends.
class ScopedVariable {
public:
    // Must be constructed before the test changes the variable. The value is copied because a
    // later change may invalidate the pointer from getenv.
    explicit ScopedVariable(const char* name) : name_(name)
    {
        if (const char* value = std::getenv(name)) {
            saved_ = value;
        }
    }
    // Also runs when a failed ASSERT leaves the test early, so later tests see the old value.
    ~ScopedVariable()
    {
        if (saved_) {
            SetVariable(name_, saved_->c_str());
        } else {
            UnsetVariable(name_);
        }
    }

private:
    // Not copied, so the name must outlive the object; the tests pass string literals.
    const char* name_;
    // Empty when the variable was unset, in which case the destructor removes it again.
    std::optional<std::string> saved_;
};

#ifdef _WIN32
TEST(SystemJunkFoldersTest, ReadsWindirAndTempFromTheProcessEnvironment)
{
    const ScopedVariable windir("WINDIR");
    const ScopedVariable temp("TEMP");
    SetVariable("WINDIR", "D:\\Win");
    SetVariable("TEMP", "E:\\Scratch");
    const JunkFolderSet set = SystemJunkFolders();
    EXPECT_EQ(set.folders[0].path, "D:\\Win\\Temp");
    EXPECT_EQ(set.folders[1].path, "E:\\Scratch");
    EXPECT_TRUE(Protects(set, "D:\\Win"));
    // The test sets no variable for the home, yet one must be found.
    EXPECT_FALSE(set.guard.home.empty());

    UnsetVariable("WINDIR");
    UnsetVariable("TEMP");
    EXPECT_EQ(SystemJunkFolders().folders[0].path, "C:\\Windows\\Temp");
    EXPECT_EQ(SystemJunkFolders().folders[1].path, "C:\\Temp");
}
#else
TEST(SystemJunkFoldersTest, ReadsTheProcessEnvironmentAndFallsBackToTheAccountHome)
{
    const ScopedVariable home("HOME");
    const ScopedVariable cache("XDG_CACHE_HOME");
    // If set, it would replace .cache under the home and hide the effect of HOME on the first row.
    UnsetVariable("XDG_CACHE_HOME");

    SetVariable("HOME", "/somewhere/else");
    EXPECT_EQ(SystemJunkFolders().folders[0].path, "/somewhere/else/.cache");

    const passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    // With HOME gone, the home must come from the current user's account entry, read above as the
    // expected value.
    UnsetVariable("HOME");
    const JunkFolderSet set = SystemJunkFolders();
    // An account home of / must give /.cache, not //.cache; /home/ann gives /home/ann/.cache.
    EXPECT_EQ(set.folders[0].path, std::string(account->pw_dir) + (std::string(account->pw_dir) == "/" ? "" : "/") +
                                       ".cache");
    EXPECT_EQ(set.guard.home, account->pw_dir);
}
#endif

} // namespace
