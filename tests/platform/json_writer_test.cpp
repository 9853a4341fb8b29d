// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/json_writer.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

// Pins the exact text the JSON writer produces, since each test builds a string and compares all
// of it. String escaping is checked on its own through append_json_string, then nesting,
// separators and indentation through one document written twice, then optional values. The writer
// appends to a string the caller owns, which has to outlive it.
TEST(JsonWriter, EscapesAndRepairsStrings) {
    struct Case {
        std::string in, out;
    };
    // The length 3 keeps the NUL byte in the input. The cut-off sequence E2 82 gives one
    // replacement character, not one per byte. Literals are split before "b" because a hex escape
    // would take it as another digit.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
        {std::string("\x01\x1f\0", 3), "\"\\u0001\\u001f\\u0000\""},
        {"\xC3\xA9 \xF0\x9F\x93\xA1", "\"\xC3\xA9 \xF0\x9F\x93\xA1\""},
        {"a\xFF"
         "b\xE2\x82",
         "\"a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        append_json_string(out, c.in);
        EXPECT_EQ(out, c.out);
    }
}

TEST(JsonWriter, CompactAndPrettyForms) {
    auto write = [](int indent) {
        std::string out;
        JsonWriter w(out, indent);
        w.begin_object();
        // The largest 64-bit value, which a detour through double would round.
        w.member("n", std::uint64_t{18446744073709551615ULL});
        w.member("x", 2.5);
        w.member("ok", true);
        w.key("empty");
        w.begin_array();
        w.end_array();
        w.key("list");
        w.begin_array();
        w.begin_object();
        w.member("a", "b");
        w.end_object();
        w.end_array();
        w.end_object();
        return out;
    };
    EXPECT_EQ(write(0),
              R"({"n":18446744073709551615,"x":2.5,"ok":true,"empty":[],"list":[{"a":"b"}]})");
    EXPECT_EQ(
        write(2),
        "{\n  \"n\": 18446744073709551615,\n  \"x\": 2.5,\n  \"ok\": true,\n  \"empty\": [],\n"
        "  \"list\": [\n    {\n      \"a\": \"b\"\n    }\n  ]\n}");
}

TEST(JsonWriter, AbsentOptionalsAreNull) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.member("url", std::optional<std::string>("http://h/?t=\"1\""));
    w.member("none", std::optional<std::string>());
    w.member("port", std::optional<std::uint16_t>(8080));
    w.member("no_port", std::optional<std::uint16_t>());
    w.end_object();
    EXPECT_EQ(out, R"({"url":"http://h/?t=\"1\"","none":null,"port":8080,"no_port":null})");
}

}  // namespace
}  // namespace halvex
