// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_magic.h"

#if defined(HALVEX_MAGIC_SEARCH_AVX2)
#include <immintrin.h>

namespace halvex::detail {

namespace {

// Positions at..at+31 of `p`, each with its next byte: bit k is set where at+k holds "CA FE".
[[gnu::target("avx2")]] unsigned pairs_at(const std::uint8_t* p, std::size_t at) {
    const __m256i first = _mm256_set1_epi8(static_cast<char>(kRecordMagic[0]));
    const __m256i second = _mm256_set1_epi8(static_cast<char>(kRecordMagic[1]));
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at + 1));
    return static_cast<unsigned>(_mm256_movemask_epi8(
        _mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, second))));
}

}  // namespace

[[gnu::target("avx2")]] std::size_t find_magic_candidate_avx2(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 33 <= n; i += 32) {
        if (const unsigned hits = pairs_at(p, i))
            return i + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    // The rest but the last byte, in one overlapping step (the overlap holds no hit).
    if (i < n - 1) {
        if (const unsigned hits = pairs_at(p, n - 33))
            return n - 33 + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    return p[n - 1] == kRecordMagic[0] ? n - 1 : n;
}

}  // namespace halvex::detail
#endif
