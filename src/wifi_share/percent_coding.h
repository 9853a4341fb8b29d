// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

namespace halvex {

// Encodes every byte of `text` except the unreserved set of RFC 3986 (ASCII letters,
// digits, "-", ".", "_", "~") as "%" and two upper-case hexadecimal digits. The slash,
// the space and every byte of a non-ASCII character are encoded.
// Example: percent_encode_component("sub/a b.txt") == "sub%2Fa%20b.txt".
std::string percent_encode_component(std::string_view text);

// Decodes "%" followed by two hexadecimal digits (either case) into that byte; a "%" not
// followed by two hexadecimal digits stays literal, and "+" stays "+". The bytes are then
// read as UTF-8 with each invalid sequence replaced by U+FFFD, so the result is always
// valid UTF-8 (it may hold NUL).
std::string percent_decode_lossy(std::string_view text);

}  // namespace halvex
