/*
 * Runs a child process, gathers its standard output and error whole and waits for its exit code.
 * RunProgram sees to a state folder, then hands over to RunWithOptions, which is written twice:
 * with CreateProcessW for Windows and posix_spawn elsewhere. Both take the same course: make two
 * pipes, start the child, close the write ends held here, drain both pipes together, and only then
 * wait. When the pipes cannot be made or the child cannot be started, the result comes back with
 * exitCode still at -1.
 */
#include "tests/support/run_program.h"

#include <algorithm>

#include "tests/support/temp_tree.h"

namespace {

#ifdef _WIN32
constexpr const char* kStateVariable = "LOCALAPPDATA";
#else
constexpr const char* kStateVariable = "XDG_STATE_HOME";
#endif

// Looks at names alone, so a variable set to an empty value still counts as set.
bool SetsVariable(const ProgramOptions& options, const std::string& name)
{
    return std::any_of(options.environment.begin(), options.environment.end(),
                       [&](const auto& variable) { return variable.first == name; });
}

ProgramResult RunWithOptions(const std::vector<std::string>& arguments, const ProgramOptions& options);

} // namespace

ProgramResult RunProgram(const std::vector<std::string>& arguments, const ProgramOptions& options)
{
    if (SetsVariable(options, kStateVariable)) {
        return RunWithOptions(arguments, options);
    }
    // Has to outlive the child: RunWithOptions waits for it before returning, and the folder goes
    // with this object. TempTree throws when it cannot make a folder, and then nothing is run.
    const TempTree state;
    ProgramOptions withState = options;
    withState.environment.emplace_back(kStateVariable, state.RootString());
    return RunWithOptions(arguments, withState);
}

ProgramResult RunProgram(const std::vector<std::string>& arguments, const std::string& outputFile)
{
    ProgramOptions options;
    options.outputFile = outputFile;
    return RunProgram(arguments, options);
}

#ifdef _WIN32

#include <cwchar>
#include <thread>
#include <utility>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/wtf8.h"

namespace {

// One argument quoted so that the child's command-line parser gives it back
// unchanged: backslashes count only before a quote.
void AppendQuoted(std::u16string& commandLine, const std::u16string& argument)
{
    // Without blanks or quotes the parser takes backslashes literally, so the text can go as it
    // is. An empty argument still needs its pair of quotes, or it would vanish from the child's
    // argv.
    if (!argument.empty() && argument.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
        commandLine += argument;
        return;
    }
    commandLine += u'"';
    std::size_t backslashes = 0;
    for (const char16_t c : argument) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // A run of n backslashes before a quote is written as 2n + 1: the pairs give back n and
        // the odd one escapes the quote. With n = 1, a\"b becomes "a\\\"b".
        if (c == u'"') {
            commandLine.append(backslashes * 2 + 1, u'\\');
        } else {
            commandLine.append(backslashes, u'\\');
        }
        backslashes = 0;
        commandLine += c;
    }
    commandLine.append(backslashes * 2, u'\\');
    commandLine += u'"';
}

// Read as text, the way the child wrote it: its C library turned each line
// end into CR LF on the way out, and this turns it back.
void ReadAll(HANDLE pipe, std::string& sink)
{
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        sink.append(buffer, got);
    }
    // Done after the last read, because a CR LF pair may be split between two reads. Only a CR
    // directly before an LF goes: CR CR LF becomes CR LF, and a lone CR stays.
    std::string text;
    text.reserve(sink.size());
    for (std::size_t i = 0; i < sink.size(); ++i) {
        if (!(sink[i] == '\r' && i + 1 < sink.size() && sink[i + 1] == '\n')) {
            text.push_back(sink[i]);
        }
    }
    sink = std::move(text);
}

// The test's environment with `options`' variables put in place of its own
// (names compared as Windows compares them, without case), as a block for
// CreateProcessW.
std::u16string EnvironmentBlock(const ProgramOptions& options)
{
    const auto upper = [](std::u16string text) {
        for (char16_t& c : text) {
            if (c >= u'a' && c <= u'z') {
                c = static_cast<char16_t>(c - u'a' + u'A');
            }
        }
        return text;
    };
    std::vector<std::u16string> replaced;
    for (const auto& [name, value] : options.environment) {
        replaced.push_back(upper(Wtf8ToUtf16(name)));
    }
    std::u16string block;
    wchar_t* current = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += std::wcslen(entry) + 1) {
        const std::u16string text(reinterpret_cast<const char16_t*>(entry));
        // Entries such as "=C:=C:\\" start with '=': their name is what
        // follows up to the next one.
        const std::size_t equals = text.find(u'=', 1);
        const std::u16string name = upper(text.substr(0, equals));
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end()) {
            block += text;
            block += u'\0';
        }
    }
    if (current != nullptr) {
        ::FreeEnvironmentStringsW(current);
    }
    for (const auto& [name, value] : options.environment) {
        block += Wtf8ToUtf16(name + "=" + value);
        block += u'\0';
    }
    // Each entry carries its own terminator; this extra one is the empty string that ends the
    // list.
    block += u'\0';
    return block;
}

