// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "main/core/qr_image.h"

namespace halvex::cli {

// Draws a QR code as text, two module rows per line with the half-block characters
// ▀ ▄ █, inside a light quiet zone. With `ansi_colours` every line is set black on white
// so the code reads the same on dark and light terminals; without, dark modules are
// blocks and light ones spaces (right on a light background, or in a file).
std::string render_qr_text(const QrModules& modules, bool ansi_colours);

}  // namespace halvex::cli
