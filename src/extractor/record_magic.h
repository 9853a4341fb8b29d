// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace halvex {

// The six bytes that open every broadcast record.
inline constexpr std::array<std::uint8_t, 6> kRecordMagic = {0xCA, 0xFE, 0xC0, 0xDE, 0xF0, 0x0D};

#if defined(__x86_64__) && defined(__SSE2__) && !defined(__AVX2__)
#define HALVEX_MAGIC_SEARCH_AVX2 1
namespace detail {
// find_magic_candidate in 32-byte steps, for processors with AVX2 (chosen at run time, as
// the build targets every x86-64); `bytes` holds at least 33 bytes.
std::size_t find_magic_candidate_avx2(std::span<const std::uint8_t> bytes);
inline const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace detail
#endif

// The offset of the first 0xCA in `bytes` that may begin a record magic as far as the next
// byte tells (followed by 0xFE, or the last byte), or bytes.size() when there is none.
// Random data holds a 0xCA every 256 bytes but "CA FE" only every 65536, so this skips
// far more than a search for 0xCA alone.
inline std::size_t find_magic_candidate(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
#if defined(HALVEX_MAGIC_SEARCH_AVX2)
    if (n >= 33 && detail::kHaveAvx2) return detail::find_magic_candidate_avx2(bytes);
#endif
    std::size_t i = 0;
#if defined(__SSE2__)
    if (n >= 17) {
        const __m128i first = _mm_set1_epi8(static_cast<char>(kRecordMagic[0]));
        const __m128i second = _mm_set1_epi8(static_cast<char>(kRecordMagic[1]));
        // Positions at..at+15, each with its next byte.
        const auto pairs_at = [&](std::size_t at) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + 1));
            return static_cast<unsigned>(_mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, second))));
        };
        for (; i + 17 <= n; i += 16) {
            if (const unsigned hits = pairs_at(i))
                return i + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        // The rest but the last byte, in one overlapping step (the overlap holds no hit).
        if (i < n - 1) {
            if (const unsigned hits = pairs_at(n - 17))
                return n - 17 + static_cast<std::size_t>(__builtin_ctz(hits));
        }
        i = n - 1;
    }
#endif
    for (; i < n; ++i) {
        if (p[i] == kRecordMagic[0] && (i + 1 == n || p[i + 1] == kRecordMagic[1])) return i;
    }
    return n;
}

// Finds record magics in a byte stream that arrives in pieces: equivalent to pushing every
// byte into a six-byte sliding window and testing the window, but it skips to the next
// place a magic may begin. The magic has no prefix that is also a suffix, so after a
// mismatch the match can only restart at the mismatching byte itself.
class MagicScanner {
  public:
    // Consumes bytes up to and including the first completed magic. Returns the number of
    // bytes consumed and sets `found` when a magic completed at the last consumed byte.
    std::size_t scan(std::span<const std::uint8_t> bytes, bool& found) {
        found = false;
        std::size_t i = 0;
        const std::size_t n = bytes.size();
        while (i < n) {
            if (matched_ == 0) {
                i += find_magic_candidate(bytes.subspan(i));
                if (i == n) return n;
            }
            const std::uint8_t b = bytes[i++];
            if (b == kRecordMagic[matched_]) {
                if (++matched_ == kRecordMagic.size()) {
                    matched_ = 0;
                    found = true;
                    return i;
                }
            } else {
                matched_ = (b == kRecordMagic[0]) ? 1 : 0;
            }
        }
        return n;
    }

    // Counts the magics completed within `bytes`.
    std::uint64_t count(std::span<const std::uint8_t> bytes) {
        std::uint64_t total = 0;
        while (!bytes.empty()) {
            bool found;
            bytes = bytes.subspan(scan(bytes, found));
            total += found;
        }
        return total;
    }

    void reset() { matched_ = 0; }
    // Bytes of a possible magic seen at the end of the input so far (0 to 5).
    std::size_t partial() const { return matched_; }

  private:
    std::size_t matched_ = 0;
};

}  // namespace halvex
