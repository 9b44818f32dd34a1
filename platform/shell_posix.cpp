/*
 * Opens the desktop's file manager through helper programs, with GLib as the last resort. Both
 * public calls pass through Launch, which either asks the test handler on the spot or builds a
 * plan and hands it to a detached thread. That thread tries the plan's commands in order, waits
 * for each, and stops at the first success. The outcome goes into the FileManagerLaunch shared
 * with the caller, and then the listener is told. Throughout, an empty string means success and
 * any other text is the reason for a failure.
 */
#include "platform/shell.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The child gets the whole environment, where
// helpers find the display and the session bus.
extern char** environ;

namespace {

// Compares plain ASCII ranges, so the locale has no say and the bytes of a non-ASCII character get
// encoded. The slash stays so that the path keeps its structure.
bool IsUriSafe(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/';
}

// A GVariant string literal in single quotes is safe only if the text holds
// no quote and no backslash. FileUri guarantees that; this keeps the promise
// checked where the literal is built.
bool FitsGVariantLiteral(std::string_view text)
{
    return text.find_first_of("'\"\\") == std::string_view::npos;
}

std::string ProgramName(const std::string& program)
{
    const std::size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

// Starts one command (its program already found) and waits for it: "" when
// it exited with status 0, otherwise what happened.
std::string RunAndWait(const std::string& program, const CommandLine& command)
{
    // The pointers lead into `command`, which must stay unchanged until the spawn has returned.
    // The list has to end with a null pointer. `command` must not be empty, as its first entry is
    // read below.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // No terminal input or chatter for a desktop helper, and its own process
    // group, so a Ctrl-C meant for us does not close the user's file manager.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered after the child; it takes effect only through the flag
    // set above.
    posix_spawnattr_setpgroup(&attributes, 0);

    const std::string name = ProgramName(command[0]);
    pid_t child = 0;
    // `program` is the path already found, so no second search takes place, while the child still
    // sees the name from the command as its argv[0]. The error is the return value, not errno.
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return name + " could not be started: " + std::strerror(spawned);
    }
    int status = 0;
    pid_t waited = 0;
    // Blocks until the helper ends, which is why plans run on their own thread. A signal arriving
    // here may interrupt the wait, which is then simply repeated; giving up would leave the child
    // unreaped.
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != child) {
        return name + " could not be waited for";
    }
    // Without extra options waitpid reports only children that have ended, so one that did not
    // exit was ended by a signal.
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "" : name + " ended with status " + std::to_string(WEXITSTATUS(status));
    }
    return name + " was stopped by signal " + std::to_string(WTERMSIG(status));
}

bool IsExecutableFile(const std::string& path)
{
    struct stat status {};
    // A folder usually carries the execute bit too, so access alone would accept it. stat follows
    // links, so a link to a program counts.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The process's own search path, as the shell would use it.
std::string CurrentSearchPath()
{
    const char* path = std::getenv("PATH");
    // The default is for an unset PATH only. One that is set but empty is passed on and means the
    // current folder to FindProgram.
    return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

void Append(std::string& reasons, const std::string& reason)
{
    if (!reasons.empty()) {
        reasons += "; ";
    }
    reasons += reason;
}

// Runs `plan` on a thread of its own and finishes `launch` with the outcome.
FileManagerLaunch LaunchDetached(LaunchPlan plan)
{
    FileManagerLaunch launch = FileManagerLaunch::Begin();
    try {
        std::thread([launch, plan = std::move(plan)] {
            // The outcome must be stored before the listener is told, or a window woken by it
            // would look and find nothing yet. The thread's copy of `launch` shares its state with
            // the one returned, so the caller may drop its own at any time.
            launch.Finish(RunLaunchPlan(plan, LaunchTools{CurrentSearchPath(), LaunchDefaultApplication}));
            TellFileManagerOutcome();
        }).detach();
    } catch (const std::exception&) {
        // The outcome is then already there when the caller gets the launch, so no listener is
        // told.
        launch.Finish("no thread could be started to open it");
    }
    return launch;
}

FileManagerLaunch Launch(FileManagerRequest request, const std::string& path)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        // The handler runs on the caller's thread and the launch comes back finished.
        return FileManagerLaunch::Finished(handler(request, path));
    }
    return LaunchDetached(request == FileManagerRequest::OpenFolder ? OpenFolderPlan(path) : RevealFilePlan(path));
}

} // namespace

