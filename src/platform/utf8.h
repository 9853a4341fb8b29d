// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace halvex {

// Length of the valid UTF-8 prefix of `bytes` (RFC 3629: no overlongs, no surrogates,
// nothing above U+10FFFF).
std::size_t valid_utf8_prefix(std::string_view bytes);

inline bool is_valid_utf8(std::string_view bytes) {
    return valid_utf8_prefix(bytes) == bytes.size();
}

// Decodes bytes as UTF-8, replacing each maximal invalid subpart by U+FFFD (the
// replacement rule of the WHATWG Encoding Standard).
std::string utf8_lossy(std::string_view bytes);

inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
    return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A path as text, invalid sequences replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) {
    return utf8_lossy(path.native());
}

}  // namespace halvex
