// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/page/page_asset.h"

#include <brotli/decode.h>

#include <algorithm>

namespace halvex {

std::optional<ServedAsset> load_page_asset(std::string_view path) {
    if (const auto end = path.find_first_of("?#"); end != std::string_view::npos) {
        path = path.substr(0, end);
    }
    if (path.empty() || path == "/") path = "/index.html";

    const std::span<const PageAsset> assets = page_assets();
    const auto found = std::lower_bound(
        assets.begin(), assets.end(), path,
        [](const PageAsset& asset, std::string_view wanted) { return asset.path < wanted; });
    if (found == assets.end() || found->path != path) return std::nullopt;

    ServedAsset served{found->mime_type, std::string(found->size, '\0')};
    std::size_t decoded_size = served.bytes.size();
    const BrotliDecoderResult result =
        BrotliDecoderDecompress(found->brotli.size(), found->brotli.data(), &decoded_size,
                                reinterpret_cast<std::uint8_t*>(served.bytes.data()));
    // The table is built with the executable, so a file that does not decode to its recorded
    // size is a broken build, not a condition to recover from.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != found->size) return std::nullopt;
    return served;
}

}  // namespace halvex
