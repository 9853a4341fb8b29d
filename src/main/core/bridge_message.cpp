// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/bridge_message.h"

#include <regex>

#include "platform/os_error.h"
#include "platform/utf8.h"

namespace halvex {

namespace {

using nlohmann::json;

// Translates between the page's posted JSON texts and the script texts sent back to it. Decoding
// takes the call number first and then the members that the request's type needs, so a later
// refusal still names the call to reject. On the way out, answers and events become a guarded call
// on a page object, their JSON reduced to ASCII by one shared escaper. That escaper needs valid
// UTF-8, so both paths to it repair the text first.
std::optional<std::uint64_t> id_of(const json& message) {
    const auto it = message.find("id");
    if (it == message.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

// The string member `key`, or nullopt when it is missing or not a string.
std::optional<std::string> string_member(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Takes the message by value, so what decode has stored so far, above all the id, goes back with
// the reason.
BridgeMessage invalid(BridgeMessage message, std::string why) {
    message.type = BridgeMessage::Type::invalid;
    message.error = std::move(why);
    return message;
}

}  // namespace

BridgeMessage BridgeMessage::decode(std::string_view text) {
    BridgeMessage message;
    const json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return invalid(std::move(message), "bridge message is not a JSON object");
    }
    // An id counts only when the parser stored it as an unsigned integer: 7 passes, while -7, 7.0
    // and "7" leave it empty.
    message.id = id_of(parsed);
    if (!message.id) return invalid(std::move(message), "bridge message has no call number");

    const auto type = string_member(parsed, "type");
    // A missing or non-string type is nullopt, which equals none of these names and so ends in the
    // last branch.
    if (type == "invoke") {
        auto command = string_member(parsed, "command");
        if (!command) return invalid(std::move(message), "invoke without a command name");
        message.command = std::move(*command);
        const auto args = parsed.find("args");
        if (args != parsed.end() && !args->is_null()) {
            if (!args->is_object()) {
                return invalid(std::move(message),
                               "arguments of " + message.command + " are not an object");
            }
            message.args = *args;
        }
        // Set last: until every member has passed its check the message keeps its initial type,
        // invalid.
        message.type = Type::invoke;
    } else if (type == "showMessage") {
        auto shown = string_member(parsed, "text");
        if (!shown) return invalid(std::move(message), "showMessage without a text");
        message.text = std::move(*shown);
        message.kind = string_member(parsed, "kind").value_or("info");
        message.type = Type::show_message;
    } else if (type == "openExternal") {
        auto url = string_member(parsed, "url");
        if (!url) return invalid(std::move(message), "openExternal without a URL");
        message.text = std::move(*url);
        message.type = Type::open_external;
    } else {
        return invalid(std::move(message), "unknown bridge request");
    }
    return message;
}

namespace {

// Appends `text`, JSON in valid UTF-8, as the same value in printable ASCII: every
// character from U+0080 on and "<" as a \u escape (two for a character beyond U+FFFF),
// and control characters, which valid JSON holds only as whitespace between its tokens,
// as spaces.
void append_script_safe(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [&out](std::uint32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            if (lead == '<') {
                escape(lead);
            } else {
                out += lead < 0x20 ? ' ' : static_cast<char>(lead);
            }
            ++i;
            continue;
        }
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        std::uint32_t code = lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        if (code >= 0x10000) {
            code -= 0x10000;
            escape(0xD800 + (code >> 10));
            escape(0xDC00 + (code & 0x3FF));
        } else {
            escape(code);
        }
    }
}

}  // namespace

std::string script_json(const nlohmann::ordered_json& value) {
    // With the replace handler dump does not throw on invalid UTF-8, and its output meets the
    // escaper's precondition.
    const std::string text = value.dump(-1, ' ', /*ensure_ascii=*/false,
                                        nlohmann::ordered_json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    append_script_safe(out, text);
    return out;
}

nlohmann::ordered_json error_json(const Error& error) {
    const std::string code = error_code(error);
    nlohmann::ordered_json out;
    out["message"] = error.message;
    out["code"] = code.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(code);
    out["path"] = error.path.empty() ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json(path_text(error.path));
    return out;
}

std::string answer_script(std::uint64_t id, const Result<nlohmann::ordered_json>& answer) {
    // The && guard skips the call when the page has no bridge object. Call 7 answered with null
    // ends in settle(7,true,null);
    std::string script = "window.__halvexBridgeHost&&window.__halvexBridgeHost.settle(";
    script += std::to_string(id);
    if (answer.ok()) {
        script += ",true,";
        script += script_json(*answer);
    } else {
        script += ",false,";
        script += script_json(error_json(answer.cause()));
    }
    script += ");";
    return script;
}

Result<std::string> event_script(std::string_view event_name, std::string_view payload_json) {
    // File names reach events byte for byte; the check refuses invalid UTF-8, so repair it
    // first rather than call the payload broken.
    std::string repaired;
    if (!is_valid_utf8(payload_json)) {
        // The view now points into `repaired`, so that string is declared outside this block to
        // outlive the last use of the payload.
        repaired = utf8_lossy(payload_json);
        payload_json = repaired;
    }
    // The payload is pasted in as text, not parsed and written anew, so this check is what ensures
    // that it forms exactly one argument of emit.
    if (!json::accept(payload_json)) return Error{"event payload is not JSON"};
    std::string script = "window.__halvexBridgeHost&&window.__halvexBridgeHost.emit(";
    script += script_json(std::string(event_name));
    script += ',';
    append_script_safe(script, payload_json);
    script += ");";
    return script;
}

bool is_allowed_external_url(std::string_view url) {
    // \w is [A-Za-z0-9_] in ECMAScript syntax, as in the page's own rule.
    static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)",
                                 std::regex::ECMAScript | std::regex::optimize);
    return std::regex_search(url.begin(), url.end(), rule);
}

}  // namespace halvex
