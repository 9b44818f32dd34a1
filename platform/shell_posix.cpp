#include "platform/shell.h"

#include <cerrno>
#include <exception>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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

// Starts one command and waits for it; true if it ran and exited with 0.
bool RunAndWait(const CommandLine& command)
{
    if (command.empty()) {
        return false;
    }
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
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void Launch(FileManagerRequest request, const std::string& path)
{
    if (const FileManagerHandler& handler = shell_detail::TestHandler()) {
        handler(request, path);
        return;
    }
    if (request == FileManagerRequest::OpenFolder) {
        RunDetachedCommands({OpenFolderCommand(path)});
    } else {
        RunDetachedCommands(RevealFileCommands(path));
    }
}

} // namespace

std::string FileUri(std::string_view absolutePath)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    uri.reserve(uri.size() + absolutePath.size() * 3);
    for (const char c : absolutePath) {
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
    if (FitsGVariantLiteral(uri)) {
        commands.push_back({"gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1", "--object-path",
                            "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
                            "['" + uri + "']", ""});
    }
    commands.push_back(OpenFolderCommand(ParentFolder(file)));
    return commands;
}

void RunDetachedCommands(std::vector<CommandLine> commands)
{
    try {
        std::thread([commands = std::move(commands)] {
            for (const CommandLine& command : commands) {
                if (RunAndWait(command)) {
                    return;
                }
            }
        }).detach();
    } catch (const std::exception&) {
        // No thread to spare: the file manager simply does not open.
    }
}

void OpenFolderInExplorer(const std::string& folder)
{
    Launch(FileManagerRequest::OpenFolder, folder);
}

void RevealFileInExplorer(const std::string& file)
{
    Launch(FileManagerRequest::RevealFile, file);
}
