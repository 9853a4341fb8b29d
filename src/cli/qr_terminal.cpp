// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/qr_terminal.h"

namespace halvex::cli {

// Walks the symbol and its quiet zone two rows at a time and picks one character for each vertical
// pair of modules. `dark` shifts the coordinates back by the quiet zone and answers light for
// everything outside the symbol.
std::string render_qr_text(const QrModules& modules, bool ansi_colours) {
    const int span = modules.size + 2 * kQrQuietZone;
    const auto dark = [&](int x, int y) {
        const int mx = x - kQrQuietZone, my = y - kQrQuietZone;
        return mx >= 0 && my >= 0 && mx < modules.size && my < modules.size &&
               modules.is_dark(mx, my);
    };
    std::string out;
    for (int y = 0; y < span; y += 2) {
        if (ansi_colours) out += "\x1b[30;107m";
        for (int x = 0; x < span; ++x) {
            const bool top = dark(x, y);
            // QR codes have an odd number of modules per side, so the last line has no lower row,
            // which counts as light.
            const bool bottom = y + 1 < span && dark(x, y + 1);
            if (top && bottom) {
                out += "\u2588";
            } else if (top) {
                out += "\u2580";
            } else if (bottom) {
                out += "\u2584";
            } else {
                out += ' ';
            }
        }
        // Resetting before the newline keeps the white background from spilling over.
        if (ansi_colours) out += "\x1b[0m";
        out += '\n';
    }
    return out;
}

}  // namespace halvex::cli
