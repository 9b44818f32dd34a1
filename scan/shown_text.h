#pragma once
// Names and paths as Quillox shows them, in the window and on the command
// line alike: the bytes the disk holds may be anything, and none of them may
// move the cursor, start a new line or pass for text that is not there.
// Pure code, the same on every system.

#include <cstddef>
#include <string>
#include <string_view>

// Length of the well-formed UTF-8 sequence at the start of `text`, 0 where
// it is not one (a stray continuation byte, an overlong form, a surrogate).
std::size_t Utf8SequenceLength(std::string_view text);

// Appends `byte` as \xNN, in lower-case hex.
void AppendEscapedByte(std::string& out, unsigned char byte);

// A name or path as it may safely be shown: control characters (C0, DEL and
// C1, the last both as raw bytes and as UTF-8) and bytes that are not UTF-8
// become escapes (\n, \t, \r, else \xNN), so no name can move the cursor,
// recolour or retitle a terminal, or add a line to a window's text. A
// backslash in a name is doubled so that every escape reads one way only;
// where the backslash is the separator no name can hold one, and the paths
// keep their ordinary look. Everything else, UTF-8 included, is unchanged.
std::string EscapeForDisplay(std::string_view text);

// Whether EscapeForDisplay would give `text` back unchanged; no copy made.
bool IsShownAsIs(std::string_view text);
