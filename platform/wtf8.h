#pragma once
// The narrow form of UTF-16 names: UTF-8, with an unpaired surrogate written
// as its own three-byte sequence (WTF-8). Every UTF-16 string converts and
// converts back exactly, so a narrow path always leads back to the very file
// it was made from. Pure code, the same on every system.

#include <string>
#include <string_view>

std::string Utf16ToWtf8(std::u16string_view wide);
void AppendUtf16AsWtf8(std::string& out, std::u16string_view wide);

// Bytes that are not well-formed WTF-8 are carried over one unit each (as if
// Latin-1), so the conversion never fails.
std::u16string Wtf8ToUtf16(std::string_view narrow);
void AppendWtf8AsUtf16(std::u16string& out, std::string_view narrow);
