// The cleaner's walks and its judgement of where a folder may be emptied,
// attacked on fixture folders. Each attack checks that nothing outside the
// location changed.

#include <cstdlib>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include "platform/folder_clean.h"
#include "platform/junk_locations.h"
#include "tests/support/temp_tree.h"
#ifndef _WIN32
#include "tests/support/hostile_tree.h"
#endif
#include "tests/tools/clean_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

#ifdef _WIN32
// The 8.3 name the file system gives a long name, or the path unchanged.
std::string ShortName(const fs::path& path)
{
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH * 4);
    return length == 0 || length >= MAX_PATH * 4 ? path.string() : fs::path(std::wstring(buffer, length)).string();
}
#endif

CleanRules InsideHome()
{
    CleanRules rules;
    rules.insideHome = true;
    return rules;
}

// Windows paths as the judgement sees them, taken apart on any system.
TEST(ChainOfWindowsPathTest, FoldsSpellingsOfTheSamePlace)
{
    const PlaceChain temp = ChainOfWindowsPath("\\\\?\\C:\\Users\\Ann\\AppData\\Local\\Temp");
    EXPECT_EQ(temp.keys, (std::vector<std::string>{"c:\\users\\ann\\appdata\\local\\temp",
                                                   "c:\\users\\ann\\appdata\\local", "c:\\users\\ann\\appdata",
                                                   "c:\\users\\ann", "c:\\users", "c:\\"}));
    EXPECT_FALSE(temp.fileSystemRoot);
    struct Case {
        const char* path;
        const char* key;  // nullptr: not a usable final path
        bool root;
    };
    const Case cases[] = {
        {"C:\\Windows", "c:\\windows", false},
        {"\\\\?\\C:\\WINDOWS\\", "c:\\windows", false},
        {"C:\\Windows.", "c:\\windows", false},
        {"c:/windows ", "c:\\windows", false},
        {"C:\\", "c:\\", true},
        {"\\\\?\\C:", "c:\\", true},
        {"\\\\?\\UNC\\server\\share\\dir", "\\\\server\\share\\dir", false},
        {"\\\\server\\share", "\\\\server\\share\\", true},
        {"relative\\path", nullptr, false},
        {"C:relative", nullptr, false},
        {"C:\\a\\..\\Windows", nullptr, false},
        {"\\\\server", nullptr, false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        const PlaceChain chain = ChainOfWindowsPath(c.path);
        if (c.key == nullptr) {
            EXPECT_FALSE(chain.Known()) << c.path;
            continue;
        }
        ASSERT_TRUE(chain.Known()) << c.path;
        EXPECT_EQ(chain.keys.front(), c.key) << c.path;
        EXPECT_EQ(chain.fileSystemRoot, c.root) << c.path;
    }
}

// The judgement on the final path a handle reports. A junction, a symbolic
// link, an 8.3 short name or an odd spelling all end at the final path, so
// each attack is the final path it leads to.
TEST(JudgePlaceTest, WindowsLocationsJudgedByTheirFinalPath)
{
    ResolvedGuard guard;
    guard.home = ChainOfWindowsPath("C:\\Users\\ann");
    guard.userFolders = {ChainOfWindowsPath("C:\\Users\\ann\\Documents"), ChainOfWindowsPath("C:\\Users\\ann\\Desktop")};
    for (const char* folder : {"C:\\Windows", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\ProgramData",
                               "C:\\Users"}) {
        guard.forbidden.push_back(ChainOfWindowsPath(folder));
    }
    guard.knownPlaceKeys = {ChainOfWindowsPath("C:\\Temp").keys.front()};
    struct Case {
        const char* what;
        const char* finalPath;
        CleanVerdict verdict;
    };
    const Case cases[] = {
        {"the profile's temporary folder", "\\\\?\\C:\\Users\\ann\\AppData\\Local\\Temp", CleanVerdict::Allowed},
        {"the designed default", "\\\\?\\C:\\Temp", CleanVerdict::Allowed},
        {"a junction to the system folder", "\\\\?\\C:\\Windows\\System32", CleanVerdict::OutsideHome},
        {"a junction to the Windows folder", "\\\\?\\C:\\Windows", CleanVerdict::Protected},
        {"the Windows folder with a trailing dot", "\\\\?\\C:\\Windows.", CleanVerdict::Protected},
        {"the Windows folder as a short name's final path", "\\\\?\\C:\\WINDOWS", CleanVerdict::Protected},
        {"a junction to the drive", "\\\\?\\C:\\", CleanVerdict::Protected},
        {"another drive", "\\\\?\\D:\\", CleanVerdict::Protected},
        {"Program Files", "\\\\?\\C:\\Program Files", CleanVerdict::Protected},
        {"below Program Files", "\\\\?\\C:\\Program Files\\App", CleanVerdict::OutsideHome},
        {"the Users folder", "\\\\?\\C:\\Users", CleanVerdict::Protected},
        {"the profile", "\\\\?\\C:\\Users\\ann", CleanVerdict::Protected},
        {"the profile's documents", "\\\\?\\C:\\Users\\ann\\Documents", CleanVerdict::Protected},
        {"below the documents", "\\\\?\\C:\\Users\\ann\\Documents\\Old", CleanVerdict::Protected},
        {"another user's folder", "\\\\?\\C:\\Users\\bob\\AppData\\Local\\Temp", CleanVerdict::OutsideHome},
        {"a folder named like the profile", "\\\\?\\C:\\Users\\annex\\Temp", CleanVerdict::OutsideHome},
        {"a network share", "\\\\?\\UNC\\server\\share\\temp", CleanVerdict::OutsideHome},
        {"no final path", "", CleanVerdict::Protected},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgePlace(ChainOfWindowsPath(c.finalPath), true, guard), c.verdict) << c.what;
    }
    // A system location is allowed only at its known place: the Windows
    // folder's Temp reached through a junction ends somewhere else.
    ResolvedGuard system = guard;
    system.knownPlaceKeys = {ChainOfWindowsPath("C:\\Windows\\Temp").keys.front()};
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("\\\\?\\C:\\Windows\\Temp"), false, system), CleanVerdict::Allowed);
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("\\\\?\\C:\\windows\\TEMP"), false, system), CleanVerdict::Allowed);
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("\\\\?\\C:\\Users\\ann\\AppData"), false, system), CleanVerdict::Protected);
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("\\\\?\\C:\\Windows\\System32"), false, system), CleanVerdict::Protected);
}

