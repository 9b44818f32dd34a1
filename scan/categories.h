#pragma once
// Which of the five categories a file falls into, decided by its extension.

#include <string>
#include <string_view>

#include "platform/desktop.h"
#include "scan/model.h"

// Lower-cases A to Z only; every other byte, UTF-8 included, is left as is,
// whatever the locale.
std::string LowerAscii(std::string_view text);

// `extension` carries its leading dot and is already lowered by LowerAscii;
// the comparison is exact, byte for byte. Each desktop has its own table:
// Windows the shared formats alone, Linux those and its own (libraries,
// packages, free media formats, OpenDocument, e-books). Pure; callable from
// any thread.
FileCategory ClassifyExtension(std::string_view extension, Desktop desktop);
// The same with this system's table.
FileCategory ClassifyExtension(std::string_view extension);
