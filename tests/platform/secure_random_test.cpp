// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/secure_random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace halvex {
namespace {

// A request larger than one answer of the system's generator is filled to its last byte: every
// byte value turns up in each quarter of 1 MiB (a zero tail would leave a quarter short).
TEST(SecureRandomTest, FillsALargeBufferToItsEnd) {
    std::vector<std::uint8_t> bytes(1 << 20, 0);
    ASSERT_TRUE(fill_secure_random(bytes).ok());
    const std::size_t quarter = bytes.size() / 4;
    for (std::size_t start = 0; start < bytes.size(); start += quarter) {
        std::array<bool, 256> seen{};
        for (std::size_t i = start; i < start + quarter; ++i) seen[bytes[i]] = true;
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](bool b) { return b; }))
            << "quarter at " << start;
    }
}

TEST(SecureRandomTest, TwoDrawsDifferAndAnEmptyOneSucceeds) {
    std::array<std::uint8_t, 32> first{}, second{};
    ASSERT_TRUE(fill_secure_random(first).ok());
    ASSERT_TRUE(fill_secure_random(second).ok());
    EXPECT_NE(first, second);
    EXPECT_TRUE(fill_secure_random(std::span<std::uint8_t>{}).ok());
}

}  // namespace
}  // namespace halvex