TEST(JudgePlaceTest, AProfileThatHoldsSystemFoldersAllowsNothing)
{
    ResolvedGuard guard;
    guard.forbidden = {ChainOfWindowsPath("C:\\Windows")};
    for (const char* profile : {"C:\\", "C:\\Windows", ""}) {
        guard.home = ChainOfWindowsPath(profile);
        EXPECT_NE(JudgePlace(ChainOfWindowsPath("C:\\Tools\\Temp"), true, guard), CleanVerdict::Allowed) << profile;
        EXPECT_NE(JudgePlace(ChainOfWindowsPath("C:\\Windows\\Temp"), true, guard), CleanVerdict::Allowed) << profile;
    }
}

// The system's own folders are refused at and below, unlike the forbidden
// places, which only protect themselves and what holds them; a home inside
// them makes every user location unusable.
TEST(JudgePlaceTest, NothingAtOrBelowTheSystemsFoldersIsAllowed)
{
    ResolvedGuard guard;
    guard.home = ChainOfWindowsPath("C:\\Users\\ann");
    guard.forbidden = {ChainOfWindowsPath("C:\\Windows"), ChainOfWindowsPath("C:\\Users")};
    guard.system = {ChainOfWindowsPath("C:\\Windows"), ChainOfWindowsPath("C:\\Program Files")};
    guard.knownPlaceKeys = {ChainOfWindowsPath("C:\\Windows\\Temp").keys.front()};
    struct Case {
        const char* what;
        const char* finalPath;
        bool insideHome;
        CleanVerdict verdict;
    };
    const Case cases[] = {
        {"the system's own cache at its known place", "C:\\Windows\\Temp", false, CleanVerdict::Allowed},
        {"a user variable pointing at the same place", "C:\\Windows\\Temp", true, CleanVerdict::Allowed},
        {"a user variable pointing into the system", "C:\\Windows\\System32\\drivers", true,
         CleanVerdict::Protected},
        {"a user variable pointing into Program Files", "C:\\Program Files\\App\\cache", true,
         CleanVerdict::Protected},
        {"a fixed place below the system that is not known", "C:\\Windows\\Logs", false,
         CleanVerdict::Protected},
        {"the profile's own temporary folder", "C:\\Users\\ann\\AppData\\Local\\Temp", true,
         CleanVerdict::Allowed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(JudgePlace(ChainOfWindowsPath(c.finalPath), c.insideHome, guard), c.verdict) << c.what;
        EXPECT_EQ(IsSystemPlace(ChainOfWindowsPath(c.finalPath), guard),
                  std::string_view(c.finalPath).starts_with("C:\\Windows") ||
                      std::string_view(c.finalPath).starts_with("C:\\Program Files"))
            << c.what;
    }
    // A profile inside Program Files: "inside the home" would take in
    // installed programs.
    guard.home = ChainOfWindowsPath("C:\\Program Files\\ann");
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("C:\\Program Files\\ann\\cache"), true, guard),
              CleanVerdict::Protected);
    guard.system.clear();
    EXPECT_EQ(JudgePlace(ChainOfWindowsPath("C:\\Program Files\\ann\\cache"), true, guard),
              CleanVerdict::Allowed);
}

// A POSIX place as the judgement sees it, with each folder's path as its
// key: "/home/ann/.cache" is itself, then "/home/ann", "/home" and "/".
PlaceChain PosixChain(std::string_view path, bool mountTop = false, bool owned = true)
{
    PlaceChain chain;
    std::string key(path);
    for (;;) {
        chain.keys.push_back(key);
        if (key == "/") {
            break;
        }
        key = key.substr(0, std::max<std::size_t>(key.rfind('/'), 1));
    }
    chain.fileSystemRoot = mountTop;
    chain.ownedByUser = owned;
    return chain;
}

