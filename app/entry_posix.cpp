#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/window.h"

namespace {

// The text and a flush, so a full disk or a closed pipe is seen here and
// ends the program with a failure rather than a silent success.
bool WriteAll(std::FILE* stream, const std::string& text)
{
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fflush(stream) == 0 && written;
}

} // namespace

void ShowStartupFailure(const std::string& message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
}

int main(int argc, char** argv)
{
    const WindowArguments parsed =
        ParseWindowArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    const auto answered = AnswerWithoutWindow(
        parsed, [](const std::string& text) { return WriteAll(stdout, text); },
        [](const std::string& text) { return WriteAll(stderr, text); });
    if (answered) {
        return *answered;
    }
    return RunQuillox(parsed.folder ? std::vector<std::string>{*parsed.folder} : std::vector<std::string>{});
}
