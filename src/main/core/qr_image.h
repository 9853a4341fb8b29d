// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace halvex {

// The modules of a QR code symbol (ISO/IEC 18004), without quiet zone.
struct QrModules {
    int size = 0;                    // modules per side: 17 + 4 × version
    std::vector<std::uint8_t> dark;  // size × size, row by row; 1 = dark

    bool is_dark(int x, int y) const { return dark[static_cast<std::size_t>(y) * size + x] != 0; }
};

// Light modules around the symbol on every side.
inline constexpr int kQrQuietZone = 4;
// The picture is the smallest multiple of the module count that is at least this wide.
inline constexpr int kQrMinimumSide = 280;

// Encodes the UTF-8 bytes of `text` (up to its first NUL) at error-correction level M in
// the smallest version that holds them, with the segmentation and mask chosen by the
// encoder; the empty text gives a version 1 symbol without data. Fails with the encoder's
// reason, e.g. for a text too long for version 40.
Result<QrModules> qr_modules(std::string_view text);

// The pixels per module for a symbol of `size` modules: ceil(280 / (size + 8)), at least 1.
int qr_module_pixels(int size);

// The QR code of `text` as an RGBA PNG file: a 4-module light quiet zone, square modules
// of qr_module_pixels each, dark (30, 30, 30, 255) on opaque white.
Result<std::vector<std::uint8_t>> qr_png(std::string_view text);

// Standard Base64 (RFC 4648, section 4) with "=" padding and no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// The picture of qr_png as "data:image/png;base64," followed by its Base64 form. The same
// text always gives the same result.
Result<std::string> generate_qr(std::string_view url);

}  // namespace halvex