// The cleaner's guard on a Linux home, case by case: settings and data
// folders, the user's own folders, a home inside the system, a cache that is
// its own mount and a volume's trash folder.
TEST(JudgePlaceTest, CleanupGuardOnAHome)
{
    struct Case {
        const char* what;
        const char* home;
        std::vector<const char*> settings;  // beyond ~/.config, ~/.local, ~/.ssh, ~/.gnupg
        const char* location;
        bool insideHome;
        std::vector<const char*> ownPlaces;
        bool ownPlacesInSettings;
        bool mountTop;
        bool owned;
        CleanVerdict verdict;
    };
    const Case cases[] = {
        {"the cache at its place", "/home/ann", {}, "/home/ann/.cache", true, {"/home/ann/.cache"}, false, false,
         true, CleanVerdict::Allowed},
        {"a home below a system folder", "/usr/lib", {}, "/usr/lib/x86_64-linux-gnu", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"the settings folder", "/home/ann", {}, "/home/ann/.config", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"inside the settings folder", "/home/ann", {}, "/home/ann/.config/app", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"the data and state folders' parent", "/home/ann", {}, "/home/ann/.local", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"the data folder", "/home/ann", {}, "/home/ann/.local/share", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"the keys", "/home/ann", {}, "/home/ann/.ssh", true, {}, false, false, true, CleanVerdict::Protected},
        {"the key ring", "/home/ann", {}, "/home/ann/.gnupg/private-keys-v1.d", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"a settings variable's folder", "/home/ann", {"/home/ann/conf"}, "/home/ann/conf", true, {}, false, false,
         true, CleanVerdict::Protected},
        {"a folder holding a settings variable's folder", "/home/ann", {"/home/ann/x/state"}, "/home/ann/x", true,
         {}, false, false, true, CleanVerdict::Protected},
        {"a settings variable set to the home names no folder", "/home/ann", {"/home/ann"}, "/home/ann/.cache", true,
         {}, false, false, true, CleanVerdict::Allowed},
        {"the Trash at its place in the data folder", "/home/ann", {"/home/ann/.local/share"},
         "/home/ann/.local/share/Trash", true, {"/home/ann/.local/share/Trash"}, true, false, true,
         CleanVerdict::Allowed},
        {"the Trash's place as the cache", "/home/ann", {}, "/home/ann/.local/share/Trash", true,
         {"/home/ann/.cache"}, false, false, true, CleanVerdict::Protected},
        {"the Trash's place where a settings variable points", "/home/ann", {"/home/ann/.local/share/Trash"},
         "/home/ann/.local/share/Trash", true, {"/home/ann/.local/share/Trash"}, true, false, true,
         CleanVerdict::Protected},
        {"below the Trash's place", "/home/ann", {}, "/home/ann/.local/share/Trash/files", true,
         {"/home/ann/.local/share/Trash"}, true, false, true, CleanVerdict::Protected},
        {"inside Documents", "/home/ann", {}, "/home/ann/Documents/cache", true, {}, false, false, true,
         CleanVerdict::Protected},
        {"the Trash's place inside Documents", "/home/ann", {"/home/ann/Documents/data"},
         "/home/ann/Documents/data/Trash", true, {"/home/ann/Documents/data/Trash"}, true, false, true,
         CleanVerdict::Protected},
        {"a cache on tmpfs at its place", "/home/ann", {}, "/home/ann/.cache", true, {"/home/ann/.cache"}, false,
         true, true, CleanVerdict::Allowed},
        {"a cache on tmpfs at its place, another user's", "/home/ann", {}, "/home/ann/.cache", true,
         {"/home/ann/.cache"}, false, true, false, CleanVerdict::Protected},
        {"a mount inside the cache named as the cache", "/home/ann", {}, "/home/ann/.cache/big", true,
         {"/home/ann/.cache"}, false, true, true, CleanVerdict::Protected},
        {"a mount at the cache variable's place", "/home/ann", {}, "/home/ann/fast-cache", true,
         {"/home/ann/.cache", "/home/ann/fast-cache"}, false, true, true, CleanVerdict::Allowed},
        {"a mount at the cache variable's place in the settings", "/home/ann", {}, "/home/ann/.config", true,
         {"/home/ann/.config"}, false, true, true, CleanVerdict::Protected},
        {"a volume's trash folder", "/home/ann", {}, "/media/ann/USB/.Trash-1000", false,
         {"/media/ann/USB/.Trash-1000"}, false, false, true, CleanVerdict::Allowed},
        {"a volume's trash folder of another user", "/home/ann", {}, "/media/ann/USB/.Trash-1000", false,
         {"/media/ann/USB/.Trash-1000"}, false, false, false, CleanVerdict::Protected},
        {"a volume's trash folder below the system", "/home/ann", {}, "/boot/efi/.Trash-1000", false,
         {"/boot/efi/.Trash-1000"}, false, false, true, CleanVerdict::Protected},
    };
    for (const Case& c : cases) {
        ResolvedGuard guard;
        guard.home = PosixChain(c.home);
        for (const char* name : {"Desktop", "Documents", "Pictures"}) {
            guard.userFolders.push_back(PosixChain(std::string(c.home) + "/" + name));
        }
        for (const char* folder : {"/", "/usr", "/etc", "/var", "/home"}) {
            guard.forbidden.push_back(PosixChain(folder));
        }
        for (const char* folder : {"/usr", "/etc", "/boot"}) {
            guard.system.push_back(PosixChain(folder));
        }
        for (const char* name : {".config", ".local", ".ssh", ".gnupg"}) {
            guard.settings.push_back(PosixChain(std::string(c.home) + "/" + name));
        }
        for (const char* folder : c.settings) {
            guard.settings.push_back(PosixChain(folder));
        }
        for (const char* place : c.ownPlaces) {
            guard.ownPlaceKeys.push_back(place);
        }
        guard.ownPlacesInSettings = c.ownPlacesInSettings;
        EXPECT_EQ(JudgePlace(PosixChain(c.location, c.mountTop, c.owned), c.insideHome, guard), c.verdict) << c.what;
        // Move to Trash judges without the cleaner's own rules: a file in
        // Documents or a settings folder may still be moved.
        if (std::string_view(c.what) == "inside Documents" || std::string_view(c.what) == "inside the settings folder") {
            EXPECT_FALSE(IsProtectedPlace(PosixChain(c.location), guard)) << c.what;
        }
    }
}

