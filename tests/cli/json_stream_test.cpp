/*
 * Checks the streaming JSON writer by what really reaches a file. Each test hands a lambda of
 * writer calls to Written, which runs it against a stream on a temporary file and returns the
 * bytes that arrived. The layout test compares those bytes literally, while the others parse them
 * with nlohmann::json, so an independent reader judges the escaping and the nesting. Callers of
 * the stream open, fill and close containers in document order, with a Key before each value
 * inside an object.
 */
#include "cli/json_stream.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs `write` against a stream into a temporary file and returns the text.
template <typename Write>
std::string Written(Write write)
{
    std::FILE* file = std::tmpfile();
    {
        // The stream's scope ends before the length is taken, so whatever its destructor still
        // writes is part of the returned text.
        JsonStream json(file);
        write(json);
    }
    // The file began empty and was only written forwards, so its position is the number of bytes
    // to read back.
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    const std::size_t read = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    text.resize(read);
    return text;
}

TEST(JsonStreamTest, IndentsByLevelAndKeepsEmptyContainersOnOneLine)
{
    const std::string text = Written([](JsonStream& json) {
        json.BeginObject();
        json.Key("a");
        // The largest 64-bit unsigned value, 2^64 - 1; a writer that went through double would
        // print another number.
        json.Number(18446744073709551615ull);
        json.Key("list");
        json.BeginArray();
        json.Bool(true);
        json.BeginObject();
        json.EndObject();
        json.BeginArray();
        json.EndArray();
        json.Null();
        json.EndArray();
        json.Key("s");
        json.String("x");
        json.EndObject();
    });
    EXPECT_EQ(text, "{\n \"a\": 18446744073709551615,\n \"list\": [\n  true,\n  {},\n  [],\n  null\n ],\n \"s\": \"x\"\n}\n");
}

TEST(JsonStreamTest, StringsReadBackExactlyOrWithReplacementForBytesThatAreNotUtf8)
{
    struct Case {
        std::string written;
        std::string readBack;
    };
    // Each byte that cannot belong to a valid sequence becomes its own U+FFFD: the three bytes of
    // the encoded surrogate give three, the two of the cut sequence give two.
    const Case cases[] = {
        {"plain", "plain"},
        {"quote\" and back\\slash", "quote\" and back\\slash"},
        {"tab\tnew\nline\rreturn", "tab\tnew\nline\rreturn"},
        {std::string("nul\0bell\x07" "del\x7f", 12), std::string("nul\0bell\x07" "del\x7f", 12)},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"x\xff", "x\xEF\xBF\xBD"},
        {"over\xC0\xAFlong", "over\xEF\xBF\xBD\xEF\xBF\xBDlong"},
        {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string text = Written([&](JsonStream& json) {
            json.BeginObject();
            json.Key(c.written);
            json.String(c.written);
            json.EndObject();
        });
        const nlohmann::json parsed = nlohmann::json::parse(text);
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed.begin().key(), c.readBack);
        EXPECT_EQ(parsed.begin().value(), c.readBack);
    }
}

// Far more text than one buffer holds, nested deeper than any recursion
// would like: all of it arrives, in order.
TEST(JsonStreamTest, LongAndDeepDocumentsArriveWhole)
{
    constexpr int kDepth = 3000;
    const std::string text = Written([](JsonStream& json) {
        for (int i = 0; i < kDepth; ++i) {
            json.BeginArray();
            json.Number(static_cast<std::uint64_t>(i));
        }
        for (int i = 0; i < kDepth; ++i) {
            json.EndArray();
        }
    });
    const nlohmann::json parsed = nlohmann::json::parse(text);
    const nlohmann::json* level = &parsed;
    // Levels 0 to 2998 hold their number and the next array; the innermost holds its number alone,
    // so it is compared after the loop.
    for (int i = 0; i < kDepth - 1; ++i) {
        ASSERT_EQ(level->size(), 2u);
        ASSERT_EQ(level->at(0), i);
        level = &level->at(1);
    }
    EXPECT_EQ(*level, nlohmann::json::array({kDepth - 1}));
}

} // namespace
