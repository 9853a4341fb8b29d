// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/qr_image.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <stdio.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

// Tests the path from text to QR modules, to a PNG and to a base64 data URL. The PNG is decoded
// again with libspng into a flat RGBA buffer, which is compared pixel by pixel with the modules
// that the encoder reports for the same text. A small base64 decoder undoes the data URL so that
// its content can be held against the PNG made directly. The last test hands the file to an
// external reader and expects the original text back.
struct Picture {
    std::uint32_t width = 0, height = 0;
    std::uint8_t bit_depth = 0, color_type = 0, interlace = 0;
    std::vector<std::uint8_t> rgba;

    // Rows lie one after another at four bytes a pixel: at width 290, pixel (1, 2) starts at (2 *
    // 290 + 1) * 4 = 2324. There is no bounds check, so callers must keep x below width and y
    // below height.
    std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
};

// Uses EXPECT because a fatal ASSERT needs a function returning void; after a failure it still
// carries on and returns what it has. The pixels are converted to RGBA8 whatever the file holds,
// so the stored format shows only in the header fields copied here.
Picture decode_png(const std::vector<std::uint8_t>& png) {
    Picture picture;
    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    EXPECT_EQ(spng_set_png_buffer(ctx.get(), png.data(), png.size()), 0);
    spng_ihdr ihdr{};
    EXPECT_EQ(spng_get_ihdr(ctx.get(), &ihdr), 0);
    picture.width = ihdr.width;
    picture.height = ihdr.height;
    picture.bit_depth = ihdr.bit_depth;
    picture.color_type = ihdr.color_type;
    picture.interlace = ihdr.interlace_method;
    std::size_t size = 0;
    EXPECT_EQ(spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size), 0);
    picture.rgba.resize(size);
    EXPECT_EQ(spng_decode_image(ctx.get(), picture.rgba.data(), size, SPNG_FMT_RGBA8, 0), 0);
    return picture;
}

