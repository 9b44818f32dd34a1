/*
 * Converts between UTF-16 and WTF-8, which is UTF-8 that also admits unpaired surrogates, so that
 * any UTF-16 file name can be held in narrow text and turned back. The Append functions add to
 * what the output already holds, and the two returning functions wrap them with an empty string.
 * Each direction copies the leading ASCII run unit by unit and decodes only from the first other
 * character on. DecodeWtf8At checks one sequence at a time and drives the way back to UTF-16.
 */
#include "platform/wtf8.h"

namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Continuation bytes have the form 10xxxxxx, so the top two bits decide.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, char32_t code)
{
    // Surrogates are not refused: a lone 0xD800 takes the three-byte branch and comes out as ED A0
    // 80.
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t code)
{
    if (code < 0x10000) {
        out.push_back(static_cast<char16_t>(code));
    } else {
        // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
        code -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
}

} // namespace

std::string Utf16ToWtf8(std::u16string_view wide)
{
    std::string out;
    AppendUtf16AsWtf8(out, wide);
    return out;
}

void AppendUtf16AsWtf8(std::string& out, std::u16string_view wide)
{
    // Names are mostly ASCII: copy that run straight across first.
    std::size_t i = 0;
    while (i < wide.size() && wide[i] < 0x80) {
        ++i;
    }
    const std::size_t start = out.size();
    out.resize(start + i);
    for (std::size_t k = 0; k < i; ++k) {
        out[start + k] = static_cast<char>(wide[k]);
    }
    for (; i < wide.size(); ++i) {
        char32_t unit = wide[i];
        // Only a high unit directly followed by a low one is joined. Any other surrogate,
        // including a high one at the very end, is passed on alone.
        if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf8(out, unit);
    }
}

std::u16string Wtf8ToUtf16(std::string_view narrow)
{
    std::u16string out;
    AppendWtf8AsUtf16(out, narrow);
    return out;
}

void AppendWtf8AsUtf16(std::u16string& out, std::string_view narrow)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(narrow[at]); };
    std::size_t i = 0;
    while (i < narrow.size() && byte(i) < 0x80) {
        ++i;
    }
    const std::size_t start = out.size();
    out.resize(start + i);
    for (std::size_t k = 0; k < i; ++k) {
        out[start + k] = static_cast<char16_t>(byte(k));
    }
    if (i == narrow.size()) {
        return;
    }
    // No byte yields more than one UTF-16 unit (four bytes give two), so this is enough for the
    // whole rest.
    out.reserve(start + narrow.size());
    while (i < narrow.size()) {
        const Wtf8Step step = DecodeWtf8At(narrow, i);
        // A byte that starts no valid sequence becomes the unit of the same value, 0xFF giving
        // 0x00FF. The invalid step must carry a nonzero length, or the loop would not advance.
        if (!step.valid) {
            out.push_back(static_cast<char16_t>(byte(i)));
        } else {
            AppendUtf16(out, step.codePoint);
        }
        i += step.length;
    }
}

Wtf8Step DecodeWtf8At(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The caller must pass at below text.size(); the lead byte is read without a check.
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        return Wtf8Step{lead, 1, true};
    }
    std::size_t continuations = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
        codePoint = lead & 0x1F;
        smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuations = 2;
        codePoint = lead & 0x0F;
        smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuations = 3;
        codePoint = lead & 0x07;
        smallest = 0x10000;
    } else {
        return Wtf8Step{};
    }
    // Refuses a sequence cut off by the end: with 3 bytes, a three-byte lead at index 1 has only
    // one byte after it.
    if (text.size() - at <= continuations) {
        return Wtf8Step{};
    }
    for (std::size_t i = 1; i <= continuations; ++i) {
        if (!IsContinuation(byte(at + i))) {
            return Wtf8Step{};
        }
        codePoint = (codePoint << 6) | (byte(at + i) & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; F4 90 80 80 gives 0x110000,
    // beyond the last code point. Surrogate values pass on purpose.
    if (codePoint < smallest || codePoint > 0x10FFFF) {
        return Wtf8Step{};
    }
    return Wtf8Step{codePoint, continuations + 1, true};
}
