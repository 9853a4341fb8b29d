// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/core/qr_image.h"

#include <qrencode.h>
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/os_error.h"

namespace halvex {

namespace {

// Turns a text into a QR code picture: the text becomes dark and light modules, these are drawn as
// pixel squares inside a light border, and the pixels are encoded as a PNG in memory and then as a
// base64 data URL. generate_qr calls qr_png, which calls qr_modules, and an error from either ends
// the chain. Objects from the two C libraries sit in smart pointers with these deleters, so early
// returns release them too.
struct QrCodeFree {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
struct QrInputFree {
    void operator()(QRinput* input) const { QRinput_free(input); }
};
struct SpngFree {
    void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
// The PNG buffer that spng hands out belongs to the caller and is released with free, apart from
// the context.
struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};

std::string png_error(int code) {
    return std::string("PNG encoding failed: ") + spng_strerror(code);
}

// The symbol of the empty text: version 1 at level M holding no segment at all, only the
// terminator and padding (ISO/IEC 18004, 7.4.9). The string encoder refuses empty input.
QRcode* encode_empty() {
    const std::unique_ptr<QRinput, QrInputFree> input(QRinput_new2(1, QR_ECLEVEL_M));
    return input ? QRcode_encodeInput(input.get()) : nullptr;
}

}  // namespace

Result<QrModules> qr_modules(std::string_view text) {
    // The C encoder stops at the first NUL, so the text is cut there beforehand; one that starts
    // with NUL then counts as empty and goes to encode_empty.
    const std::string terminated(text.substr(0, text.find('\0')));
    // Cleared so that a value left by an earlier call is not reported as the encoder's reason.
    errno = 0;
    // Level M, version chosen by the encoder (0), 8-bit mode allowed for what is not
    // numeric or alphanumeric, and case kept (the last 1: otherwise the text is upper-cased).
    const std::unique_ptr<QRcode, QrCodeFree> code(
        terminated.empty()
            ? encode_empty()
            : QRcode_encodeString(terminated.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1));
    if (!code) {
        const int error = errno;
        if (error == ERANGE)
            return Error{"QR code encoding failed: the text is too long for a QR code"};
        return Error{"QR code encoding failed: " + os_error_text(error)};
    }
    QrModules modules;
    modules.size = code->width;
    const std::size_t count =
        static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
    modules.dark.resize(count);
    // Bit 0 of each byte tells dark or light; the other bits are the encoder's notes.
    for (std::size_t i = 0; i < count; ++i) modules.dark[i] = code->data[i] & 1;
    return modules;
}

int qr_module_pixels(int size) {
    const int with_quiet_zone = size + 2 * kQrQuietZone;
    // Rounds up, so the side is at least kQrMinimumSide. With a minimum of 200 and 29 modules
    // across, (200 + 28) / 29 would give 7 pixels a module and a side of 203. The max keeps one
    // pixel even for a minimum of zero.
    return std::max(1, (kQrMinimumSide + with_quiet_zone - 1) / with_quiet_zone);
}

Result<std::vector<std::uint8_t>> qr_png(std::string_view text) {
    Result<QrModules> encoded = qr_modules(text);
    if (!encoded) return Error{encoded.error()};
    const QrModules& modules = *encoded;
    const int span = modules.size + 2 * kQrQuietZone;
    const int m = qr_module_pixels(modules.size);
    const int side = span * m;

    // Grey first (light 255, dark 0), then each pixel to RGBA: 128 and above is white,
    // below is the dark grey.
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(side) * side, 255);
    for (int y = 0; y < modules.size; ++y) {
        for (int x = 0; x < modules.size; ++x) {
            if (!modules.is_dark(x, y)) continue;
            for (int py = 0; py < m; ++py) {
                // Skips the border above and the pixel rows already passed: module (0, 0) starts
                // kQrQuietZone * m pixels down and as many to the right.
                std::uint8_t* row =
                    grey.data() + static_cast<std::size_t>((y + kQrQuietZone) * m + py) * side;
                std::fill_n(row + (x + kQrQuietZone) * m, m, std::uint8_t{0});
            }
        }
    }
    std::vector<std::uint8_t> rgba(grey.size() * 4);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const std::uint8_t v = grey[i] >= 128 ? 255 : 30;
        rgba[i * 4 + 0] = v;
        rgba[i * 4 + 1] = v;
        rgba[i * 4 + 2] = v;
        rgba[i * 4 + 3] = 255;
    }

    const std::unique_ptr<spng_ctx, SpngFree> context(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!context) return Error{"PNG encoding failed: out of memory"};
    // Has to be set before encoding: it makes spng collect the file in memory, where
    // spng_get_png_buffer finds it.
    if (int rc = spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1); rc != 0)
        return Error{png_error(rc)};
    // Zeroed first, which leaves the compression and filter methods at 0, the one value PNG
    // defines for each.
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(side);
    header.height = static_cast<std::uint32_t>(side);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    header.interlace_method = SPNG_INTERLACE_NONE;
    if (int rc = spng_set_ihdr(context.get(), &header); rc != 0) return Error{png_error(rc)};
    // SPNG_FMT_PNG means that the pixels already have the header's layout, so the buffer must hold
    // side * side * 4 bytes. Finalizing writes the closing chunk that completes the file.
    if (int rc = spng_encode_image(context.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
        rc != 0) {
        return Error{png_error(rc)};
    }
    std::size_t length = 0;
    int rc = 0;
    const std::unique_ptr<void, MallocFree> png(spng_get_png_buffer(context.get(), &length, &rc));
    if (!png) return Error{png_error(rc)};
    const auto* bytes = static_cast<const std::uint8_t*>(png.get());
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to i avoids size() - 3, which would wrap around for fewer than three bytes. The bytes
    // 4D 61 6E split into the six-bit groups 19, 22, 5 and 46, giving "TWFu".
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        // Absent bytes count as zero bits, and groups without data become '='. The byte 4D gives
        // "TQ==", the bytes 4D 61 give "TWE=".
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        if (rest == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Result<std::string> generate_qr(std::string_view url) {
    Result<std::vector<std::uint8_t>> png = qr_png(url);
    if (!png) return Error{png.error()};
    return "data:image/png;base64," + base64_encode(*png);
}

}  // namespace halvex