// Collects six bits per character and emits a byte once eight are waiting. For "Zg==", 25 and 32
// give 1632 in twelve bits; shifting right by four leaves 102, which is 'f', and the last four
// bits are dropped at the '='. Input must hold only alphabet characters and padding.
std::vector<std::uint8_t> base64_decode(std::string_view text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

constexpr std::array<std::uint8_t, 4> kWhite = {255, 255, 255, 255};
constexpr std::array<std::uint8_t, 4> kDark = {30, 30, 30, 255};

TEST(Base64Encode, MatchesTheRfcVectors) {
    // Lengths zero to six go through each padding case twice. The last row has bytes above 127,
    // which must not be sign-extended, and reaches the '/' end of the alphabet.
    const struct {
        std::string in, out;
    } cases[] = {{"", ""},
                 {"f", "Zg=="},
                 {"fo", "Zm8="},
                 {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base64_encode(bytes), c.out) << c.in;
    }
}

TEST(QrModulePixels, GivesTheSmallestSideOfAtLeast280) {
    // The side counts four quiet modules at both edges: 21 + 8 = 29 modules need 10 pixels each
    // for 290, since 9 would give only 261. At 177 modules, one pixel gives 185, so two are used.
    const struct { int size, pixels; } cases[] = {{21, 10}, {25, 9}, {29, 8}, {33, 7}, {177, 2}};
    for (const auto& c : cases) EXPECT_EQ(qr_module_pixels(c.size), c.pixels) << c.size;
}

TEST(QrPng, RastersTheSymbolWithQuietZoneAndTwoColours) {
    const struct {
        std::string text;
        int modules;
        std::uint32_t side;
    } cases[] = {
        {"HALVEX", 21, 290},                              // version 1
        {"", 21, 290},                                    // no data at all: still version 1
        {"http://192.168.1.20:8080/?t=0a1b2c", 29, 296},  // a share address: version 3
        {std::string(60, 'x'), 33, 287},                  // version 4 in byte mode
    };
    for (const auto& c : cases) {
        // The modules serve as the reference for the picture, which qr_png builds from the same
        // text.
        Result<QrModules> modules = qr_modules(c.text);
        ASSERT_TRUE(modules.ok()) << modules.error();
        EXPECT_EQ(modules->size, c.modules) << c.text;

        Result<std::vector<std::uint8_t>> png = qr_png(c.text);
        ASSERT_TRUE(png.ok()) << png.error();
        const Picture picture = decode_png(*png);
        EXPECT_EQ(picture.width, c.side);
        EXPECT_EQ(picture.height, c.side);
        EXPECT_EQ(picture.bit_depth, 8);
        EXPECT_EQ(picture.color_type, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA);
        EXPECT_EQ(picture.interlace, SPNG_INTERLACE_NONE);

        // Every pixel matches its module; the quiet zone is white.
        const auto m = static_cast<std::uint32_t>(qr_module_pixels(modules->size));
        // The loops stop at the first mismatch, so a bad picture reports one failure instead of
        // one for each pixel.
        bool all_match = true;
        for (std::uint32_t y = 0; y < picture.height && all_match; ++y) {
            for (std::uint32_t x = 0; x < picture.width && all_match; ++x) {
                // The division comes first and the cast to int before the subtraction, as unsigned
                // values would wrap. With m = 10, x = 39 gives 3 - 4 = -1, still in the quiet
                // zone, and x = 40 gives module 0.
                const int mx = static_cast<int>(x / m) - kQrQuietZone,
                          my = static_cast<int>(y / m) - kQrQuietZone;
                // The range checks come first so that is_dark is asked only about modules inside
                // the symbol.
                const bool dark = mx >= 0 && my >= 0 && mx < modules->size && my < modules->size &&
                                  modules->is_dark(mx, my);
                all_match = picture.pixel(x, y) == (dark ? kDark : kWhite);
            }
        }
        EXPECT_TRUE(all_match) << c.text;
        // These corners are fixed by hand, with a literal 4, so they hold the quiet zone's width
        // independently of kQrQuietZone and is_dark.
        EXPECT_EQ(picture.pixel(0, 0), kWhite);
        EXPECT_EQ(picture.pixel(4 * m, 4 * m), kDark);  // the finder pattern's corner
        EXPECT_EQ(picture.pixel(4 * m - 1, 4 * m - 1), kWhite);
    }
}

TEST(GenerateQr, ReturnsAStablePngDataUrl) {
    const std::string url = "http://192.168.1.20:8080/?t=0a1b2c";
    Result<std::string> first = generate_qr(url);
    ASSERT_TRUE(first.ok()) << first.error();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(first->rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);
    EXPECT_EQ(first->find_first_of("\r\n"), std::string::npos);
    // A second call must give identical text, so nothing that varies between calls may enter the
    // PNG.
    EXPECT_EQ(*generate_qr(url), *first);

    // The prefix "data:image/png;base64," is 22 characters long, and the rest is the encoded file.
    const std::vector<std::uint8_t> png = base64_decode(std::string_view(*first).substr(22));
    EXPECT_EQ(png, *qr_png(url));
    EXPECT_EQ(decode_png(png).width, 296u);
}

TEST(GenerateQr, TheEmptyTextIsTheSmallestSymbol) {
    const Result<std::string> empty = generate_qr("");
    ASSERT_TRUE(empty.ok()) << empty.error();
    EXPECT_EQ(decode_png(base64_decode(std::string_view(*empty).substr(22))).width, 290u);
    // Only the bytes before a NUL count.
    EXPECT_EQ(*generate_qr(std::string("\0abc", 4)), *empty);
    // Both texts fit the smallest symbol, so the difference must come from the content and not
    // from the size.
    EXPECT_NE(*generate_qr("a"), *empty);
}

TEST(GenerateQr, FailsForTextBeyondVersion40) {
    // Past the largest symbol the call must return an error, not a cut-off code; 2331 characters
    // below are the most that still fit.
    const Result<std::string> result = generate_qr(std::string(4000, 'x'));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "QR code encoding failed: the text is too long for a QR code");
    EXPECT_TRUE(qr_modules(std::string(2331, 'x')).ok());  // the byte-mode limit at level M
    EXPECT_EQ(qr_modules(std::string(2331, 'x'))->size, 177);
}

TEST(GenerateQr, ZbarimgReadsBackTheExactAddress) {
    // A non-zero status means the shell cannot find the tool, and the skip leaves the test at
    // once.
    if (::system("command -v zbarimg > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "zbarimg is not installed";
    const test::TempDir dir;
    const std::string urls[] = {"http://192.168.1.20:8080/?t=0a1b2c",
                                "http://127.0.0.1:8084/?t=ffffff", "http://10.0.0.5:8081/?t=00beef",
                                ""};
    for (const std::string& url : urls) {
        const Result<std::vector<std::uint8_t>> png = qr_png(url);
        ASSERT_TRUE(png.ok());
        const auto file = dir / "qr.png";
        test::write_file(file,
                         std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
        // The raw option leaves out the symbology prefix, so the output can be compared with the
        // address directly.
        const std::string command =
            "zbarimg --quiet --raw -Sqrcode.enable '" + file.string() + "' 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string output;
        char buffer[512];
        // fread returns 0 at the end of the output, which ends the loop; longer output arrives in
        // several pieces.
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        // pclose waits for the reader to exit, so the file is no longer in use when the next
        // address is written under the same name.
        EXPECT_EQ(::pclose(pipe), 0);
        // The reader ends each result with a newline, so the empty text is expected as a lone
        // "\n".
        EXPECT_EQ(output, url + "\n");
    }
}

}  // namespace
}  // namespace halvex
