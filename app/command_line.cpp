/*
 * Turns the argument strings into one decision, then answers the decisions that need no window.
 * ParseWindowArguments reads left to right and returns at the first argument that settles the
 * outcome. AnswerWithoutWindow maps that result to text and an exit code, writing only through the
 * callbacks it is handed, so the parsing and the replies touch no console themselves.
 */
#include "app/command_line.h"

#include "app/version.h"

#include <utility>

namespace {

bool LooksLikeOption(const std::string& argument)
{
    // A lone "-" names a folder called "-", as it would for most tools that
    // take paths.
    return argument.size() > 1 && argument[0] == '-';
}

WindowArguments Refusal(std::string problem)
{
    return WindowArguments{WindowCommand::Refuse, {}, std::move(problem)};
}

} // namespace

WindowArguments ParseWindowArguments(const std::vector<std::string>& arguments)
{
    WindowArguments parsed;
    bool optionsEnded = false;
    for (const std::string& argument : arguments) {
        // Only the first "--" is dropped: after it the option tests are off, so "-- --" gives a
        // folder named "--".
        if (!optionsEnded && argument == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (argument == "--help" || argument == "-h")) {
            return WindowArguments{WindowCommand::PrintHelp, {}, {}};
        } else if (!optionsEnded && argument == "--version") {
            return WindowArguments{WindowCommand::PrintVersion, {}, {}};
        } else if (!optionsEnded && LooksLikeOption(argument)) {
            // An earlier mistake beats a later --help: "-x --help" is refused at "-x".
            return Refusal("unknown option " + argument);
        } else if (parsed.folder) {
            return Refusal("more than one FOLDER given");
        } else {
            // The optional records that a folder was given, so even an empty argument makes the
            // next one a second FOLDER.
            parsed.folder = argument;
        }
    }
    return parsed;
}

const char* WindowUsageLine()
{
    return "usage: quillox [FOLDER]";
}

std::string WindowHelpText()
{
    return std::string(WindowUsageLine()) +
           "\n"
           "Shows where the bytes of a drive or folder are, and cleans temporary folders.\n"
           "Without FOLDER the window opens on the system drive; with one, it scans it at once.\n"
           "  -h, --help   print this text and end\n"
           "  --version    print the version and end\n"
           "  --           the next argument is the FOLDER, even if it begins with \"-\"\n";
}

std::string VersionLine(const char* program)
{
    return std::string(program) + " " + kQuilloxVersion + "\n";
}

std::optional<int> AnswerWithoutWindow(const WindowArguments& parsed, const TextWriter& toOutput,
                                       const TextWriter& toError)
{
    switch (parsed.command) {
    case WindowCommand::OpenWindow:
        return std::nullopt;
    case WindowCommand::PrintHelp:
        return toOutput(WindowHelpText()) ? 0 : 1;
    case WindowCommand::PrintVersion:
        return toOutput(VersionLine("quillox")) ? 0 : 1;
    case WindowCommand::Refuse:
        // The writer's result is not used: a refusal ends with 2 whether or not its text got out.
        toError("quillox: " + parsed.problem + "\n" + WindowUsageLine() + "\n");
        return 2;
    }
    // Reached only if the command holds none of the listed values, since each case returns.
    return 2;
}
