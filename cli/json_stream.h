#pragma once
// A JSON document written as it is produced, so that a report of millions
// of folders never exists whole in memory. Output is indented by one space
// per level up to 32 levels, and no further, so its size grows with the
// tree and not with the square of its depth; strings are written as UTF-8, with every byte that does not
// belong to a well-formed sequence shown as U+FFFD so the document stays
// valid whatever names the disk holds.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "scan/shown_text.h"

class JsonStream {
public:
    // Writes to `out`, which the caller keeps open and checks for errors.
    explicit JsonStream(std::FILE* out) : out_(out) {}
    ~JsonStream() { Flush(); }
    JsonStream(const JsonStream&) = delete;
    JsonStream& operator=(const JsonStream&) = delete;

    // Inside an object every value is preceded by Key.
    void Key(std::string_view key);
    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }
    void String(std::string_view text);
    void Number(std::uint64_t value);
    void Bool(bool value);
    void Null();
    // Hands what is buffered to `out`.
    void Flush();

private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void NewLine(std::size_t depth);
    void Append(std::string_view text);
    void Quoted(std::string_view text);

    std::FILE* out_;
    std::string buffer_;
    // Per open container, whether it holds a value yet.
    std::vector<bool> filled_;
    bool afterKey_ = false;
};
