#pragma once
// The command-line program's view of where its text goes: whether the error
// stream is a terminal that takes the progress line's escape sequences, and
// its arguments in our narrow form.

#include <string>
#include <vector>

// Prepares the standard streams for our UTF-8 text and says whether the
// error stream is a terminal that redraws a line in place. Where it is a
// pipe, a file or a terminal that cannot take escape sequences, the answer
// is false and the program writes plain lines only.
bool PrepareConsole();

// The program's arguments as WTF-8, whatever the system's code page: on
// Windows they are taken again from the UTF-16 command line, since `argv`
// comes through the code page and loses any name it cannot hold.
std::vector<std::string> ProgramArguments(int argc, char** argv);
