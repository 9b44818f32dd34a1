#pragma once
// What the window program is asked to do by its arguments, decided on plain
// strings so every case is tested without a window or a console.

#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class WindowCommand {
    OpenWindow,   // open the window, on `folder` if one is given
    PrintHelp,    // print WindowHelpText() and end with 0
    PrintVersion, // print VersionLine("quillox") and end with 0
    Refuse,       // print `problem` and WindowUsageLine() and end with 2
};

struct WindowArguments {
    WindowCommand command = WindowCommand::OpenWindow;
    std::optional<std::string> folder; // none: the default drive
    std::string problem; // with Refuse: which argument was not understood
};

// The arguments after the program's name. A folder whose name begins with
// "-" is given after "--"; the first --help or --version wins over anything
// after it, as they are answered before anything else is looked at.
WindowArguments ParseWindowArguments(const std::vector<std::string>& arguments);

// "usage: quillox [FOLDER]", the line every refusal ends with.
const char* WindowUsageLine();

// The text of --help, ending with a newline.
std::string WindowHelpText();

// "<program> <version>" with a newline, as both programs print it.
std::string VersionLine(const char* program);

// Writes a whole text where the user will read it; false when it could not.
using TextWriter = std::function<bool(const std::string& text)>;

// Answers what needs no window: --help and --version on `toOutput` (exit
// code 0, or 1 when the text could not be written), a refusal on `toError`
// (2). Nothing when the window is to open.
std::optional<int> AnswerWithoutWindow(const WindowArguments& parsed, const TextWriter& toOutput,
                                       const TextWriter& toError);
