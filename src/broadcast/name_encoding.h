// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// The ways a broadcaster writes a record's name field.
enum class NameEncoding { kUtf8, kUtf8Bom, kUtf16Le, kUtf16Be, kWindows1256 };

// "utf8", "utf8-bom", "utf16le", "utf16be", "windows-1256".
Result<NameEncoding> parse_name_encoding(std::string_view text);

// The name field for a UTF-8 `name`: UTF-16LE gets the FF FE mark and UTF-16BE the FE FF
// mark; windows-1256 fails for characters the code page lacks.
Result<std::string> encode_name(std::string_view name, NameEncoding encoding);

}  // namespace halvex
