#pragma once
// The narrow form of UTF-16 names: UTF-8, with an unpaired surrogate written
// as its own three-byte sequence (WTF-8). Every UTF-16 string converts and
// converts back exactly, so a narrow path always leads back to the very file
// it was made from. Pure code, the same on every system.

#include <cstddef>
#include <string>
#include <string_view>

std::string Utf16ToWtf8(std::u16string_view wide);
void AppendUtf16AsWtf8(std::string& out, std::u16string_view wide);

// Bytes that are not well-formed WTF-8 are carried over one unit each (as if
// Latin-1), so the conversion never fails.
std::u16string Wtf8ToUtf16(std::string_view narrow);
void AppendWtf8AsUtf16(std::u16string& out, std::string_view narrow);

// One step of reading WTF-8: the character at a position and the bytes it
// takes. A byte that begins no well-formed sequence (a stray continuation
// byte, a sequence cut short, an overlong form, a value past U+10FFFF)
// decodes as invalid and takes that one byte, so the next character is
// still found. An unpaired surrogate, which WTF-8 allows, decodes as such.
struct Wtf8Step {
    char32_t codePoint = 0;
    std::size_t length = 1;
    bool valid = false;
};
Wtf8Step DecodeWtf8At(std::string_view text, std::size_t at);