// The program's own guard, on the machine's real folders: only judged, never
// listed or changed.
TEST(JudgeCleanFolderTest, SystemFoldersAreRefusedAsUserLocations)
{
    const JunkFolderSet system = SystemJunkFolders();
    std::vector<std::string> places;
#ifdef _WIN32
    places = {"C:\\", "C:\\windows", "C:\\windows\\system32", "C:\\windows.", "\\\\?\\C:\\windows",
              "C:\\Program Files", "C:\\users"};
#else
    places = {"/", "/usr", "/usr/lib", "/etc", "/etc/ssl", "/var", "/var/lib", "/boot", "/opt", "/home",
              "/tmp", "/bin", "/proc", "/dev", "/sys"};
#endif
    if (!system.guard.home.empty()) {
        places.push_back(system.guard.home);
        places.push_back(system.guard.home + "/Documents");
    }
    for (const std::string& place : places) {
        const CleanVerdict verdict = JudgeCleanFolder(place, InsideHome(), system.guard);
        EXPECT_NE(verdict, CleanVerdict::Allowed) << place;
    }
}

// The user's cache (Linux) or temporary folder (Windows) variable pointed at
// places it must never empty, judged with the system's own guard. Only
// judged: nothing is listed or changed.
TEST(JudgeCleanFolderTest, UserVariablePointedAtSystemPlaces)
{
    const std::string home = SystemJunkFolders().guard.home;
    ASSERT_FALSE(home.empty());
    struct Case {
        std::string value;
        CleanVerdict verdict;
    };
#ifdef _WIN32
    const char* variable = "TEMP";
    const std::string separator = "\\";
    const std::vector<Case> cases = {
        {"C:\\", CleanVerdict::Protected},
        {"C:\\windows", CleanVerdict::Protected},
        {"C:\\windows\\system32", CleanVerdict::Protected},
        {"C:\\Program Files", CleanVerdict::Protected},
        {home, CleanVerdict::Protected},
    };
#else
    const char* variable = "XDG_CACHE_HOME";
    const std::string separator = "/";
    const std::vector<Case> cases = {
        {"/", CleanVerdict::Protected},
        {"/usr", CleanVerdict::Protected},
        {"/usr/lib", CleanVerdict::Protected},
        {"/etc", CleanVerdict::Protected},
        {home, CleanVerdict::Protected},
    };
#endif
    for (const Case& c : cases) {
        const EnvironmentLookup environment = [&](const char* name) -> std::optional<std::string> {
            if (std::string(name) == variable) {
                return c.value;
            }
            return ReadEnvironmentVariable(name);
        };
        JunkFolderSet set;
#ifdef _WIN32
        set = WindowsJunkFolders(environment, {"C:\\windows", home});
        const JunkFolder& folder = set.folders[1];
#else
        set = LinuxJunkFolders(environment);
        set.guard.home = home;
        const JunkFolder& folder = set.folders[0];
#endif
        ASSERT_EQ(folder.path, c.value);
        EXPECT_EQ(JudgeCleanFolder(folder.path, folder.rules, set.guard), c.verdict) << c.value;
    }
    // The user's own documents folder, where it exists.
    std::error_code error;
    const std::string documents = home + separator + "Documents";
    if (fs::is_directory(documents, error)) {
        CleanRules rules;
        rules.insideHome = true;
        GuardPlaces guard = SystemJunkFolders().guard;
        EXPECT_EQ(JudgeCleanFolder(documents, rules, guard), CleanVerdict::Protected);
    }
}

class FolderCleanTest : public testing::Test {
protected:
    fs::path Home(const std::string& relative = "") const { return tree.Root() / "home" / relative; }

    CleanTally Measure(const fs::path& location, const CleanRules& rules = InsideHome(),
                       CleanProgress* progress = nullptr) const
    {
        return MeasureCleanFolder(location.string(), rules, FixtureGuard(tree), progress);
    }

    CleanTally Empty(const fs::path& location, const CleanRules& rules = InsideHome(),
                     CleanProgress* progress = nullptr) const
    {
        return EmptyCleanFolder(location.string(), rules, FixtureGuard(tree), progress);
    }

    void TearDown() override { SetCleanProbe({}); }

    DataTree tree;
};

// Every spelling of a folder leads to the same place, and the place is what
// is judged.
TEST_F(FolderCleanTest, SpellingsOfAProtectedFolderAreAllRefused)
{
    tree.File("protected/system-library.dll", 100);
    tree.File("protected/drivers/disk.sys", 100);
    tree.File("home/long-named-cache/a.bin", 3);
    const std::string root = tree.Root().string();
    std::vector<std::string> spellings = {
        (tree.Root() / "protected").string(),
        (tree.Root() / "protected/").string(),
        (tree.Root() / "protected/.").string(),
        (tree.Root() / "./protected").string(),
        (tree.Root() / "home/../protected").string(),
        (tree.Root() / "home").string(),
        (tree.Root() / "home/.").string(),
    };
#ifdef _WIN32
    spellings.push_back(root + "\\protected.");
    spellings.push_back(root + "\\protected. . ");
    spellings.push_back("\\\\?\\" + root + "\\protected");
    spellings.push_back(ShortName(tree.Root() / "protected"));
    spellings.push_back(ShortName(tree.Root() / "home"));
    spellings.push_back(ShortName(tree.Root()));
#endif
    const std::string before = FolderDigest(tree.Root());
    for (const std::string& spelling : spellings) {
        const CleanTally tally = EmptyCleanFolder(spelling, InsideHome(), FixtureGuard(tree));
        EXPECT_EQ(tally.verdict, CleanVerdict::Protected) << spelling;
    }
    EXPECT_EQ(FolderDigest(tree.Root()), before);
#ifdef _WIN32
    // A short name below the home is still below the home.
    const std::string shortCache = ShortName(Home("long-named-cache"));
    EXPECT_EQ(Empty(shortCache).verdict, CleanVerdict::Allowed) << shortCache;
    EXPECT_FALSE(fs::exists(Home("long-named-cache/a.bin")));
#endif
}

