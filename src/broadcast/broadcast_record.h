// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halvex {

// The bytes of one broadcast record up to its body: the record magic (twice when
// `double_magic`), two unused bytes, name_len and payload_size (64-bit little-endian), then
// the name field.
std::string record_header(std::string_view name_field, std::uint64_t body_size,
                          bool double_magic = false);

// record_header followed by `body`.
std::string record_bytes(std::string_view name_field, std::string_view body,
                         bool double_magic = false);

}  // namespace halvex
