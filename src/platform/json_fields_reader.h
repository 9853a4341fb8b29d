// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/json_fields.h"

namespace halvex {

// Reading back what write_json wrote, forgiving as a reader of files from other versions
// must be: read_json sets `out` from `value` and returns true when `value` is of the JSON
// type `out` is written as; otherwise it leaves `out` as it was and returns false. An
// object reads the members its json_fields() lists, each one that is missing or of another
// type keeping its value, and ignores the rest; an array reads every element, one of
// another type as a default value. Other types join by overloading read_json in namespace
// halvex.
inline bool read_json(const nlohmann::json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

inline bool read_json(const nlohmann::json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

inline bool read_json(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return true;
}

// A count or size: a non-negative whole number that fits.
template <std::unsigned_integral U>
requires(!std::same_as<U, bool>) bool read_json(const nlohmann::json& value, U& out) {
    if (!value.is_number_unsigned()) return false;
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<U>::max()) return false;
    out = static_cast<U>(number);
    return true;
}

template <JsonObject T>
bool read_json(const nlohmann::json& value, T& out);

// null is an empty optional.
template <class T>
bool read_json(const nlohmann::json& value, std::optional<T>& out) {
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T read{};
    if (!read_json(value, read)) return false;
    out = std::move(read);
    return true;
}

template <class T>
bool read_json(const nlohmann::json& value, std::vector<T>& out) {
    if (!value.is_array()) return false;
    out.clear();
    out.reserve(value.size());
    for (const nlohmann::json& element : value) {
        T item{};
        read_json(element, item);
        out.push_back(std::move(item));
    }
    return true;
}

template <class O, class T, class M>
void read_json_entry(const nlohmann::json& object, O& out, const JsonField<T, M>& field) {
    const auto found = object.find(field.name);
    if (found != object.end()) read_json(*found, out.*field.member);
}

template <class O, class T, class M, std::size_t N>
void read_json_entry(const nlohmann::json& object, O& out,
                     std::span<const JsonField<T, M>, N> fields) {
    for (const JsonField<T, M>& field : fields) read_json_entry(object, out, field);
}

template <JsonObject T>
bool read_json(const nlohmann::json& value, T& out) {
    if (!value.is_object()) return false;
    std::apply([&](const auto&... entry) { (read_json_entry(value, out, entry), ...); },
               T::json_fields());
    return true;
}

}  // namespace halvex