std::string FileUri(std::string_view absolutePath)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolutePath.size() * 3);
    for (const char c : absolutePath) {
        // Where plain char is signed, a byte such as 0xC3 would be negative and index outside
        // kHex. As unsigned it gives "%C3", and a blank gives "%20".
        const auto byte = static_cast<unsigned char>(c);
        if (IsUriSafe(byte)) {
            uri.push_back(c);
        } else {
            uri.push_back('%');
            uri.push_back(kHex[byte >> 4]);
            uri.push_back(kHex[byte & 0x0F]);
        }
    }
    return uri;
}

// "/a/b.txt" gives "/a" and "/etc" gives "/", where cutting at the slash would leave nothing. A
// bare name gives ".".
std::string ParentFolder(std::string_view path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    if (slash == 0) {
        return "/";
    }
    return std::string(path.substr(0, slash));
}

CommandLine OpenFolderCommand(const std::string& folder)
{
    return {"xdg-open", FileUri(folder)};
}

std::vector<CommandLine> RevealFileCommands(const std::string& file)
{
    std::vector<CommandLine> commands;
    const std::string uri = FileUri(file);
    // gdbus reads its arguments as GVariant text, so the brackets and quotes are part of the
    // value: an array holding one string. The empty last argument is the startup id ShowItems
    // expects.
    if (FitsGVariantLiteral(uri)) {
        commands.push_back({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['" + uri + "']", ""});
    }
    // Runs only if the D-Bus call failed. It shows the right folder, but without the file
    // selected.
    commands.push_back(OpenFolderCommand(ParentFolder(file)));
    return commands;
}

std::string FindProgram(const std::string& program, std::string_view searchPath)
{
    if (program.empty()) {
        return {};
    }
    if (program.find('/') != std::string::npos) {
        return IsExecutableFile(program) ? program : std::string();
    }
    std::size_t start = 0;
    // The <= gives an empty last entry its turn: in "/usr/bin:" the second round starts at 9, the
    // size, and looks in the current folder. An empty search path gets one such round as well.
    while (start <= searchPath.size()) {
        const std::size_t end = std::min(searchPath.find(':', start), searchPath.size());
        const std::string_view folder = searchPath.substr(start, end - start);
        const std::string candidate = folder.empty() ? program : std::string(folder) + "/" + program;
        if (IsExecutableFile(candidate)) {
            return folder.empty() ? "./" + program : candidate;
        }
        start = end + 1;
    }
    return {};
}

std::string LaunchDefaultApplication(const std::string& uri)
{
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return {};
    }
    // The message belongs to the GError, so it is copied before g_clear_error frees it.
    std::string reason = error != nullptr && error->message != nullptr ? error->message : "no application opens it";
    g_clear_error(&error);
    return reason;
}

std::string RunLaunchPlan(const LaunchPlan& plan, const LaunchTools& tools)
{
    std::string reasons;
    for (const CommandLine& command : plan.commands) {
        if (command.empty()) {
            continue;
        }
        const std::string program = FindProgram(command[0], tools.searchPath);
        if (program.empty()) {
            Append(reasons, ProgramName(command[0]) + " not found");
            continue;
        }
        const std::string failure = RunAndWait(program, command);
        // One success discards the reasons collected from earlier attempts.
        if (failure.empty()) {
            return {};
        }
        Append(reasons, failure);
    }
    if (!plan.fallbackUri.empty() && tools.launchDefault) {
        const std::string failure = tools.launchDefault(plan.fallbackUri);
        if (failure.empty()) {
            return {};
        }
        Append(reasons, failure);
    }
    // An empty result would read as success, so a plan that had nothing to try still needs a
    // reason.
    return reasons.empty() ? "nothing could open it" : reasons;
}

LaunchPlan OpenFolderPlan(const std::string& folder)
{
    return LaunchPlan{{OpenFolderCommand(folder)}, FileUri(folder)};
}

LaunchPlan RevealFilePlan(const std::string& file)
{
    // The fallback names the folder, not the file: the default application for the file's own URI
    // would open its contents instead of showing where it lies.
    return LaunchPlan{RevealFileCommands(file), FileUri(ParentFolder(file))};
}

FileManagerLaunch OpenFolderInExplorer(const std::string& folder)
{
    return Launch(FileManagerRequest::OpenFolder, folder);
}

FileManagerLaunch RevealFileInExplorer(const std::string& file)
{
    return Launch(FileManagerRequest::RevealFile, file);
}
