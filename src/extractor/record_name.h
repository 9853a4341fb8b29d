// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A broadcast record's name field turned into text and then into safe path components.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvex {

// Longest path component we create: 255 bytes (Linux NAME_MAX) minus ".halvex-part", so
// that the part file of every output file can be created too.
inline constexpr std::size_t kMaxComponentBytes = 255 - 12;

// The raw name field (1..1023 bytes; any length works) as UTF-8 text. Broadcasters write
// names in UTF-16LE with a byte-order mark, in UTF-8 (possibly cut by 0x00 bytes), or in
// windows-1256; the text is picked by scoring candidate decodings:
// - more than 3 bytes starting FF FE: UTF-16LE of the rest (a last odd byte ignored,
//   unpaired surrogates U+FFFD), trailing U+0000 removed, White_Space trimmed;
// - else the pieces between 0x00 bytes (the whole field if all are empty): the best of
//   the pieces that are valid UTF-8 (a leading UTF-8 byte-order mark dropped, White_Space
//   trimmed); when none is, the best of, per piece, UTF-8 with replacement and the
//   decoding chosen by its byte-order mark (windows-1256 without one).
// The result is always valid UTF-8 and may be empty or hold control characters.
std::string decode_name(std::span<const std::uint8_t> raw);

// Score of a candidate text: +10 per Arabic-script character (U+0600..U+06FF,
// U+FB50..U+FDFF), +1 per printable ASCII character, -20 per U+FFFD or character below
// U+0020, 0 otherwise. `text` must be valid UTF-8.
std::int32_t name_score(std::string_view text);

// `text` as relative path components: split at "/" and "\", characters not allowed in
// file names (\ / : * ? " < > | and below U+0020) replaced by "_", White_Space trimmed,
// trailing "." and " " removed, empty pieces and "." / ".." dropped, the device names CON,
// PRN, AUX, NUL, COM1-9 and LPT1-9 (before the first ".", any case) prefixed with "_", and
// components longer than kMaxComponentBytes shortened (see shorten_component). When
// nothing remains, the single component "unnamed_N" with N = ++unnamed_counter.
// Every component is valid UTF-8 (invalid input is repaired first), non-empty, not "." or
// "..", holds no "/" or NUL and is at most kMaxComponentBytes long.
std::vector<std::string> sanitise_name(std::string_view text, std::uint64_t& unnamed_counter);

// A sanitised component cut to at most kMaxComponentBytes bytes (returned unchanged when
// it fits). The extension, the text from the last "." when that "." is not the first
// character and the extension is at most kMaxKeptExtensionBytes long (the "." included),
// is kept whole; the rest is cut at a UTF-8 character boundary. Without an extension the
// cut end loses trailing White_Space, "." and " " like any component; if nothing is left
// the result is "_". The start of the component is kept, so a component that was not a
// device name does not become one.
inline constexpr std::size_t kMaxKeptExtensionBytes = 16;
std::string shorten_component(std::string_view component);

}  // namespace halvex