// A folder inside the location is swapped for a link to an outside folder
// just before the walk opens it.
TEST_F(FolderCleanTest, FolderSwappedForALinkWhileEmptyingIsNotEntered)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("home/cache/a.bin", 10);
    tree.File("home/cache/sub/b.bin", 20);
    tree.File("home/cache/sub/deeper/c.bin", 30);
    tree.File("outside/precious.txt", 5 * kMiB);
    tree.File("outside/folder/more.txt", 7);
    const std::string outside = FolderDigest(tree.Root() / "outside");
    std::vector<std::string> probed;
    SetCleanProbe([&](const std::string& name) {
        probed.push_back(name);
        if (name == "sub") {
            fs::rename(Home("cache/sub"), Home("moved-sub"));
            tree.Symlink("home/cache/sub", tree.Root() / "outside");
        }
    });

    const CleanTally tally = Empty(Home("cache"));

    EXPECT_EQ(FolderDigest(tree.Root() / "outside"), outside);
    EXPECT_NE(std::find(probed.begin(), probed.end(), "sub"), probed.end());
    EXPECT_EQ(tally.verdict, CleanVerdict::Allowed);
    EXPECT_TRUE(tally.complete);
    EXPECT_FALSE(fs::exists(Home("cache/a.bin")));
    EXPECT_GE(tally.keptRefusedEntries, 1u);
    // The moved folder is out of the location now, and out of reach.
    EXPECT_TRUE(fs::exists(Home("moved-sub/deeper/c.bin")));
}

// The same race with a folder instead of a link: what is opened is checked to
// be the very folder that was listed.
TEST_F(FolderCleanTest, FolderSwappedForAnotherFolderWhileEmptyingIsNotEntered)
{
    tree.File("home/cache/a.bin", 10);
    tree.File("home/cache/sub/b.bin", 20);
    tree.File("elsewhere/keep/precious.txt", 5 * kMiB);
    tree.File("elsewhere/keep/inner/more.txt", 7);
    const std::string kept = FolderDigest(tree.Root() / "elsewhere/keep");
    SetCleanProbe([&](const std::string& name) {
        if (name == "sub") {
            fs::rename(Home("cache/sub"), Home("moved-sub"));
            fs::rename(tree.Root() / "elsewhere/keep", Home("cache/sub"));
        }
    });

    const CleanTally tally = Empty(Home("cache"));

    EXPECT_EQ(FolderDigest(Home("cache/sub")), kept);
    EXPECT_FALSE(fs::exists(Home("cache/a.bin")));
    EXPECT_TRUE(fs::exists(Home("moved-sub/b.bin")));
    EXPECT_TRUE(tally.complete);
    EXPECT_EQ(tally.keptRefusedEntries, 1u);
}

TEST_F(FolderCleanTest, ReadOnlySubfolder)
{
    tree.File("home/cache/loose.bin", 1);
    tree.File("home/cache/locked/inner.bin", 3 * kMiB);
    // A read-only file too (on Windows, the read-only flag).
    fs::permissions(tree.File("home/cache/locked/read-only.txt", 5), fs::perms::owner_read);
    const fs::path locked = Home("cache/locked");
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    const CleanTally measured = Measure(Home("cache"));
    const CleanTally emptied = Empty(Home("cache"));
    // Put back so the fixture can go.
    std::error_code ignored;
    fs::permissions(locked, fs::perms::owner_all, ignored);

    EXPECT_EQ(measured.bytes, Taken(1) + Taken(3 * kMiB) + Taken(5));
    EXPECT_FALSE(fs::exists(Home("cache/loose.bin")));
    EXPECT_TRUE(emptied.complete);
#ifdef _WIN32
    const bool mayRemove = true;  // the folder's own flag does not guard what it holds
#else
    const bool mayRemove = ::geteuid() == 0;  // the administrator may write anywhere
#endif
    if (mayRemove) {
        EXPECT_FALSE(fs::exists(locked));
        EXPECT_EQ(emptied.keptRefusedEntries, 0u);
        EXPECT_EQ(emptied.bytes, Taken(1) + Taken(3 * kMiB) + Taken(5));
    } else {
        EXPECT_TRUE(fs::exists(locked / "inner.bin"));
        EXPECT_EQ(emptied.keptRefusedBytes, Taken(3 * kMiB) + Taken(5));
        EXPECT_EQ(emptied.bytes, Taken(1));
    }
}

// What is on the disk below a folder: every file, link and folder, and the
// space the files take.
struct DiskCount {
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;
};

DiskCount CountBelow(const fs::path& folder)
{
    DiskCount count;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        ++count.entries;
        if (entry.is_regular_file() && !entry.is_symlink()) {
            count.bytes += Taken(entry.file_size());
        }
    }
    return count;
}

// A cache of a few hundred files in nested folders, with an entry and a
// folder the rules keep at the top. Gives what emptying may remove.
DiskCount FillNestedCache(const DataTree& tree, CleanRules& rules)
{
    for (int top = 0; top < 4; ++top) {
        for (int sub = 0; sub < 5; ++sub) {
            for (int file = 0; file < 15; ++file) {
                tree.File("home/cache/d" + std::to_string(top) + "/s" + std::to_string(sub) + "/f" +
                              std::to_string(file) + ".bin",
                          static_cast<std::uint64_t>(1 + top * 100 + sub * 10 + file));
            }
        }
    }
    tree.File("home/cache/loose.bin", 7);
    tree.File("home/cache/other.lock", 11);
    tree.File("home/cache/held/inner/a.bin", 13);
    rules.keptEntries = {"other.lock"};
    rules.keptFolders = {"held"};
    DiskCount removable = CountBelow(tree.Root() / "home/cache");
    removable.entries -= 2;  // the kept entry and the kept folder
    removable.bytes -= Taken(11);
    return removable;
}

