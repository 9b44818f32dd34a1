#include "cli/json_stream.h"

#include <algorithm>
#include <charconv>

namespace {

constexpr std::size_t kFlushAt = 1 << 16;
// Indentation stops growing here: one more space per level would make the
// document grow with the square of a deep tree's depth (a chain of 32,000
// folders would need gigabytes of spaces alone).
constexpr std::size_t kMostIndent = 32;

} // namespace

void JsonStream::Append(std::string_view text)
{
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) {
        Flush();
    }
}

void JsonStream::Flush()
{
    if (!buffer_.empty()) {
        std::fwrite(buffer_.data(), 1, buffer_.size(), out_);
        buffer_.clear();
    }
}

void JsonStream::NewLine(std::size_t depth)
{
    buffer_ += '\n';
    buffer_.append(std::min(depth, kMostIndent), ' ');
}

// A value in a container starts on a line of its own; after a key it
// follows on the key's line.
void JsonStream::BeforeValue()
{
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!filled_.empty()) {
        if (filled_.back()) {
            buffer_ += ',';
        }
        filled_.back() = true;
        NewLine(filled_.size());
    }
}

void JsonStream::Key(std::string_view key)
{
    BeforeValue();
    Quoted(key);
    Append(": ");
    afterKey_ = true;
}

void JsonStream::Open(char bracket)
{
    BeforeValue();
    buffer_ += bracket;
    filled_.push_back(false);
}

void JsonStream::Close(char bracket)
{
    const bool filled = filled_.back();
    filled_.pop_back();
    if (filled) {
        NewLine(filled_.size());
    }
    buffer_ += bracket;
    if (filled_.empty()) {
        buffer_ += '\n';
    }
    Append({});
}

void JsonStream::String(std::string_view text)
{
    BeforeValue();
    Quoted(text);
}

void JsonStream::Number(std::uint64_t value)
{
    BeforeValue();
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    Append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

void JsonStream::Bool(bool value)
{
    BeforeValue();
    Append(value ? "true" : "false");
}

void JsonStream::Null()
{
    BeforeValue();
    Append("null");
}

void JsonStream::Quoted(std::string_view text)
{
    constexpr char kHex[] = "0123456789abcdef";
    buffer_ += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text.substr(i));
        if (length == 0) {
            buffer_ += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            buffer_ += '\\';
            buffer_ += static_cast<char>(c);
        } else if (c == '\n') {
            buffer_ += "\\n";
        } else if (c == '\t') {
            buffer_ += "\\t";
        } else if (c == '\r') {
            buffer_ += "\\r";
        } else if (c < 0x20) {
            buffer_ += "\\u00";
            buffer_ += kHex[c >> 4];
            buffer_ += kHex[c & 0x0F];
        } else {
            buffer_.append(text.substr(i, length));
        }
        i += length;
    }
    buffer_ += '"';
    Append({});
}