ProgramResult RunWithOptions(const std::vector<std::string>& arguments, const ProgramOptions& options)
{
    const std::string& outputFile = options.outputFile;
    ProgramResult result;
    if (arguments.empty()) {
        return result;
    }
    std::u16string commandLine;
    for (const std::string& argument : arguments) {
        if (!commandLine.empty()) {
            commandLine += u' ';
        }
        AppendQuoted(commandLine, Wtf8ToUtf16(argument));
    }
    // Passed apart from the command line, so that CreateProcessW takes it as the file to start,
    // without searching the path or guessing where a name with blanks ends.
    const std::u16string program = Wtf8ToUtf16(arguments[0]);

    // The child inherits the write ends only.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // CreatePipe applies the inheritable attributes to both ends, which is why the read ends are
    // switched back once both pipes exist.
    HANDLE outRead = nullptr;
    HANDLE outWrite = nullptr;
    HANDLE errRead = nullptr;
    HANDLE errWrite = nullptr;
    if (!::CreatePipe(&outRead, &outWrite, &inheritable, 0)) {
        return result;
    }
    if (!::CreatePipe(&errRead, &errWrite, &inheritable, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return result;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    if (!outputFile.empty()) {
        // The file takes the place of the output pipe's write end, so that
        // pipe is read to its end at once.
        const std::u16string wideOutput = Wtf8ToUtf16(outputFile);
        const std::wstring outputPath(wideOutput.begin(), wideOutput.end());
        // OPEN_EXISTING neither creates nor cuts: a missing file is a failure, and a longer one
        // keeps whatever lies past the child's output.
        const HANDLE file = ::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ::CloseHandle(outWrite);
        outWrite = file;
        if (file == INVALID_HANDLE_VALUE) {
            ::CloseHandle(outRead);
            ::CloseHandle(errRead);
            ::CloseHandle(errWrite);
            return result;
        }
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    std::wstring mutableCommandLine(commandLine.begin(), commandLine.end());
    const std::wstring programPath(program.begin(), program.end());
    std::u16string environment = EnvironmentBlock(options);
    const std::u16string wideFolder = Wtf8ToUtf16(options.workingFolder);
    const std::wstring workingFolder(wideFolder.begin(), wideFolder.end());
    const BOOL started = ::CreateProcessW(programPath.c_str(), mutableCommandLine.data(), nullptr, nullptr, TRUE,
                                          CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                          workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    // The write ends held here had to be closed first: ReadFile reports the end of a pipe only
    // when no write handle is left, so a copy in this process would keep both readers waiting for
    // good.
    if (started) {
        // Both pipes at once, so a child that fills one while the other is
        // waited on cannot stall.
        std::thread errReader([&] { ReadAll(errRead, result.err); });
        ReadAll(outRead, result.out);
        errReader.join();
        DWORD exitCode = 0;
        // A child can close its outputs before it ends, so the end of both pipes does not prove it
        // has exited. Asked too early, GetExitCodeProcess would give STILL_ACTIVE.
        if (::WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
            ::GetExitCodeProcess(process.hProcess, &exitCode)) {
            // A crash code comes out negative: 0xC0000005 is stored as -1073741819.
            result.exitCode = static_cast<int>(exitCode);
        }
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(outRead);
    ::CloseHandle(errRead);
    return result;
}

} // namespace

#else

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The test's environment with `options`' variables put in place of its own.
std::vector<std::string> Environment(const ProgramOptions& options)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Whole names are compared, so setting HOME drops "HOME=/home/u" but keeps "HOMEPAGE=x".
        // Dropping the old entry matters because a lookup that stops at the first match would
        // otherwise find it before the one appended below.
        const std::string name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(options.environment.begin(), options.environment.end(),
                                          [&](const auto& variable) { return variable.first == name; });
        if (!replaced) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : options.environment) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

ProgramResult RunWithOptions(const std::vector<std::string>& arguments, const ProgramOptions& options)
{
    const std::string& outputFile = options.outputFile;
    ProgramResult result;
    int outPipe[2];
    int errPipe[2];
    if (::pipe(outPipe) != 0) {
        return result;
    }
    if (::pipe(errPipe) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputFile.empty()) {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    } else {
        // The file takes the place of the output pipe, which is then read to
        // its end once the child has gone.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!options.workingFolder.empty()) {
        // File actions run in the order they were added, and the program is started after them. A
        // relative outputFile is therefore resolved in the test's folder, but a relative program
        // path in workingFolder.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingFolder.c_str());
    }
    std::vector<std::string> environment = Environment(options);
    // Holds pointers into the strings of `environment`, which must stay unchanged until
    // posix_spawn has returned.
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned == 0) {
        // Both pipes are watched together, since a child blocked on a full one would never finish
        // the other. With the write ends here closed, each pipe ends once the child's side is
        // gone.
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0 && ::poll(fds, 2, -1) > 0) {
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || fds[i].revents == 0) {
                    continue;
                }
                char buffer[65536];
                // One read for each report from poll, so it does not block on an empty pipe; what
                // does not fit in the buffer is reported again next time round.
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got <= 0) {
                    // poll skips negative descriptors, so a finished pipe no longer wakes the
                    // loop. The descriptor itself is still open and is closed through outPipe or
                    // errPipe at the end.
                    fds[i].fd = -1;
                    --open;
                } else {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                }
            }
        }
        int status = 0;
        // Waiting comes after the pipes are drained, as a child stuck on a full pipe would never
        // exit. One ended by a signal fails WIFEXITED and leaves exitCode at -1.
        if (::waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        }
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
}

} // namespace

#endif