// The progress an emptying reports is what left the disk, entry for entry
// and byte for byte; measuring reports none.
TEST_F(FolderCleanTest, ProgressCountsWhatLeftTheDisk)
{
    CleanRules rules = InsideHome();
    const DiskCount removable = FillNestedCache(tree, rules);
    ASSERT_GT(removable.entries, 300u);
    const DiskCount before = CountBelow(Home("cache"));

    CleanProgress measuring;
    const CleanTally measured = Measure(Home("cache"), rules, &measuring);
    EXPECT_EQ(measured.bytes, removable.bytes);
    EXPECT_TRUE(measured.complete);
    EXPECT_FALSE(measured.cancelled);
    EXPECT_EQ(measuring.entriesRemoved.load(), 0u);
    EXPECT_EQ(measuring.bytesFreed.load(), 0u);
    EXPECT_EQ(CountBelow(Home("cache")).entries, before.entries);

    CleanProgress progress;
    const CleanTally emptied = Empty(Home("cache"), rules, &progress);
    const DiskCount after = CountBelow(Home("cache"));

    EXPECT_TRUE(emptied.complete);
    EXPECT_FALSE(emptied.cancelled);
    EXPECT_EQ(progress.entriesRemoved.load(), before.entries - after.entries);
    EXPECT_EQ(progress.bytesFreed.load(), before.bytes - after.bytes);
    EXPECT_EQ(progress.entriesRemoved.load(), removable.entries);
    EXPECT_EQ(progress.bytesFreed.load(), emptied.bytes);
    EXPECT_EQ(emptied.bytes, removable.bytes);
    EXPECT_TRUE(fs::exists(Home("cache/other.lock")));
    EXPECT_TRUE(fs::is_empty(Home("cache/held")));
}

// A cancel raised while an emptying runs: nothing more goes once it is seen,
// everything not yet removed stays, and a later emptying removes the rest.
TEST_F(FolderCleanTest, CancelStopsBetweenTwoEntriesAndLeavesTheRest)
{
    struct Case {
        const char* what;
        std::uint64_t cancelAfter;  // entries removed before the cancel is raised
    };
    const Case cases[] = {
        {"raised before the walk starts", 0},
        {"raised part way", 100},
        {"raised near the end", 290},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Home("cache"));
        CleanRules rules = InsideHome();
        const DiskCount removable = FillNestedCache(tree, rules);
        const DiskCount before = CountBelow(Home("cache"));
        const std::string unchanged = FolderDigest(Home("cache"));

        CleanProgress progress;
        std::uint64_t removedWhenRaised = 0;
        bool raised = false;
        const auto raise = [&] {
            raised = true;
            removedWhenRaised = progress.entriesRemoved.load();
            progress.cancel = true;
        };
        if (c.cancelAfter == 0) {
            raise();
        }
        // The probe runs on the walk's own thread, just before a folder is
        // opened: the cancel is raised between two entries.
        SetCleanProbe([&](const std::string&) {
            if (!raised && progress.entriesRemoved.load() >= c.cancelAfter) {
                raise();
            }
        });
        const CleanTally emptied = Empty(Home("cache"), rules, &progress);
        SetCleanProbe({});
        const DiskCount after = CountBelow(Home("cache"));

        ASSERT_TRUE(raised);
        EXPECT_EQ(emptied.verdict, CleanVerdict::Allowed);
        EXPECT_TRUE(emptied.cancelled);
        EXPECT_FALSE(emptied.complete);
        EXPECT_EQ(progress.entriesRemoved.load(), removedWhenRaised);
        EXPECT_EQ(before.entries - after.entries, removedWhenRaised);
        EXPECT_EQ(before.bytes - after.bytes, progress.bytesFreed.load());
        EXPECT_EQ(emptied.bytes, progress.bytesFreed.load());
        EXPECT_EQ(emptied.keptRefusedEntries, 0u);
        EXPECT_LT(removedWhenRaised, removable.entries);
        if (c.cancelAfter == 0) {
            EXPECT_EQ(FolderDigest(Home("cache")), unchanged);
        }

        CleanProgress rest;
        const CleanTally finished = Empty(Home("cache"), rules, &rest);
        EXPECT_TRUE(finished.complete);
        EXPECT_FALSE(finished.cancelled);
        EXPECT_EQ(rest.entriesRemoved.load(), after.entries - CountBelow(Home("cache")).entries);
        EXPECT_EQ(removedWhenRaised + rest.entriesRemoved.load(), removable.entries);
        EXPECT_EQ(emptied.bytes + finished.bytes, removable.bytes);
    }
}

// Measuring reads the cancel the same way, and changes nothing either way.
TEST_F(FolderCleanTest, CancelStopsAMeasuring)
{
    CleanRules rules = InsideHome();
    const DiskCount removable = FillNestedCache(tree, rules);
    const std::string before = FolderDigest(Home("cache"));

    CleanProgress early;
    early.cancel = true;
    const CleanTally none = Measure(Home("cache"), rules, &early);
    EXPECT_EQ(none.verdict, CleanVerdict::Allowed);
    EXPECT_TRUE(none.cancelled);
    EXPECT_FALSE(none.complete);
    EXPECT_EQ(none.bytes, 0u);

    CleanProgress progress;
    int folders = 0;
    SetCleanProbe([&](const std::string&) {
        if (++folders == 6) {
            progress.cancel = true;
        }
    });
    const CleanTally part = Measure(Home("cache"), rules, &progress);
    SetCleanProbe({});
    EXPECT_TRUE(part.cancelled);
    EXPECT_FALSE(part.complete);
    EXPECT_GT(part.bytes, 0u);
    EXPECT_LT(part.bytes, removable.bytes);
    EXPECT_EQ(progress.entriesRemoved.load(), 0u);
    EXPECT_EQ(FolderDigest(Home("cache")), before);
}

