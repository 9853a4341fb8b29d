// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// One request of the page's `appBridge`, as its script posts it: a JSON object text
//   {"id":7,"type":"invoke","command":"start_extraction","args":{…}}
//   {"id":8,"type":"showMessage","text":"…","kind":"error"}
//   {"id":9,"type":"openExternal","url":"https://…"}
// Every request is answered once, by answer_script with the same id.
struct BridgeMessage {
    enum class Type { invalid, invoke, show_message, open_external };

    Type type = Type::invalid;
    // The page's call number; absent only for an invalid message that carried none.
    std::optional<std::uint64_t> id;
    std::string command;                             // invoke
    nlohmann::json args = nlohmann::json::object();  // invoke; null or missing become {}
    std::string text;                                // showMessage: the text; openExternal: the URL
    std::string kind;                                // showMessage: "error", "warning" or "info"
    std::string error;                               // invalid: why

    // Decodes one posted text. Never throws: what is not one of the three forms comes back
    // as Type::invalid with the reason, and with the id when the text carried a usable one.
    static BridgeMessage decode(std::string_view text);
};

// `value` as JSON text that is safe inside any script: ASCII only (so U+2028, U+2029 and
// every non-ASCII character are \u escapes), invalid UTF-8 replaced by U+FFFD, and "<"
// written as \u003c so that no "</script>" or "<!--" can appear. Objects keep their
// members in the order they were built.
std::string script_json(const nlohmann::ordered_json& value);

// The script that settles the page's call `id`: resolves it with the value, or rejects it
// with the error as {"message": its text, "code": its stable code (error_code: "ENOSPC",
// "NO_HANDLER") or null, "path": the path it concerns or null}.
std::string answer_script(std::uint64_t id, const Result<nlohmann::ordered_json>& answer);

// An error as the page receives it: {"message", "code", "path"}, as answer_script sends it.
nlohmann::ordered_json error_json(const Error& error);

// The script that hands one event to the page's current listeners of `event_name`; its
// value is the number of listeners it reached (false when the page has no bridge).
// `payload_json` must be a complete JSON value; it is passed on as written (members in
// their order, numbers as they are), made safe as script_json makes its text, with invalid
// UTF-8 in it replaced by U+FFFD. Fails when it is not JSON.
Result<std::string> event_script(std::string_view event_name, std::string_view payload_json);

// True when openExternal may hand `url` to the desktop: the URL matches
// "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
bool is_allowed_external_url(std::string_view url);

// The name of the page's message channel (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeChannel = "halvexBridge";

// The script injected at document start that defines `appBridge`: ui/host/app-bridge.js less
// its leading comment lines, embedded at build time with the page (library halvex_page).
std::string_view bridge_user_script();

}  // namespace halvex
