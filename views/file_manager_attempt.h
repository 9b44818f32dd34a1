#pragma once
// Showing a folder or file in the file manager from a view, and telling the
// user when that failed: the launch ends a moment later, off the interface
// thread, so the view keeps the attempt and looks at it in each frame.

#include <string>

#include "platform/shell.h"

struct FileManagerAttempt {
    FileManagerLaunch launch;
    std::string path;
    // The failure was shown (and may have been closed): not shown again.
    bool failureShown = false;
};

// Starts showing `folder` or `file`, in place of any earlier attempt.
void ShowFolderInFileManager(FileManagerAttempt& attempt, const std::string& folder);
void ShowFileInFileManager(FileManagerAttempt& attempt, const std::string& file);

// The failure's text: which item, then why.
std::string FileManagerFailureText(const std::string& path, const std::string& reason);

// Once the attempt has failed, a small window with the reason by the
// pointer (near the button or row that asked), until "OK", Escape or a click
// elsewhere. Called once per frame at the tab's top level.
void DrawFileManagerFailure(FileManagerAttempt& attempt);
