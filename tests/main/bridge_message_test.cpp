// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/bridge_message.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/os_error.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Type = BridgeMessage::Type;

// Covers both directions of the bridge between page and program: decoding the page's requests, and
// building the scripts that carry answers and events back. The table of hostile texts runs through
// two of the tests. One takes the generated scripts apart in C++ and checks that they are plain
// ASCII without "<"; the other runs them with the injected script in node and compares what the
// page side receives. The helpers before those tests cut the JSON out of a script and build
// payloads with raw, even invalid, bytes. The remaining tests cover the rule for external
// addresses and the embedded script's own text.
TEST(BridgeMessageTest, DecodesTheThreeRequestsAndRefusesTheRest) {
    struct Case {
        std::string text;
        Type type;
        std::optional<std::uint64_t> id;
        // Compared with the command for an invoke, and with the text for showMessage and
        // openExternal, whose address also arrives in the text member. It is not compared for
        // refused messages.
        std::string command_or_text;
        json args;
    };
    // A default-constructed json is null and would not equal {}. Absent arguments and "args":null
    // must both decode to this empty object, while an array is refused.
    const json empty = json::object();
    const std::vector<Case> cases = {
        {R"({"id":1,"type":"invoke","command":"validate_directory","args":{"path":"/x"}})",
         Type::invoke,
         1,
         "validate_directory",
         {{"path", "/x"}}},
        {R"({"id":2,"type":"invoke","command":"get_app_version"})", Type::invoke, 2,
         "get_app_version", empty},
        {R"({"id":3,"type":"invoke","command":"cancel_extraction","args":null})", Type::invoke, 3,
         "cancel_extraction", empty},
        {R"({"id":4,"type":"showMessage","text":"Disk full","kind":"error"})", Type::show_message,
         4, "Disk full", empty},
        {R"({"id":5,"type":"openExternal","url":"https://example.org"})", Type::open_external, 5,
         "https://example.org", empty},
        // Refused, but answerable: the id is known.
        {R"({"id":6,"type":"invoke","command":"open_path","args":["/x"]})", Type::invalid, 6, "",
         empty},
        {R"({"id":7,"type":"invoke","command":42})", Type::invalid, 7, "", empty},
        {R"({"id":8,"type":"resize"})", Type::invalid, 8, "", empty},
        {R"({"id":9,"type":"openExternal"})", Type::invalid, 9, "", empty},
        // Refused without an id to answer.
        {R"({"type":"invoke","command":"get_app_version"})", Type::invalid, std::nullopt, "",
         empty},
        {R"({"id":-1,"type":"invoke","command":"get_app_version"})", Type::invalid, std::nullopt,
         "", empty},
        {R"({"id":"1","type":"invoke","command":"get_app_version"})", Type::invalid, std::nullopt,
         "", empty},
        {R"(["invoke"])", Type::invalid, std::nullopt, "", empty},
        {"{\"id\":1,", Type::invalid, std::nullopt, "", empty},
        {"", Type::invalid, std::nullopt, "", empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const BridgeMessage m = BridgeMessage::decode(c.text);
        EXPECT_EQ(m.type, c.type);
        EXPECT_EQ(m.id, c.id);
        if (c.type == Type::invalid) {
            // Only the presence of a reason is required, so its wording can change freely.
            EXPECT_FALSE(m.error.empty());
        } else if (c.type == Type::invoke) {
            EXPECT_EQ(m.command, c.command_or_text);
            EXPECT_EQ(m.args, c.args);
        } else {
            EXPECT_EQ(m.text, c.command_or_text);
        }
    }
    // A message without a kind is shown as "info".
    EXPECT_EQ(BridgeMessage::decode(R"({"id":1,"type":"showMessage","text":"t"})").kind, "info");
}

// Texts that try to leave the string they are put in, and a file name that is not UTF-8.
struct Hostile {
    std::string raw;
    // Differs from raw only where raw is not valid UTF-8: each broken byte turns into one U+FFFD
    // (EF BF BD). So FF FE gives two of them, and the C3 that is followed by "." gives one.
    std::string expected;  // what the page must receive
};
// The entries aim at different layers: quotes at the JavaScript string, "</script>" and "<!--" at
// HTML, U+2028 and U+2029 at JavaScript's line ends, and the backslashes at double unescaping. The
// last two are harmless texts that must simply survive, one of them outside the 16-bit range.
const std::vector<Hostile> kHostile = {
    {R"("); window.pwned = 1; (")", R"("); window.pwned = 1; (")"},
    {"'); window.pwned = 1; //", "'); window.pwned = 1; //"},
    {"</script><script>window.pwned = 1</script><!--",
     "</script><script>window.pwned = 1</script><!--"},
    {"line\xE2\x80\xA8separator\xE2\x80\xA9paragraph\n\r\t",
     "line\xE2\x80\xA8separator\xE2\x80\xA9paragraph\n\r\t"},
    {"back\\slash \\u0022 and \x01 control", "back\\slash \\u0022 and \x01 control"},
    {"broken \xFF\xFE name \xC3.ts", "broken \xEF\xBF\xBD\xEF\xBF\xBD name \xEF\xBF\xBD.ts"},
    {"قسمت ۱.ts", "قسمت ۱.ts"},
    {"clef \xF0\x9D\x84\x9E beyond U+FFFF", "clef \xF0\x9D\x84\x9E beyond U+FFFF"},
};

// The JSON text between the script's first `open` and its closing ");".
std::string inner_json(const std::string& script, const std::string& open) {
    const auto begin = script.find(open);
    EXPECT_NE(begin, std::string::npos) << script;
    // Searched from the end, because the first hostile text contains ");" itself and a forward
    // search would cut the JSON short there.
    const auto end = script.rfind(");");
    return script.substr(begin + open.size(), end - begin - open.size());
}

// `bytes` as the inside of a JSON string, every other byte (invalid UTF-8 too) unchanged.
std::string json_escape_bytes(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        // Where char is signed, bytes from 0x80 on are negative. Without the cast they would pass
        // the test for control characters below and be escaped instead of copied.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            // Room for the backslash, "u", four hex digits and the closing null.
            char escape[7];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// Printable ASCII rules out raw line breaks, U+2028 and broken UTF-8, and the absence of "<" rules
// out closing tags and HTML comments. The ASSERT leaves just this helper; the calling test carries
// on.
void expect_inert(const std::string& script) {
    for (const char c : script) {
        const auto byte = static_cast<unsigned char>(c);
        ASSERT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << int(byte) << " in " << script;
    }
    EXPECT_EQ(script.find('<'), std::string::npos) << script;
}

TEST(BridgeMessageTest, AnswersAndEventsKeepEveryTextInsideItsString) {
    for (const auto& h : kHostile) {
        SCOPED_TRACE(h.raw);
        const std::string resolved = answer_script(12, Result<ordered_json>(h.raw));
        expect_inert(resolved);
        // Parsing undoes the escapes, so this shows that they changed the spelling and not the
        // text. The searched prefix also fixes the id and the success flag.
        EXPECT_EQ(json::parse(inner_json(resolved, "settle(12,true,")), json(h.expected));

        // An error built from a text alone has neither code nor path; both members are still sent,
        // as null.
        const std::string rejected = answer_script(13, Result<ordered_json>(Error{h.raw}));
        expect_inert(rejected);
        EXPECT_EQ(json::parse(inner_json(rejected, "settle(13,false,")),
                  (json{{"message", h.expected}, {"code", nullptr}, {"path", nullptr}}));

        // The engine writes names byte for byte, escaping only what JSON requires.
        const std::string raw_payload =
            R"({"type":"fileCompleted","name":")" + json_escape_bytes(h.raw) + "\"}";
        const auto event = event_script("extraction-event", raw_payload);
        ASSERT_TRUE(event.ok()) << event.error();
        expect_inert(*event);
        // The script passes two arguments, the event name and the payload. Brackets around them
        // make one JSON array that can be parsed.
        const json args = json::parse("[" + inner_json(*event, "emit(") + "]");
        EXPECT_EQ(args[0], "extraction-event");
        EXPECT_EQ(args[1]["name"], h.expected);
    }
    // A payload that is cut off, or that holds two values, is answered with an error and does not
    // become a script.
    EXPECT_FALSE(event_script("extraction-event", "{\"type\":").ok());
    EXPECT_FALSE(event_script("extraction-event", "{\"a\":1} {}").ok());

    // A payload is passed on as written; whitespace between its tokens stays inert too.
    const auto pretty = event_script("e", "{\n\t\"b\": 1.5,\r\n \"a\": [\"<\"]\n}");
    ASSERT_TRUE(pretty.ok());
    expect_inert(*pretty);
    // Each tab or line break becomes one space: "\n\t" gives two, and "\r\n" with the space after
    // it gives three. "b" stays before "a", so the payload is not sorted on its way through.
    EXPECT_EQ(inner_json(*pretty, "emit("), R"("e",{  "b": 1.5,   "a": ["\u003c"] })");
}

TEST(BridgeMessageTest, OpenExternalAcceptsOnlyTheAllowedSchemes) {
    // The refused entries show that the match is case-sensitive, starts at the first character (a
    // leading space fails) and needs something after the scheme.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://192.168.1.20:8080/?t=0a1b2c", true},
        {"https://example.org/page", true},
        {"mailto:someone@example.org", true},
        {"tel:0123456", true},
        {"https://a", false},  // the rule wants something after the first word character
        {"HTTP://example.org", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"app://main/index.html", false},
        {"https:///etc/passwd", false},
        {" https://example.org", false},
        {"ftp://example.org", false},
        {"mailto:", false},
        {"", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(is_allowed_external_url(url), allowed) << url;
    }
}

// Runs `script` with node and returns what it printed; nullopt when node is missing.
std::optional<std::string> run_node(const std::filesystem::path& script) {
    // The shell's exit status tells whether node is on the path; nullopt lets the caller skip
    // instead of fail.
    if (std::system("command -v node >/dev/null 2>&1") != 0) return std::nullopt;
    // Error output joins the normal output, so a script that fails to run shows its message in the
    // test's failure text.
    const std::string command = "node " + script.string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The injected script and the answer and event scripts together, run by a JavaScript
// engine: what the page receives is exactly the text that was sent, errors arrive with their
// text, code and path, and only current subscribers see an event.
TEST(BridgeMessageTest, ThePageReceivesExactlyWhatWasSent) {
    test::TempDir dir;
    json expected_texts = json::array();
    std::string answers;
    // Has to match the ids that the injected script hands out, which start at 1. Each hostile text
    // uses two: 1 is resolved and 2 rejected, 3 resolved and 4 rejected, and so on. The call
    // answered by the coded error takes the next id.
    std::uint64_t id = 1;
    for (const auto& h : kHostile) {
        answers += answer_script(id++, Result<ordered_json>(h.raw)) + "\n";
        answers += answer_script(id++, Result<ordered_json>(Error{h.raw})) + "\n";
        expected_texts.push_back(h.expected);
    }
    // An error with a cause: its code and path beside the text.
    const std::string coded =
        answer_script(id, Result<ordered_json>(os_error(ENOSPC, "write", "/out/\xD8\xB3 a.bin")));
    // Here the line separator arrives already escaped in the JSON, while the next event holds a
    // raw invalid byte.
    const std::string event1 =
        *event_script("extraction-event", R"({"type":"fileStarted","name":"a\u2028b.ts"})");
    const std::string event2 =
        *event_script("extraction-event", "{\"type\":\"fileCompleted\",\"name\":\"\xFF.ts\"}");
    const std::string other = *event_script("diagnostic-report-ready", R"({"sessionId":"s"})");
    // Run after unlisten(), so it must reach no one.
    const std::string late = *event_script("extraction-event", R"({"type":"finished"})");
    // Runs an event script and keeps its value: how many subscriptions it reached.
    const auto reached = [](const std::string& script) {
        // Dumping the script as JSON makes it a JavaScript string literal, and eval returns the
        // value of its last expression.
        return "reached.push(eval(" + json(script).dump() + "));\n";
    };

    const std::string program = std::string(R"js(
globalThis.window = globalThis;
const sent = [];
window.webkit = { messageHandlers: { halvexBridge: { postMessage: (t) => sent.push(JSON.parse(t)) } } };
)js") + std::string(bridge_user_script()) +
                                R"js(
(async () => {
  window.pwned = 0;
  const reached = [];
  const events = [];
  const reports = [];
  const unlisten = await appBridge.listen('extraction-event', (e) => events.push(e.payload.name));
  await appBridge.listen('diagnostic-report-ready', (e) => reports.push(e.payload));
  const calls = [];
  for (let i = 0; i < )js" + std::to_string(kHostile.size()) +
                                R"js(; ++i) {
    calls.push(appBridge.invoke('validate_directory', { path: 'p' + i }));
    calls.push(appBridge.invoke('generate_qr'));
  }
  const codedCall = appBridge.invoke('open_path', { path: 'x' });
)js" + answers + coded + "\n" + reached(event1) +
                                reached(event2) + reached(other) + "unlisten();\n" + reached(late) +
                                R"js(
  const settled = await Promise.allSettled(calls);
  const resolved = settled.filter((s, i) => i % 2 === 0).map((s) => s.value);
  const rejected = settled.filter((s, i) => i % 2 === 1).map((s) => s.reason);
  const coded = await codedCall.catch((e) => e);
  console.log(JSON.stringify({ sent: sent.slice(0, 2), resolved,
                               rejected: rejected.map((r) => r.message), events, reports,
                               reached, pwned: window.pwned,
                               texts: rejected.map((r) => String(r)),
                               codes: rejected.map((r) => [r.code, r.path]),
                               coded: [String(coded), coded.code, coded.path] }));
})();
)js";
    test::write_file(dir / "bridge.js", program);
    const auto out = run_node(dir / "bridge.js");
    if (!out) GTEST_SKIP() << "node is not installed";
    // With exceptions off, output that is not JSON gives a discarded value, and the next line can
    // print what node said.
    const json result = json::parse(*out, nullptr, false);
    ASSERT_FALSE(result.is_discarded()) << *out;
    EXPECT_EQ(
        result["sent"][0],
        json::parse(
            R"({"id":1,"type":"invoke","command":"validate_directory","args":{"path":"p0"}})"));
    // invoke without arguments sends null, the form that decode accepts as an empty object.
    EXPECT_EQ(result["sent"][1],
              json::parse(R"({"id":2,"type":"invoke","command":"generate_qr","args":null})"));
    EXPECT_EQ(result["resolved"], expected_texts);
    EXPECT_EQ(result["rejected"], expected_texts);
    // String(reason) is the bare text, without the "Error: " that JavaScript puts before an
    // ordinary Error.
    EXPECT_EQ(result["texts"], expected_texts);
    for (const auto& code : result["codes"]) EXPECT_EQ(code, json::parse("[null, null]"));
    EXPECT_EQ(result["coded"], json::parse("[\"No space left on device (os error 28)\", "
                                           "\"ENOSPC\", \"/out/\\u0633 a.bin\"]"));
    EXPECT_EQ(result["events"], json::parse("[\"a\\u2028b.ts\", \"\\ufffd.ts\"]"));
    EXPECT_EQ(result["reports"], json::parse(R"([{"sessionId":"s"}])"));
    // The values returned by the four event scripts: one subscriber for each of the first three,
    // and none once the listener was removed.
    EXPECT_EQ(result["reached"], json::parse("[1, 1, 1, 0]"));
    // Any hostile text that had run as code would have set this to 1.
    EXPECT_EQ(result["pwned"], 0);
}

// The script is embedded from its file without the comment lines the file starts with (its
// licence line and what it is about): what is injected is the script alone, whole.
TEST(BridgeMessageTest, TheInjectedScriptIsTheFileWithoutItsLeadingComments) {
    const std::string_view script = bridge_user_script();
    // The opening and closing lines are both checked, so stripping too much at the start or losing
    // the end would show.
    EXPECT_TRUE(script.starts_with("(function () {\n  'use strict';\n")) << script.substr(0, 80);
    EXPECT_TRUE(script.ends_with("\n})();\n"));
    EXPECT_EQ(script.find("SPDX-License-Identifier"), std::string_view::npos);
    // A null byte counted into the view's length would be injected along with the script.
    EXPECT_EQ(script.find('\0'), std::string_view::npos);
}

}  // namespace
}  // namespace halvex