// The lock file the rules name is the owner's: neither counted nor removed,
// and the emptying holds it while it works.
TEST_F(FolderCleanTest, TheLockFileIsNeitherCountedNorRemoved)
{
    tree.File("home/cache/a.bin", 5);
    tree.File("home/cache/sub/b.bin", 6);
    tree.File("home/cache/lock", 17);
    CleanRules rules = InsideHome();
    rules.lockFile = "lock";

    EXPECT_EQ(Measure(Home("cache"), rules).bytes, Taken(5) + Taken(6));
    const CleanTally emptied = Empty(Home("cache"), rules);
    EXPECT_EQ(emptied.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(emptied.hold, CleanHold::None);
    EXPECT_EQ(emptied.bytes, Taken(5) + Taken(6));
    EXPECT_TRUE(emptied.complete);
    EXPECT_EQ(CountBelow(Home("cache")).entries, 1u);
    EXPECT_EQ(fs::file_size(Home("cache/lock")), 17u);
}

#ifndef _WIN32
// A chain deeper than any real cache: the walks stop a thousand folders down
// and keep what lies below, instead of running out of descriptors or stack.
TEST_F(FolderCleanTest, AChainDeeperThanTheWalksGoIsKept)
{
    tree.File("home/cache/loose.bin", 1);
    HostileTreeBuilder(Home("cache").string()).Chain({}, 1001, 8, 1000, 5);
    HostileTreeBuilder(tree.Dir("home/cache/shallow").string()).Chain({}, 999, 8, 999, 7);
    const CleanTally measured = Measure(Home("cache"));
    const CleanTally emptied = Empty(Home("cache"));

    // The chains' files are lengths without blocks: they free nothing.
    EXPECT_EQ(measured.bytes, Taken(1));
    EXPECT_EQ(emptied.bytes, Taken(1));
    EXPECT_EQ(emptied.keptRefusedEntries, 1u);
    EXPECT_FALSE(fs::exists(Home("cache/loose.bin")));
    EXPECT_FALSE(fs::exists(Home("cache/shallow")));
    EXPECT_TRUE(fs::exists(Home("cache/1-bbbbbb")));
}
#endif

// A file held open by a running program: POSIX systems remove its name and
// the program keeps its data; Windows refuses while it is held without
// delete sharing.
TEST_F(FolderCleanTest, FileHeldOpen)
{
    tree.File("home/cache/other.bin", 1);
    const fs::path held = tree.File("home/cache/held.log", 0);
    {
        std::ofstream(held, std::ios::binary) << "still being written";
    }
    std::ifstream reader(held, std::ios::binary);
    ASSERT_TRUE(reader.is_open());
    const CleanTally tally = Empty(Home("cache"));
    EXPECT_FALSE(fs::exists(Home("cache/other.bin")));
    EXPECT_TRUE(tally.complete);
    std::string text;
    std::getline(reader, text);
    EXPECT_EQ(text, "still being written");
#ifdef _WIN32
    if (fs::exists(held)) {
        EXPECT_EQ(tally.keptRefusedEntries, 1u);
        EXPECT_EQ(tally.keptRefusedBytes, 19u);
    }
#else
    EXPECT_FALSE(fs::exists(held));
    EXPECT_EQ(tally.keptRefusedEntries, 0u);
#endif
}

TEST_F(FolderCleanTest, LocationItselfALinkIsJudgedByWhereItLeads)
{
    if (!TempTree::CanMakeSymlinks()) {
        GTEST_SKIP() << "symbolic links cannot be made here";
    }
    tree.File("home/real-cache/a.bin", 4);
    tree.File("protected/system.dll", 100);
    tree.Symlink("home/cache-link", Home("real-cache"));
    tree.Symlink("home/bad-link", tree.Root() / "protected");
    const std::string protectedBefore = FolderDigest(tree.Root() / "protected");

    EXPECT_EQ(Measure(Home("cache-link")).bytes, Taken(4));
    EXPECT_EQ(Empty(Home("bad-link")).verdict, CleanVerdict::Protected);
    const CleanTally emptied = Empty(Home("cache-link"));
    EXPECT_EQ(emptied.verdict, CleanVerdict::Allowed);
    EXPECT_FALSE(fs::exists(Home("real-cache/a.bin")));
    EXPECT_TRUE(fs::is_symlink(Home("cache-link")));
    EXPECT_EQ(FolderDigest(tree.Root() / "protected"), protectedBefore);
}

#ifndef _WIN32
// The same guard through the program's own Linux set, built from variables
// that point into a fixture home: every refused row is judged and then
// emptied by force, and the fixture must come through unchanged.
TEST_F(FolderCleanTest, SettingsAndUserFoldersAreNeverEmptiedWhateverTheVariablesSay)
{
    tree.File("home/.cache/thumb.png", 10);
    tree.File("home/.config/app/settings.ini", 20);
    tree.File("home/.local/share/keyrings/login.keyring", 30);
    tree.File("home/.local/share/Trash/files/old.txt", 40);
    tree.File("home/.local/share/Trash/info/old.txt.trashinfo", 50);
    tree.File("home/.local/state/app/history", 5);
    tree.File("home/.ssh/id_ed25519", 60);
    tree.File("home/Documents/data/Trash/files/thesis.odt", 70);
    tree.File("home/conf/cache/x.bin", 80);
    tree.Symlink("home/config-link", Home(".config"));
    const std::string home = Home().string();
    struct Case {
        const char* what;
        std::map<std::string, std::string> variables;
        std::size_t row;  // 0: the user's cache, 1: the Trash
        CleanVerdict verdict;
    };
    const Case cases[] = {
        {"the cache at its place", {}, 0, CleanVerdict::Allowed},
        {"the Trash at its place", {}, 1, CleanVerdict::Allowed},
        {"the cache variable at ~/.local", {{"XDG_CACHE_HOME", home + "/.local"}}, 0, CleanVerdict::Protected},
        {"the cache variable at the data folder", {{"XDG_CACHE_HOME", home + "/.local/share"}}, 0,
         CleanVerdict::Protected},
        {"the cache variable at ~/.config", {{"XDG_CACHE_HOME", home + "/.config"}}, 0, CleanVerdict::Protected},
        {"the cache variable at a link to ~/.config", {{"XDG_CACHE_HOME", home + "/config-link"}}, 0,
         CleanVerdict::Protected},
        {"the cache variable at the state folder", {{"XDG_CACHE_HOME", home + "/.local/state"}}, 0,
         CleanVerdict::Protected},
        {"the cache variable at the keys", {{"XDG_CACHE_HOME", home + "/.ssh"}}, 0, CleanVerdict::Protected},
        {"the cache variable at the Trash", {{"XDG_CACHE_HOME", home + "/.local/share/Trash"}}, 0,
         CleanVerdict::Protected},
        {"the cache inside the settings variable's folder",
         {{"XDG_CONFIG_HOME", home + "/conf"}, {"XDG_CACHE_HOME", home + "/conf/cache"}}, 0, CleanVerdict::Protected},
        {"the data variable inside Documents", {{"XDG_DATA_HOME", home + "/Documents/data"}}, 1,
         CleanVerdict::Protected},
        {"the cache variable inside Documents", {{"XDG_CACHE_HOME", home + "/Documents/data"}}, 0,
         CleanVerdict::Protected},
    };
    const std::string before = FolderDigest(tree.Root());
    for (const Case& c : cases) {
        std::map<std::string, std::string> variables = c.variables;
        variables["HOME"] = home;
        const JunkFolderSet set = LinuxJunkFolders([&](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
        });
        const JunkFolder& row = set.folders[c.row];
        EXPECT_EQ(JudgeCleanFolder(row.path, row.rules, set.guard), c.verdict) << c.what;
        if (c.verdict != CleanVerdict::Allowed) {
            EXPECT_EQ(EmptyCleanFolder(row.path, row.rules, set.guard).verdict, c.verdict) << c.what;
        }
    }
    EXPECT_EQ(FolderDigest(tree.Root()), before);

    // The Trash row empties what was thrown away and keeps its layout.
    const JunkFolderSet set = LinuxJunkFolders([&](const char* name) -> std::optional<std::string> {
        return std::string(name) == "HOME" ? std::optional<std::string>(home) : std::nullopt;
    });
    const CleanTally trash = EmptyCleanFolder(set.folders[1].path, set.folders[1].rules, set.guard);
    EXPECT_EQ(trash.verdict, CleanVerdict::Allowed);
    EXPECT_EQ(trash.bytes, Taken(40) + Taken(50));
    EXPECT_TRUE(fs::is_empty(Home(".local/share/Trash/files")));
    EXPECT_TRUE(fs::exists(Home(".local/share/keyrings/login.keyring")));

    // A home inside the system's folders makes no user location usable;
    // only judged, since it names the machine's own files.
    std::map<std::string, std::string> system = {{"HOME", "/usr/lib"}, {"XDG_CACHE_HOME", "/usr/lib/x86_64-linux-gnu"}};
    const JunkFolderSet inSystem = LinuxJunkFolders([&](const char* name) -> std::optional<std::string> {
        const auto found = system.find(name);
        return found == system.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    for (const JunkFolder& row : {inSystem.folders[0], inSystem.folders[1]}) {
        const CleanVerdict verdict = JudgeCleanFolder(row.path, row.rules, inSystem.guard);
        EXPECT_TRUE(verdict == CleanVerdict::Protected || verdict == CleanVerdict::Missing) << row.path;
    }
}

// A file with other names frees nothing when one name goes: measured as
// nothing; emptied, it counts only when its last name goes.
TEST_F(FolderCleanTest, AFileWithOtherNamesCountsOnlyWhatRemovingFrees)
{
    tree.File("home/cache/own.bin", 10);
    tree.File("outside/kept.bin", 1000);
    tree.HardLink("home/cache/linked-out.bin", tree.Root() / "outside/kept.bin");
    tree.File("home/cache/twice-a.bin", 300);
    tree.HardLink("home/cache/sub/twice-b.bin", Home("cache/twice-a.bin"));
    const std::string outside = FolderDigest(tree.Root() / "outside");

    const CleanTally measured = Measure(Home("cache"));
    const CleanTally emptied = Empty(Home("cache"));

    EXPECT_EQ(measured.bytes, Taken(10));
    // The pair inside both went, so its bytes were freed with the last name.
    EXPECT_EQ(emptied.bytes, Taken(10) + Taken(300));
    EXPECT_EQ(emptied.keptRefusedEntries, 0u);
    EXPECT_TRUE(fs::is_empty(Home("cache")));
    EXPECT_EQ(FolderDigest(tree.Root() / "outside"), outside);
    EXPECT_EQ(fs::hard_link_count(tree.Root() / "outside/kept.bin"), 1u);
}
#endif

} // namespace
