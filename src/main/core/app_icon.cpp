// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/app_icon.h"

// Generated at build time from icons/hicolor by cmake/embed_bytes.cmake.
#include "main/core/app_icon_data.h"

namespace halvex {

std::span<const std::uint8_t> app_icon_png(int size) {
    switch (size) {
        case 32:
            return embedded::app_icon_32_png;
        case 256:
            return embedded::app_icon_256_png;
        default:
            return {};
    }
}

}  // namespace halvex
