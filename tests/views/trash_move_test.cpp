// Moving to the Trash by descriptor: what moves is the item confirmed, reached
// through the folders recorded when the confirmation opened, and the Trash it
// lands in reads as the freedesktop layout says. Every test points HOME and
// XDG_DATA_HOME into its own temporary folder.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "views/app_state.h"
#include "platform/trash.h"
#include "scan/directory_walk.h"
#include "tests/support/headless_ui.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_tree.h"
#include "tests/tools/clean_fixture.h"
#include "tests/views/view_fixture.h"
#include "views/trash_action.h"
#include "views/trash_prompt.h"

namespace fs = std::filesystem;

namespace {

class EnvScope {
public:
    EnvScope(const char* name, const std::string& value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvScope()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class ProbeScope {
public:
    explicit ProbeScope(TrashProbe probe) { SetTrashProbe(std::move(probe)); }
    ~ProbeScope() { SetTrashProbe(nullptr); }
    ProbeScope(const ProbeScope&) = delete;
    ProbeScope& operator=(const ProbeScope&) = delete;
};

std::uint64_t InodeOf(const fs::path& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A scanned folder, a home with its data folder, and a folder outside both
// that holds what an attacker would like moved instead (a `Documents` and a
// `report.pdf` of its own).
class TrashMoveTest : public testing::Test {
protected:
    TrashMoveTest()
        : home_("HOME", tree_.RootString() + "/home"),
          dataHome_("XDG_DATA_HOME", tree_.RootString() + "/home/.local/share")
    {
        tree_.Dir("home/.local/share");
        tree_.File("scan/p/Documents/letter.txt", 100);
        tree_.File("scan/p/report.pdf", 200);
        tree_.File("victim/Documents/letter.txt", 300);
        tree_.File("victim/report.pdf", 400);
        guard_.home = tree_.RootString() + "/home";
    }

    std::string Root() const { return tree_.RootString() + "/scan"; }
    std::string Item(const std::string& relative) const { return Root() + "/" + relative; }
    fs::path Trash() const { return tree_.Root() / "home/.local/share/Trash"; }

    TempTree tree_;
    EnvScope home_;
    EnvScope dataHome_;
    GuardPlaces guard_;
};

// Whatever is swapped, and whenever, the item confirmed moves or nothing
// does, and the folder outside stays as it was.
TEST_F(TrashMoveTest, WhatMovesIsTheItemConfirmedOrNothing)
{
    const fs::path scan = Root();
    auto swapParentForLink = [&] {
        fs::rename(scan / "p", scan / "p.old");
        fs::create_directory_symlink(tree_.Root() / "victim", scan / "p");
    };
    auto swapFile = [&] {
        fs::rename(scan / "p/report.pdf", scan / "p/report.old");
        std::ofstream(scan / "p/report.pdf") << "another file";
    };
    struct Case {
        const char* what;
        std::string item;       // below the scanned root
        std::string confirmed;  // where the confirmed item is after the swap
        std::function<void()> beforeMove;
        std::string probeStep;  // or swap at this step of the move
        std::function<void()> atProbe;
        bool moved;
    };
    const Case cases[] = {
        {"a parent swapped for a link to another folder", "p/Documents", "p.old/Documents", swapParentForLink, "", {},
         false},
        {"a parent swapped for another real folder of the same shape", "p/Documents", "p.old/Documents",
         [&] {
             fs::rename(scan / "p", scan / "p.old");
             tree_.File("scan/p/Documents/letter.txt", 100);
         },
         "", {}, false},
        {"a parent swapped once it was reached again", "p/Documents", "p.old/Documents", {}, "reached",
         swapParentForLink, true},
        {"a file swapped for another file", "p/report.pdf", "p/report.old", swapFile, "", {}, false},
        {"a file swapped between the check and the move", "p/report.pdf", "p/report.old", {}, "moving", swapFile,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(scan);
        fs::remove_all(Trash());
        tree_.File("scan/p/Documents/letter.txt", 100);
        tree_.File("scan/p/report.pdf", 200);
        const std::string victimBefore = FolderDigest(tree_.Root() / "victim");
        const std::uint64_t confirmed = InodeOf(Item(c.item));

        const TrashPlan plan = PlanTrash(Root(), Item(c.item), guard_);
        ASSERT_TRUE(plan.Movable()) << plan.refusal;
        if (c.beforeMove) {
            c.beforeMove();
        }
        std::optional<ProbeScope> probe;
        if (!c.probeStep.empty()) {
            probe.emplace([&](const std::string& step) {
                if (step == c.probeStep) {
                    c.atProbe();
                }
            });
        }
        const TrashOutcome outcome = MoveToTrash(plan, guard_);
        probe.reset();

        EXPECT_EQ(outcome.moved, c.moved) << outcome.failure;
        EXPECT_EQ(FolderDigest(tree_.Root() / "victim"), victimBefore);
        const std::string name = fs::path(c.item).filename().string();
        if (c.moved) {
            EXPECT_EQ(InodeOf(Trash() / "files" / name), confirmed);
            EXPECT_EQ(Names(Trash() / "info"), std::vector<std::string>{name + ".trashinfo"});
        } else {
            EXPECT_NE(outcome.failure, "");
            EXPECT_EQ(InodeOf(Item(c.confirmed)), confirmed);
            EXPECT_EQ(Names(Trash() / "files"), std::vector<std::string>{});
            EXPECT_EQ(Names(Trash() / "info"), std::vector<std::string>{});
        }
    }
    // The name swapped between the check and the move: the other file went
    // back where it was.
    EXPECT_EQ(ReadText(scan / "p/report.pdf"), "another file");
}

// The record says where the item was, percent-encoded, and when, and a
// second item of the same name gets a name of its own.
TEST_F(TrashMoveTest, TheRecordSaysWhereItWasAndWhen)
{
    const std::string name = "a b%\xc3\xa9.txt";
    tree_.File("scan/" + name, 10);
    tree_.File("scan/sub/" + name, 20);
    const std::time_t start = std::time(nullptr);
    for (const std::string& item : {Item(name), Item("sub/" + name)}) {
        const TrashOutcome outcome = MoveToTrash(PlanTrash(Root(), item, guard_), guard_);
        ASSERT_TRUE(outcome.moved) << outcome.failure;
    }
    EXPECT_EQ(Names(Trash() / "files"), (std::vector<std::string>{name, name + ".2"}));
    EXPECT_EQ(fs::file_size(Trash() / "files" / (name + ".2")), 20u);
    const std::pair<std::string, std::string> records[] = {
        {name + ".trashinfo", Item(name)},
        {name + ".2.trashinfo", Item("sub/" + name)},
    };
    const std::regex layout("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)\n");
    for (const auto& [record, original] : records) {
        const std::string text = ReadText(Trash() / "info" / record);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, layout)) << text;
        EXPECT_NE(match[1].str().find("a%20b%25%C3%A9.txt"), std::string::npos) << text;
        EXPECT_EQ(PercentDecoded(match[1].str()), original);
        struct tm when {};
        ASSERT_NE(::strptime(match[2].str().c_str(), "%Y-%m-%dT%H:%M:%S", &when), nullptr);
        when.tm_isdst = -1;
        const std::time_t written = std::mktime(&when);
        EXPECT_LE(std::abs(std::difftime(written, start)), 60.0) << text;  // local time, not UTC
    }
    struct stat trash {};
    ASSERT_EQ(::stat(Trash().c_str(), &trash), 0);
    EXPECT_EQ(trash.st_mode & 0777, 0700u);
}

// GLib's own reading of the Trash lists both items with the paths they came
// from.
TEST_F(TrashMoveTest, GlibListsWhatWasMoved)
{
    const std::string name = "a b%\xc3\xa9.txt";
    tree_.File("scan/" + name, 10);
    tree_.File("scan/sub/" + name, 20);
    for (const std::string& item : {Item(name), Item("sub/" + name)}) {
        ASSERT_TRUE(MoveToTrash(PlanTrash(Root(), item, guard_), guard_).moved);
    }
    // The trash backend is reached over a session bus of its own.
    const EnvScope runtime("XDG_RUNTIME_DIR", tree_.Dir("runtime").string());
    const ProgramResult listed =
        RunProgram({"/usr/bin/timeout", "60", "/usr/bin/dbus-run-session", "--", "gio", "trash", "--list"});
    if (listed.exitCode != 0 && listed.out.empty()) {
        GTEST_SKIP() << "GLib cannot read the Trash on this machine (the gvfs trash backend is needed): "
                     << listed.err;
    }
    // It shows bytes beyond ASCII escaped.
    const std::string shown = "a b%\\xc3\\xa9.txt";
    EXPECT_NE(listed.out.find("\t" + Item(shown) + "\n"), std::string::npos) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("\t" + Item("sub/" + shown) + "\n"), std::string::npos) << listed.out;
}

// A trash folder, or its files/ or info/, that is a link is never followed:
// refused before the confirmation, and refused at the move when planted
// after it.
TEST_F(TrashMoveTest, ATrashFolderThatIsALinkIsRefused)
{
    tree_.Dir("elsewhere/files");
    tree_.Dir("elsewhere/info");
    const std::string elsewhere = FolderDigest(tree_.Root() / "elsewhere");
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"the trash folder",
         [&] { fs::create_directory_symlink(tree_.Root() / "elsewhere", Trash()); }},
        {"its files folder",
         [&] {
             fs::create_directories(Trash() / "info");
             fs::create_directory_symlink(tree_.Root() / "elsewhere/files", Trash() / "files");
         }},
        {"its info folder",
         [&] {
             fs::create_directories(Trash() / "files");
             fs::create_directory_symlink(tree_.Root() / "elsewhere/info", Trash() / "info");
         }},
    };
    for (const auto& [what, plantLink] : cases) {
        SCOPED_TRACE(what);
        for (const bool plantedFirst : {true, false}) {
            fs::remove_all(Trash());
            if (plantedFirst) {
                plantLink();
            }
            const TrashPlan plan = PlanTrash(Root(), Item("p/report.pdf"), guard_);
            if (plantedFirst) {
                EXPECT_NE(plan.refusal.find("is a link"), std::string::npos) << plan.refusal;
            } else {
                ASSERT_TRUE(plan.Movable()) << plan.refusal;
                plantLink();
            }
            const TrashOutcome outcome = MoveToTrash(plan, guard_);
            EXPECT_FALSE(outcome.moved);
            EXPECT_TRUE(fs::exists(Item("p/report.pdf")));
            EXPECT_EQ(FolderDigest(tree_.Root() / "elsewhere"), elsewhere);
        }
    }
}

