#pragma once
// Showing scanned folders and files in the desktop's file manager. Both calls
// return at once, start the file manager detached and ignore every failure:
// a missing file manager or a vanished file is not worth a message.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Opens a file manager window on `folder` (a narrow path as the model keeps it).
void OpenFolderInExplorer(const std::string& folder);

// Opens a file manager window with `file` selected.
void RevealFileInExplorer(const std::string& file);

// Tests route both calls to a recording double instead of a file manager.
enum class FileManagerRequest { OpenFolder, RevealFile };
using FileManagerHandler = std::function<void(FileManagerRequest request, const std::string& path)>;

namespace shell_detail {
inline FileManagerHandler& TestHandler()
{
    static FileManagerHandler handler;
    return handler;
}
} // namespace shell_detail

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

// Runs the commands one after another on a detached thread, each with its
// output discarded, until one exits with status 0. Returns at once; every
// child is waited for, so none is left behind as a zombie.
void RunDetachedCommands(std::vector<CommandLine> commands);
