#pragma once
// Showing scanned folders and files in the desktop's file manager. Both calls
// return at once: the launch goes on beside the window (a helper may take
// its time, or not return until the file manager closes), and the asker
// looks later at what became of it, so a file manager that cannot be opened
// is told to the user instead of doing nothing.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What became of one request. Copies share the outcome; the launching
// thread fills it in once, whoever still holds a copy then sees it.
class FileManagerLaunch {
public:
    // Nothing asked: Asked() is false and there is never an outcome.
    FileManagerLaunch() = default;

    // A launch under way, for the launchers to finish.
    static FileManagerLaunch Begin()
    {
        FileManagerLaunch launch;
        launch.shared_ = std::make_shared<Shared>();
        return launch;
    }

    // A launch that ended before it was handed out.
    static FileManagerLaunch Finished(std::string reason)
    {
        FileManagerLaunch launch = Begin();
        launch.Finish(std::move(reason));
        return launch;
    }

    bool Asked() const { return shared_ != nullptr; }

    // Nothing while the launch is still trying; then "" when the file
    // manager opened, otherwise why it did not.
    std::optional<std::string> Outcome() const
    {
        if (!shared_) {
            return std::nullopt;
        }
        std::lock_guard lock(shared_->mutex);
        return shared_->outcome;
    }

    // The first call decides; later ones change nothing.
    void Finish(std::string reason) const
    {
        if (!shared_) {
            return;
        }
        std::lock_guard lock(shared_->mutex);
        if (!shared_->outcome) {
            shared_->outcome = std::move(reason);
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<std::string> outcome;
    };
    std::shared_ptr<Shared> shared_;
};

// Opens a file manager window on `folder` (a narrow path as the model keeps it).
FileManagerLaunch OpenFolderInExplorer(const std::string& folder);

// Opens a file manager window with `file` selected.
FileManagerLaunch RevealFileInExplorer(const std::string& file);

// Tests route both calls to a double instead of a file manager: it returns
// the launch's outcome ("" for one that opened, or the reason it did not).
enum class FileManagerRequest { OpenFolder, RevealFile };
using FileManagerHandler = std::function<std::string(FileManagerRequest request, const std::string& path)>;

namespace shell_detail {
inline FileManagerHandler& TestHandler()
{
    static FileManagerHandler handler;
    return handler;
}
} // namespace shell_detail

// Told, on the launching thread, whenever a launch's outcome arrives after
// the call returned, so a window that sleeps until something happens wakes
// to show it. Must be safe to call from any thread; empty: nobody is told.
using FileManagerOutcomeListener = std::function<void()>;

namespace shell_detail {
struct OutcomeListener {
    std::mutex mutex;
    FileManagerOutcomeListener listener;
};
inline OutcomeListener& TheOutcomeListener()
{
    // Never destroyed: a launch may end while the process is ending.
    static OutcomeListener* listener = new OutcomeListener;
    return *listener;
}
} // namespace shell_detail

inline void SetFileManagerOutcomeListener(FileManagerOutcomeListener listener)
{
    shell_detail::OutcomeListener& shared = shell_detail::TheOutcomeListener();
    std::lock_guard lock(shared.mutex);
    shared.listener = std::move(listener);
}

inline void TellFileManagerOutcome()
{
    shell_detail::OutcomeListener& shared = shell_detail::TheOutcomeListener();
    std::lock_guard lock(shared.mutex);
    if (shared.listener) {
        shared.listener();
    }
}

// An empty handler gives the calls back to the real file manager.
inline void SetFileManagerHandlerForTesting(FileManagerHandler handler)
{
    shell_detail::TestHandler() = std::move(handler);
}

// ---- The freedesktop launcher of the POSIX build ----
// Helpers are started with an argument vector, never through a shell, and
// names travel as percent-encoded file:// URIs, so no byte of a file name
// can become an option, a quote or a command.

using CommandLine = std::vector<std::string>;

// "file://" and the absolute path with every byte outside A-Z a-z 0-9 - . _ ~ /
// percent-encoded. The result holds no quote, backslash, blank or control
// byte, whatever the path holds.
std::string FileUri(std::string_view absolutePath);

// The folder holding `path`: everything before its last slash ("/" for a
// file at the top).
std::string ParentFolder(std::string_view path);

// xdg-open on the folder's URI.
CommandLine OpenFolderCommand(const std::string& folder);

// The commands tried in turn to reveal a file: the file manager's D-Bus
// ShowItems call, then opening the file's folder.
std::vector<CommandLine> RevealFileCommands(const std::string& file);

// The file `program` names on `searchPath` (a PATH value: folders split by
// ':', an empty one meaning the current folder) as execvp would find it: the
// first regular file there this process may execute. A name holding '/' is
// taken as it is. Empty when there is none.
std::string FindProgram(const std::string& program, std::string_view searchPath);

// Opens `uri` with the desktop's default application for it, through GLib:
// what desktops without xdg-open offer. "" when it was launched, otherwise
// GLib's reason.
std::string LaunchDefaultApplication(const std::string& uri);

// One way to show something: commands tried in turn and, when none of them
// could be run or succeed, the default application for `fallbackUri`.
struct LaunchPlan {
    std::vector<CommandLine> commands;
    std::string fallbackUri;
};

// Where the plan looks for its programs and what stands for GLib's launch.
struct LaunchTools {
    std::string searchPath;
    std::function<std::string(const std::string& uri)> launchDefault;
};

// Runs the plan here, on the calling thread, each command's output
// discarded and each child waited for: "" at the first command that exits
// with status 0 or a fallback that launches; otherwise every reason met, in
// order, joined with "; ". A command whose program is not on the search path
// is passed over.
std::string RunLaunchPlan(const LaunchPlan& plan, const LaunchTools& tools);

// The plans behind OpenFolderInExplorer and RevealFileInExplorer.
LaunchPlan OpenFolderPlan(const std::string& folder);
LaunchPlan RevealFilePlan(const std::string& file);
