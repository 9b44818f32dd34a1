/*
 * Turns arbitrary bytes into text fit for display, one sequence at a time. Utf8SequenceLength
 * judges what starts at each position; IsShownAsIs uses it to look for anything that needs an
 * escape, and EscapeForDisplay builds an escaped string only when that check fails. The two loops
 * must judge bytes alike, or text that needs an escape would be returned raw.
 */
#include "scan/shown_text.h"

#include "platform/dir_reader.h"

// `text` must not be empty: its first byte is read before any size check.
std::size_t Utf8SequenceLength(std::string_view text)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // Only the second byte's range depends on the lead: E0 80 would begin an overlong form, ED A0
    // a surrogate, and F4 90 a value past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size is tested first, so a sequence cut off by the end of `text` gives 0 and no byte
    // past the end is read.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void AppendEscapedByte(std::string& out, unsigned char byte)
{
    constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

namespace {

// A C1 control character written as UTF-8 (U+0080 to U+009F).
bool IsC1Control(std::string_view text, std::size_t length)
{
    return length == 2 && static_cast<unsigned char>(text[0]) == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
}

} // namespace

bool IsShownAsIs(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            if (kPathSeparator != '\\') {
                return false;  // doubled
            }
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            ++i;
            continue;
        }
        // Past printable ASCII: a control character, a stray byte, or UTF-8.
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        // Printable ASCII was passed above, so a length of 1 here is a control character or DEL.
        if (length <= 1 || IsC1Control(text.substr(i), length)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string EscapeForDisplay(std::string_view text)
{
    if (IsShownAsIs(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        const bool c1Control = IsC1Control(text.substr(i), length);
        if (c == '\\') {
            out += kPathSeparator == '\\' ? "\\" : "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (length == 0) {
            AppendEscapedByte(out, c);  // not the start of a well-formed sequence
        } else if ((length == 1 && (c < 0x20 || c == 0x7F)) || c1Control) {
            for (std::size_t k = 0; k < length; ++k) {
                AppendEscapedByte(out, static_cast<unsigned char>(text[i + k]));
            }
        } else {
            out.append(text.substr(i, length));
        }
        // A malformed byte advances by one, so decoding resumes at the very next byte: a cut-off
        // E2 82 comes out as \xe2\x82.
        i += length == 0 ? 1 : length;
    }
    return out;
}
