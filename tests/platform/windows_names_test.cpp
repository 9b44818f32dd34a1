// Windows only: folders and profiles named in other scripts than Latin-1,
// from the environment to the file system and back. Each test works in a
// temporary folder of its own; the environment it changes is its own
// process's, and is put back as it was.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "history/history_snapshot.h"
#include "history/history_store.h"
#include "platform/fs_path.h"
#include "platform/history_location.h"
#include "platform/junk_locations.h"
#include "platform/wtf8.h"
#include "scan/directory_walk.h"
#include "scan/scan_progress.h"
#include "tests/support/temp_tree.h"
#include "tools/junk_cleaner.h"
#include "views/scan_target.h"

namespace {

namespace fs = std::filesystem;

std::wstring Wide(const std::string& narrow)
{
    const std::u16string units = Wtf8ToUtf16(narrow);
    return std::wstring(units.begin(), units.end());
}

// Sets an environment variable of this process until the object goes.
class ScopedVariable {
public:
    ScopedVariable(const wchar_t* name, const std::string& value) : name_(name)
    {
        std::wstring old(32767, L'\0');
        const DWORD length = ::GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size()));
        if (length > 0 && length < old.size()) {
            old.resize(length);
            old_ = old;
        }
        ::SetEnvironmentVariableW(name, Wide(value).c_str());
    }
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A tree whose folders are named in several scripts, made through the
// file-system library from our narrow names.
class ForeignNamesTest : public testing::Test {
protected:
    // The full narrow path of `relative` (narrow, '\' separated) in the tree.
    std::string At(const std::string& relative) const { return FromFsPath(tree.Root()) + "\\" + relative; }

    std::string Folder(const std::string& relative) const
    {
        fs::create_directories(ToFsPath(At(relative)));
        return At(relative);
    }

    void File(const std::string& relative, std::uintmax_t size) const
    {
        const fs::path path = ToFsPath(At(relative));
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).put('x');
        fs::resize_file(path, size);
    }

    static bool Exists(const std::string& narrow)
    {
        return ::GetFileAttributesW(Wide("\\\\?\\" + narrow).c_str()) != INVALID_FILE_ATTRIBUTES;
    }

    // The names directly in a folder, as the system lists them.
    static std::set<std::string> Listed(const std::string& folder)
    {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(ToFsPath(folder))) {
            names.insert(FromFsPath(entry.path().filename()));
        }
        return names;
    }

    TempTree tree;
};

// Names the code page of no single country holds together, and one that
// needs two UTF-16 units per letter.
const char* const kForeignNames[] = {"José", "Łódź", "日本", "Ελληνικά", "Дом", "한국어", "emoji 😀"};

TEST_F(ForeignNamesTest, NamesReachTheSystemAndComeBackUnchanged)
{
    for (const char* name : kForeignNames) {
        SCOPED_TRACE(name);
        const std::string folder = Folder(name);
        EXPECT_TRUE(Exists(folder));
        EXPECT_EQ(FromFsPath(ToFsPath(folder)), folder);
    }
    const std::set<std::string> expected(std::begin(kForeignNames), std::end(kForeignNames));
    EXPECT_EQ(Listed(FromFsPath(tree.Root())), expected);
    // A lone half of a surrogate pair is a legal Windows name: it converts
    // both ways without loss.
    const std::string lone = "a\xED\xA0\x80z";
    EXPECT_EQ(FromFsPath(ToFsPath(lone)), lone);
}

TEST_F(ForeignNamesTest, HistoryIsSavedUnderAProfileInAnyScript)
{
    const std::string local = Folder("José\\AppData\\Local");
    const std::string roaming = Folder("José\\AppData\\Roaming");
    const ScopedVariable localVariable(L"LOCALAPPDATA", local);
    const ScopedVariable roamingVariable(L"APPDATA", roaming);
    const std::string historyFile = DefaultHistoryFile();
    EXPECT_EQ(historyFile, local + "\\Quillox\\history.sqlite3");
    EXPECT_EQ(DefaultSettingsFile(), roaming + "\\Quillox\\settings.ini");

    const std::string scanned = Folder("Łódź\\日本");
    File("Łódź\\日本\\notes.txt", 300);
    const std::atomic<bool> noStop{false};
    ScanProgress progress;
    ScanOutcome outcome = ScanDirectory(scanned, ScanContext{noStop, progress});
    ASSERT_TRUE(outcome.results.root);
    const ScanSnapshot snapshot = TakeScanSnapshot(*outcome.results.root, outcome.results.categories, 1000);
    const HistoryOutcome saved = RecordScan(historyFile, snapshot, [](std::unique_ptr<PreviousScan>) {});
    EXPECT_EQ(saved.problem, "");
    EXPECT_TRUE(Exists(historyFile));
    std::string problem;
    const std::unique_ptr<PreviousScan> loaded = LoadLatestScan(historyFile, snapshot.root, &problem);
    EXPECT_NE(loaded, nullptr) << problem;
    // Nothing was made under a garbled name beside the profile.
    EXPECT_EQ(Listed(FromFsPath(tree.Root())), (std::set<std::string>{"José", "Łódź"}));
}

TEST_F(ForeignNamesTest, AFolderInAnyScriptIsAcceptedAndScanned)
{
    const std::string chosen = Folder("日本\\Ελληνικά");
    File("日本\\Ελληνικά\\фото.jpg", 2000);
    File("日本\\Ελληνικά\\한국어\\문서.pdf", 500);
    EXPECT_EQ(CheckScanFolder(chosen), "");
    EXPECT_EQ(CheckScanFolder(chosen + "\\한국어\\문서.pdf"), "This is not a folder.");

    const std::atomic<bool> noStop{false};
    ScanProgress progress;
    const ScanOutcome outcome = ScanDirectory(chosen, ScanContext{noStop, progress});
    ASSERT_TRUE(outcome.results.root);
    const FolderNode& root = *outcome.results.root;
    EXPECT_EQ(root.totalBytes, 2500u);
    EXPECT_EQ(root.fileCount, 2u);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->name, "한국어");
    EXPECT_EQ(root.children[0]->path, chosen + "\\한국어");
    ASSERT_EQ(root.files.size(), 1u);
    EXPECT_EQ(root.fileNames, "фото.jpg");
}

TEST_F(ForeignNamesTest, TheUserTempFolderIsMeasuredUnderAProfileInAnyScript)
{
    // Inside the account's own profile, where this tree lies, as a real
    // TEMP does: a temporary folder elsewhere is never emptied.
    const std::string temp = Folder("José\\AppData\\Local\\Temp");
    File("José\\AppData\\Local\\Temp\\setup.log", 1000);
    File("José\\AppData\\Local\\Temp\\Łódź\\cache.bin", 234);
    const ScopedVariable tempVariable(L"TEMP", temp);

    const JunkFolderSet folders = SystemJunkFolders();
    CleanupState state;
    BuildJunkLocations(state, folders);
    MeasureJunkLocations(state);
    const JunkLocation* userTemp = nullptr;
    for (const JunkLocation& location : state.junkLocations) {
        if (location.label == "User Temp Folder") {
            userTemp = &location;
        }
    }
    ASSERT_NE(userTemp, nullptr);
    EXPECT_EQ(userTemp->path, temp);
    EXPECT_TRUE(userTemp->measured);
    EXPECT_EQ(userTemp->verdict, CleanVerdict::Allowed);
    EXPECT_EQ(userTemp->size, 1234u);
}

} // namespace