// What the results update needs is known when the confirmation opens.
TEST_F(TrashMoveTest, ThePlanSaysWhatTheFiguresNeed)
{
    tree_.HardLink("scan/p/twin.pdf", tree_.Root() / "scan/p/report.pdf");
    const TrashPlan linked = PlanTrash(Root(), Item("p/report.pdf"), guard_);
    EXPECT_TRUE(linked.hasOtherNames);
    EXPECT_EQ(linked.identity.file, InodeOf(Item("p/report.pdf")));
    EXPECT_EQ(linked.folders.size(), 2u);  // the root and p
    EXPECT_FALSE(linked.destinationInsideRoot);
    const TrashPlan folder = PlanTrash(Root(), Item("p/Documents"), guard_);
    EXPECT_TRUE(folder.isFolder);
    EXPECT_FALSE(folder.hasOtherNames);

    // A data folder inside the scanned root puts the Trash there too.
    const EnvScope inside("XDG_DATA_HOME", Root() + "/data");
    EXPECT_TRUE(PlanTrash(Root(), Item("p/report.pdf"), guard_).destinationInsideRoot);
    EXPECT_EQ(PlanTrash(Root(), Item("p/report.pdf"), guard_).destination, Root() + "/data/Trash");
    // Nor may a folder go into a Trash inside itself.
    const EnvScope below("XDG_DATA_HOME", Root() + "/p/Documents/data");
    EXPECT_NE(PlanTrash(Root(), Item("p/Documents"), guard_).refusal, "");
    // Only what lies below the scanned root is offered.
    EXPECT_EQ(PlanTrash(Root() + "/p", tree_.RootString() + "/victim/report.pdf", guard_).refusal,
              "It is not inside the scanned folder.");
    EXPECT_EQ(PlanTrash(Root() + "/p", Root() + "/p", guard_).refusal, "It is the scanned folder itself.");
}

