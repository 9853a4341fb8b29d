// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvex {

// One file of the page, stored in the executable Brotli-compressed. The table is
// generated at build time from the page's folder.
struct PageAsset {
    std::string_view path;       // "/index.html", "/fonts/Vazirmatn-Bold.woff2", …
    std::string_view mime_type;  // "text/html; charset=utf-8", "font/woff2", …
    std::size_t size;            // bytes once decompressed
    std::span<const std::uint8_t> brotli;
};

// Every file of the page, sorted by path.
std::span<const PageAsset> page_assets();

// A page file ready to serve.
struct ServedAsset {
    std::string_view mime_type;
    std::string bytes;
};

// The decompressed file at `path` ("/" means "/index.html"; a query or fragment is
// ignored); nullopt when the page has no such file.
std::optional<ServedAsset> load_page_asset(std::string_view path);

}  // namespace halvex
