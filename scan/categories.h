#pragma once
// Which of the five categories a file falls into, decided by its extension.

#include <string>
#include <string_view>

#include "scan/model.h"

// Lower-cases A to Z only; every other byte, UTF-8 included, is left as is,
// whatever the locale.
std::string LowerAscii(std::string_view text);

// `extension` carries its leading dot and is already lowered by LowerAscii;
// the comparison is exact, byte for byte. Pure; callable from any thread.
FileCategory ClassifyExtension(std::string_view extension);
