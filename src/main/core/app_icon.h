// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <span>

namespace halvex {

// The application icon as PNG file bytes (RGBA, transparent around the tile), compiled in
// so that the window has its icon also when the program runs from the build folder.
// `size` is the side in pixels: 32 (the window icon) or 256 (for large task switchers);
// any other size gives an empty span. The bytes live as long as the program.
std::span<const std::uint8_t> app_icon_png(int size);

}  // namespace halvex
