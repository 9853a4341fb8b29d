// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/json_writer.h"

namespace halvex {

// One member of a type's JSON object: its name and the data member that holds it.
//
// A type with a JSON object form lists its members in order in a static member function
// `json_fields()` returning a std::tuple of JsonFields; an element of the tuple may also
// be a span of JsonFields, written in its place. write_json writes the object from that
// list and read_json (json_fields_reader.h) reads it back, so each member's name is
// spelled once.
template <class T, class M>
struct JsonField {
    std::string_view name;
    M T::*member;
    // A container that is empty, or an optional that is, is left out of the object.
    bool omit_empty = false;
};

template <class T, class M>
JsonField(std::string_view, M T::*) -> JsonField<T, M>;
template <class T, class M>
JsonField(std::string_view, M T::*, bool) -> JsonField<T, M>;

template <class T>
concept JsonObject = requires {
    T::json_fields();
};

// Writes one value. Other types join by overloading write_json in namespace halvex.
inline void write_json(JsonWriter& w, const std::string& v) {
    w.string(v);
}
inline void write_json(JsonWriter& w, bool v) {
    w.boolean(v);
}
inline void write_json(JsonWriter& w, double v) {
    w.number(v);
}
inline void write_json(JsonWriter& w, std::uint64_t v) {
    w.number(v);
}
inline void write_json(JsonWriter& w, std::uint32_t v) {
    w.number(std::uint64_t{v});
}
inline void write_json(JsonWriter& w, std::uint16_t v) {
    w.number(std::uint64_t{v});
}

template <JsonObject T>
void write_json(JsonWriter& w, const T& object);

// An empty optional is written as null.
template <class T>
void write_json(JsonWriter& w, const std::optional<T>& v) {
    if (v) {
        write_json(w, *v);
    } else {
        w.null();
    }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& items) {
    w.begin_array();
    for (const T& item : items) write_json(w, item);
    w.end_array();
}

template <class O, class T, class M>
void write_json_entry(JsonWriter& w, const O& object, const JsonField<T, M>& field) {
    const M& value = object.*field.member;
    if constexpr (requires { value.empty(); }) {
        if (field.omit_empty && value.empty()) return;
    } else if constexpr (requires { value.has_value(); }) {
        if (field.omit_empty && !value.has_value()) return;
    }
    w.key(field.name);
    write_json(w, value);
}

template <class O, class T, class M, std::size_t N>
void write_json_entry(JsonWriter& w, const O& object, std::span<const JsonField<T, M>, N> fields) {
    for (const JsonField<T, M>& field : fields) write_json_entry(w, object, field);
}

// Writes the members of `object` into the object being written, in the order of its
// json_fields().
template <JsonObject T>
void write_json_members(JsonWriter& w, const T& object) {
    std::apply([&](const auto&... entry) { (write_json_entry(w, object, entry), ...); },
               T::json_fields());
}

template <JsonObject T>
void write_json(JsonWriter& w, const T& object) {
    w.begin_object();
    write_json_members(w, object);
    w.end_object();
}

}  // namespace halvex
