// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/record_magic.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace halvex {
namespace {

// The first 0xCA followed by 0xFE or by nothing, byte by byte.
std::size_t reference_candidate(const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (b[i] == 0xCA && (i + 1 == b.size() || b[i + 1] == 0xFE)) return i;
    }
    return b.size();
}

// The vector steps and their overlapping last step must agree with the plain reading at
// every length and at every place of the pair, including across 16-byte steps and at the end.
TEST(MagicCandidate, AgreesWithAPlainScan) {
    std::mt19937 rng(5);
    for (std::size_t length = 0; length <= 80; ++length) {
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<std::uint8_t> b(length);
            // Few distinct values, so that CA, FE and CA FE pairs turn up often.
            for (auto& x : b) {
                const std::uint8_t pick[] = {0xCA, 0xFE, 0x00, 0x11};
                x = pick[rng() % 4];
            }
            ASSERT_EQ(find_magic_candidate(b), reference_candidate(b)) << "length " << length;
        }
    }
}

TEST(MagicScanner, FindsMagicsAcrossPieces) {
    const std::vector<std::uint8_t> stream = {0xCA, 0xCA, 0xFE, 0xC0, 0xDE, 0xF0, 0x0D,
                                              0x01, 0xCA, 0xFE, 0xC0, 0xDE, 0xF0, 0x0D};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        MagicScanner scanner;
        const std::span<const std::uint8_t> all(stream);
        EXPECT_EQ(scanner.count(all.first(cut)) + scanner.count(all.subspan(cut)), 2u)
            << "cut " << cut;
    }
}

}  // namespace
}  // namespace halvex
