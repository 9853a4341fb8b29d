// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/json_writer.h"

#include <charconv>
#include <cmath>

#include "platform/utf8.h"

namespace halvex {

// Builds JSON by appending straight to the caller's string, with no tree in between. Each value
// and key goes through before_value, which picks the comma and line break from a stack holding one
// element count per open container. Calls must therefore nest properly, and each key needs one
// value after it. Strings and member names share one escaping routine.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::string repaired;
    if (!is_valid_utf8(text)) {
        repaired = utf8_lossy(text);
        // The view now points into repaired, which is declared outside this block so that it
        // outlives the loop.
        text = repaired;
    }
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // For a"b the quote at index 1 flushes a, run moves to 2, and the final append copies b.
        out.append(text.substr(run, i - run));
        run = i + 1;
        switch (c) {
            case '"':
                out.append("\\\"");
                break;
            case '\\':
                out.append("\\\\");
                break;
            case '\b':
                out.append("\\b");
                break;
            case '\f':
                out.append("\\f");
                break;
            case '\n':
                out.append("\\n");
                break;
            case '\r':
                out.append("\\r");
                break;
            case '\t':
                out.append("\\t");
                break;
            default:
                out.append("\\u00");
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text.substr(run));
    out.push_back('"');
}

void JsonWriter::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::before_value() {
    // The key already added the comma and counted the member, so its value adds neither.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (counts_.empty()) return;
    // The old count is tested: the first element sees 0 and gets no comma.
    if (counts_.back()++ > 0) out_.push_back(',');
    if (indent_ > 0) newline_indent(counts_.size());
}

void JsonWriter::open(char bracket) {
    before_value();
    out_.push_back(bracket);
    counts_.push_back(0);
}

void JsonWriter::close(char bracket) {
    // Needs an open container. Popping before indenting puts the bracket at the parent's level.
    const std::size_t count = counts_.back();
    counts_.pop_back();
    if (indent_ > 0 && count > 0) newline_indent(counts_.size());
    out_.push_back(bracket);
}

void JsonWriter::key(std::string_view name) {
    before_value();
    append_json_string(out_, name);
    out_.append(indent_ > 0 ? ": " : ":");
    after_key_ = true;
}

void JsonWriter::string(std::string_view text) {
    before_value();
    append_json_string(out_, text);
}

void JsonWriter::number(std::uint64_t value) {
    before_value();
    char buffer[24];
    // 20 digits at most, so the buffer cannot run out.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::number(double value) {
    before_value();
    if (!std::isfinite(value)) value = 0;  // JSON has no NaN or infinity
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out_.append(buffer, end);
}

void JsonWriter::boolean(bool value) {
    before_value();
    out_.append(value ? "true" : "false");
}

void JsonWriter::null() {
    before_value();
    out_.append("null");
}

}  // namespace halvex