// The Trash's own folders, and what was already thrown away, are not moved
// into it again: a scan of the home lists them like anything else.
TEST_F(TrashMoveTest, WhatIsInTheTrashAlreadyStaysWhereItIs)
{
    const TrashPlan first = PlanTrash(Root(), Item("p/report.pdf"), guard_);
    ASSERT_TRUE(MoveToTrash(first, guard_).moved);
    const std::string home = tree_.RootString() + "/home";
    for (const char* item : {".local/share/Trash/info", ".local/share/Trash/files", ".local/share/Trash/files/report.pdf",
                             ".local/share/Trash/info/report.pdf.trashinfo"}) {
        EXPECT_EQ(PlanTrash(home, home + "/" + item, guard_).refusal, "It is in the Trash already.") << item;
    }
    EXPECT_TRUE(PlanTrash(home, home + "/.local/share", guard_).refusal.find("Trash lies inside") != std::string::npos);
}

// The confirmation shows the reason before the user is asked, and its
// button does nothing then.
TEST_F(TrashMoveTest, TheConfirmationSaysWhyBeforeTheUserConfirms)
{
    fs::create_directories(tree_.Root() / "elsewhere");
    fs::create_directory_symlink(tree_.Root() / "elsewhere", Trash());
    AppState app;
    app.session.WalkHere(Root());
    RequestTrash(app, Item("p/report.pdf"), 200, false, guard_);
    HeadlessUi ui;
    auto draw = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1200, 800));
        ImGui::Begin("##main", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawTrashPrompt(app);
        ImGui::End();
    };
    ui.Frame(draw);
    ui.Frame(draw);
    EXPECT_TRUE(ui.HasText("Goes to:  " + Trash().string()));
    EXPECT_TRUE(ui.HasText("Cannot be moved: " + Trash().string() + " is a link"));
    std::optional<ImVec2> button;
    for (const DrawnLine& line : ui.Lines()) {
        if (line.text == "Move to Trash") {
            button = HitIn(line, 0, line.text.size()).Center();
        }
    }
    ASSERT_TRUE(button.has_value());
    ui.Click(*button, draw);
    ui.Frame(draw);
    EXPECT_TRUE(fs::exists(Item("p/report.pdf")));
    EXPECT_TRUE(ui.HasText("Move this file to the Trash?"));
    EXPECT_EQ(Names(tree_.Root() / "elsewhere"), std::vector<std::string>{});
}

