#include "platform/wtf8.h"

namespace {

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

void AppendUtf8(std::string& out, char32_t code)
{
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
    out.reserve(start + narrow.size());
    while (i < narrow.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        char32_t code = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            code = lead & 0x1F;
            minimum = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            code = lead & 0x0F;
            minimum = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            code = lead & 0x07;
            minimum = 0x10000;
        }
        bool wellFormed = length > 0 && i + length <= narrow.size();
        for (std::size_t k = 1; wellFormed && k < length; ++k) {
            wellFormed = IsContinuation(byte(i + k));
            code = (code << 6) | (byte(i + k) & 0x3F);
        }
        if (wellFormed && (code < minimum || code > 0x10FFFF)) {
            wellFormed = false;
        }
        if (!wellFormed) {
            out.push_back(static_cast<char16_t>(lead));
            ++i;
            continue;
        }
        AppendUtf16(out, code);
        i += length;
    }
}
