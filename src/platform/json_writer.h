// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// A streaming JSON writer that appends to a string, compact (indent 0) or pretty-printed
// with `indent` spaces per level, one member or element per line, ": " after member names
// and empty containers as "[]" / "{}". Members come out in the order they are written.
// Strings are written as UTF-8; invalid sequences become U+FFFD, so the output is always
// valid JSON.
class JsonWriter {
  public:
    explicit JsonWriter(std::string& out, int indent = 0) : out_(out), indent_(indent) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view name);
    void string(std::string_view text);
    void number(std::uint64_t value);
    void number(double value);
    void boolean(bool value);
    void null();

    // A member of any type the writer knows; an empty optional is written as null.
    template <class T>
    void member(std::string_view name, const T& value) {
        key(name);
        write(value);
    }

  private:
    void write(std::string_view v) { string(v); }
    void write(const std::string& v) { string(v); }
    void write(const char* v) { string(v); }
    void write(bool v) { boolean(v); }
    void write(double v) { number(v); }
    void write(std::uint64_t v) { number(v); }
    void write(std::uint32_t v) { number(std::uint64_t{v}); }
    void write(std::uint16_t v) { number(std::uint64_t{v}); }
    template <class T>
    void write(const std::optional<T>& v) {
        if (v) {
            write(*v);
        } else {
            null();
        }
    }

    void open(char bracket);
    void close(char bracket);
    void before_value();
    void newline_indent(std::size_t depth);

    std::string& out_;
    int indent_;
    std::vector<std::size_t> counts_;  // elements written so far in each open container
    bool after_key_ = false;
};

// Appends `text` as a JSON string literal (quotes included).
void append_json_string(std::string& out, std::string_view text);

}  // namespace halvex