constexpr int kCannotMount = 77;

// In a child with mounts of its own (a file system of its own inside the
// scanned root, one with a shared `.Trash`, one read-only, and the home's own
// file system bound there a second time): what the
// confirmation says for an item on each, and what a move there left.
struct MountedTrash {
    std::string uid;
    std::string ownDestination, ownRefusal, ownFailure, ownRecord;
    bool ownMoved = false;
    std::string sharedDestination;
    bool sharedMoved = false;
    std::string readOnlyRefusal;
    // The home's own file system mounted a second time: one device, another
    // mount, so the home's Trash cannot take it.
    std::string boundDestination;
    bool boundMoved = false;
};

std::string Lines(const MountedTrash& m)
{
    std::ostringstream out;
    out << m.uid << '\n' << m.ownDestination << '\n' << m.ownRefusal << '\n' << m.ownFailure << '\n'
        << m.ownMoved << '\n' << m.sharedDestination << '\n' << m.sharedMoved << '\n' << m.readOnlyRefusal << '\n'
        << m.boundDestination << '\n' << m.boundMoved << '\n' << m.ownRecord;
    return out.str();
}

MountedTrash FromLines(const std::string& text)
{
    std::istringstream in(text);
    MountedTrash m;
    std::string flag;
    std::getline(in, m.uid);
    std::getline(in, m.ownDestination);
    std::getline(in, m.ownRefusal);
    std::getline(in, m.ownFailure);
    std::getline(in, flag);
    m.ownMoved = flag == "1";
    std::getline(in, m.sharedDestination);
    std::getline(in, flag);
    m.sharedMoved = flag == "1";
    std::getline(in, m.readOnlyRefusal);
    std::getline(in, m.boundDestination);
    std::getline(in, flag);
    m.boundMoved = flag == "1";
    std::ostringstream rest;
    rest << in.rdbuf();
    m.ownRecord = rest.str();
    return m;
}

