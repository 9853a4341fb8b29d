// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/app_icon.h"

#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

struct Picture {
    std::uint32_t width = 0, height = 0;
    bool has_alpha = false;
    std::vector<std::uint8_t> rgba;

    std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const {
        return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
    }
};

// Decodes a whole PNG, so that a truncated or corrupt file fails here and not in the window.
std::optional<Picture> decode_png(std::span<const std::uint8_t> png) {
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_ihdr ihdr{};
    std::size_t size = 0;
    if (spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0 ||
        spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
        spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
        return std::nullopt;
    }
    Picture picture;
    picture.width = ihdr.width;
    picture.height = ihdr.height;
    picture.has_alpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                        ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA;
    picture.rgba.resize(size);
    if (spng_decode_image(ctx.get(), picture.rgba.data(), size, SPNG_FMT_RGBA8, 0) != 0) {
        return std::nullopt;
    }
    return picture;
}

// Width and height from a JPEG's start-of-frame segment (ITU-T T.81, B.2.2).
std::optional<std::pair<int, int>> jpeg_size(const std::string& jpeg) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 9 <= jpeg.size() && byte(i) == 0xFF) {
        const std::uint8_t marker = byte(i + 1);
        const std::size_t length = (byte(i + 2) << 8) | byte(i + 3);
        // SOF0 to SOF15, except DHT (C4), JPG (C8) and DAC (CC), which share the range.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            return std::pair{(byte(i + 7) << 8) | byte(i + 8), (byte(i + 5) << 8) | byte(i + 6)};
        }
        i += 2 + length;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> bytes_of(const std::filesystem::path& path) {
    const std::string text = test::read_file(path);
    return {text.begin(), text.end()};
}

TEST(AppIcon, EmbeddedIconsAreWholeTransparentPicturesOfTheirSize) {
    for (const int size : {32, 256}) {
        SCOPED_TRACE(size);
        const auto picture = decode_png(app_icon_png(size));
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, static_cast<std::uint32_t>(size));
        EXPECT_EQ(picture->height, static_cast<std::uint32_t>(size));
        ASSERT_TRUE(picture->has_alpha);
        // The tile has rounded corners: see-through at the corner, opaque in the middle.
        EXPECT_EQ(picture->alpha(0, 0), 0);
        EXPECT_EQ(picture->alpha(size / 2, size / 2), 255);
    }
}

TEST(AppIcon, EmbeddedIconsAreTheInstalledOnes) {
    for (const int size : {32, 256}) {
        const std::string dir = std::to_string(size) + "x" + std::to_string(size);
        const auto file = bytes_of(std::filesystem::path(HALVEX_SOURCE_DIR) / "icons/hicolor" /
                                   dir / "apps/org.halvex.HalvexExtractor.png");
        const auto embedded = app_icon_png(size);
        EXPECT_EQ(std::vector<std::uint8_t>(embedded.begin(), embedded.end()), file) << dir;
    }
}

TEST(AppIcon, OtherSizesAreEmpty) {
    for (const int size : {0, -32, 16, 24, 48, 128, 512}) {
        EXPECT_TRUE(app_icon_png(size).empty()) << size;
    }
}

// The committed renderings of icons/*.svg have the sizes that the icon theme and the page
// rely on; a picture rendered at the wrong size or without transparency fails here.
TEST(BrandPictures, HaveTheirPromisedSizes) {
    const std::filesystem::path root = HALVEX_SOURCE_DIR;
    struct Case {
        std::string path;
        std::uint32_t side;
    };
    std::vector<Case> cases = {{"ui/logo.png", 1080}};
    for (const std::uint32_t side : {16u, 24u, 32u, 48u, 128u, 256u}) {
        const std::string dir = std::to_string(side) + "x" + std::to_string(side);
        cases.push_back({"icons/hicolor/" + dir + "/apps/org.halvex.HalvexExtractor.png", side});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto picture = decode_png(bytes_of(root / c.path));
        ASSERT_TRUE(picture.has_value());
        EXPECT_EQ(picture->width, c.side);
        EXPECT_EQ(picture->height, c.side);
        EXPECT_TRUE(picture->has_alpha);
        EXPECT_EQ(picture->alpha(0, 0), 0);
    }

    const auto jpeg = jpeg_size(test::read_file(root / "ui/brand-logo-reference.jpg"));
    ASSERT_TRUE(jpeg.has_value());
    EXPECT_EQ(*jpeg, (std::pair{360, 260}));
}

}  // namespace
}  // namespace halvex
