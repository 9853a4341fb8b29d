// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/utf8.h"

namespace halvex {

namespace {

// Length of the valid UTF-8 sequence at the start of `s` (at least one byte available),
// or 0 when it is invalid. `*maximal` receives the length of the maximal subpart of an
// invalid sequence: the bytes that could still begin a valid one.
std::size_t sequence_length(std::string_view s, std::size_t* maximal) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    *maximal = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < need; ++i) {
        if (i >= s.size()) return 0;
        const unsigned char x = b(i);
        const unsigned char l = (i == 1) ? lo : 0x80;
        const unsigned char h = (i == 1) ? hi : 0xBF;
        if (x < l || x > h) return 0;
        *maximal = i + 1;
    }
    return need;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Fast path over ASCII, eight bytes at a time.
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            __builtin_memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= bytes.size()) break;
        std::size_t maximal;
        const std::size_t n = sequence_length(bytes.substr(i), &maximal);
        if (n == 0) return i;
        i += n;
    }
    return bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t good = valid_utf8_prefix(bytes);
        out.append(bytes.substr(0, good));
        bytes.remove_prefix(good);
        if (bytes.empty()) break;
        std::size_t maximal;
        (void)sequence_length(bytes, &maximal);
        out.append("\xEF\xBF\xBD");
        bytes.remove_prefix(maximal);
    }
    return out;
}

}  // namespace halvex