MountedTrash TrashOnMounts(const fs::path& scan, const GuardPlaces& guard)
{
    MountedTrash m;
    m.uid = std::to_string(::geteuid());
    std::ofstream(scan / "own/big.bin") << std::string(1000, 'x');
    fs::create_directory(scan / "shared/.Trash");
    fs::permissions(scan / "shared/.Trash", fs::perms::all | fs::perms::sticky_bit);
    std::ofstream(scan / "shared/clip.mkv") << "clip";
    std::ofstream(scan / "ro/kept.bin") << "kept";
    ::mount(nullptr, (scan / "ro").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    AppState app;
    app.session.WalkHere(scan.string());
    RequestTrash(app, (scan / "own/big.bin").string(), 1000, false, guard);
    m.ownDestination = CurrentView(app).trashPrompt.destination;
    m.ownRefusal = CurrentView(app).trashPrompt.refusal;
    m.ownMoved = TrashPromptedItem(app, guard);
    m.ownFailure = CurrentView(app).trashPrompt.failure;
    m.ownRecord = ReadText(fs::path(m.ownDestination) / "info/big.bin.trashinfo");
    RequestTrash(app, (scan / "shared/clip.mkv").string(), 4, false, guard);
    m.sharedDestination = CurrentView(app).trashPrompt.destination;
    m.sharedMoved = TrashPromptedItem(app, guard) && fs::exists(scan / "shared/.Trash" / m.uid / "files/clip.mkv");
    RequestTrash(app, (scan / "ro/kept.bin").string(), 4, false, guard);
    m.readOnlyRefusal = CurrentView(app).trashPrompt.refusal;
    RequestTrash(app, (scan / "bound/twice.bin").string(), 5, false, guard);
    m.boundDestination = CurrentView(app).trashPrompt.destination;
    m.boundMoved = TrashPromptedItem(app, guard);
    return m;
}

bool RunWithMounts(const fs::path& scan, const GuardPlaces& guard, MountedTrash& result, std::string& why)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        why = std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (!EnterPrivateMountNamespace()) {
            ::_exit(kCannotMount);
        }
        for (const char* name : {"own", "shared", "ro"}) {
            if (::mount("tmpfs", (scan / name).c_str(), "tmpfs", 0, "size=1m") != 0) {
                ::_exit(kCannotMount + 1);
            }
        }
        if (::mount((scan.parent_path() / "bound-source").c_str(), (scan / "bound").c_str(), nullptr, MS_BIND,
                    nullptr) != 0) {
            ::_exit(kCannotMount + 1);
        }
        const std::string text = Lines(TrashOnMounts(scan, guard));
        const bool sent = ::write(pipeFds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    if (child > 0) {
        ::waitpid(child, &status, 0);
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotMount) {
        why = "no mount namespace may be made here";
        return false;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "the child failed (mounting or reporting)";
        return false;
    }
    result = FromLines(text);
    return true;
}

TEST_F(TrashMoveTest, AnItemOnAnotherMountGoesToThatMountsTrash)
{
    tree_.Dir("scan/own");
    tree_.Dir("scan/shared");
    tree_.Dir("scan/ro");
    tree_.Dir("scan/bound");
    tree_.File("bound-source/twice.bin", 5);
    MountedTrash m;
    std::string why;
    if (!RunWithMounts(Root(), guard_, m, why)) {
        if (why == "no mount namespace may be made here") {
            GTEST_SKIP() << why;
        }
        FAIL() << why;
    }
    // The user's own trash folder at the top of the item's mount, made there,
    // with the path recorded from that top.
    EXPECT_EQ(m.ownDestination, Item("own/.Trash-" + m.uid));
    EXPECT_EQ(m.ownRefusal, "");
    EXPECT_TRUE(m.ownMoved) << m.ownFailure;
    EXPECT_NE(m.ownRecord.find("\nPath=big.bin\n"), std::string::npos) << m.ownRecord;
    // The administrator's shared one, with a folder per user, where there is one.
    EXPECT_EQ(m.sharedDestination, Item("shared/.Trash/" + m.uid));
    EXPECT_TRUE(m.sharedMoved);
    // A read-only file system is refused before the user is asked.
    EXPECT_EQ(m.readOnlyRefusal, "Its file system is read-only.");
    EXPECT_EQ(m.boundDestination, Item("bound/.Trash-" + m.uid));
    EXPECT_TRUE(m.boundMoved);
    EXPECT_TRUE(fs::exists(tree_.Root() / ("bound-source/.Trash-" + m.uid) / "files/twice.bin"));
    // Nothing went to the home's Trash.
    EXPECT_FALSE(fs::exists(Trash()));
}

} // namespace
