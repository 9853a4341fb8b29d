// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/byte_ranges.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace halvex {
namespace {

using Ranges = std::vector<ByteRange>;

TEST(ByteRanges, AddingMergesOverlappingAndTouchingRanges) {
    // Ranges are half-open and come out sorted, whatever the order of adding. An empty one such as
    // 5..5 leaves no trace. In the last case 21..29 stays separate, since bytes 20 and 29 are
    // missing on either side of it.
    const struct {
        std::vector<std::pair<std::uint64_t, std::uint64_t>> added;
        Ranges expected;
    } cases[] = {
        {{}, {}},
        {{{5, 5}}, {}},
        {{{0, 10}}, {{0, 10}}},
        {{{20, 30}, {0, 10}}, {{0, 10}, {20, 30}}},
        {{{0, 10}, {10, 20}}, {{0, 20}}},           // touching
        {{{0, 10}, {5, 15}}, {{0, 15}}},            // overlapping
        {{{0, 10}, {20, 30}, {9, 21}}, {{0, 30}}},  // bridging two
        {{{0, 10}, {20, 30}, {40, 50}, {5, 45}}, {{0, 50}}},
        {{{10, 20}, {12, 18}}, {{10, 20}}},  // inside
        {{{10, 20}, {30, 40}, {0, 5}, {21, 29}}, {{0, 5}, {10, 20}, {21, 29}, {30, 40}}},
    };
    for (const auto& c : cases) {
        ByteRanges set;
        for (const auto& [b, e] : c.added) set.add(b, e);
        EXPECT_EQ(set.ranges(), c.expected);
    }
}

TEST(ByteRanges, CoverageHeldAndMissingParts) {
    ByteRanges set;
    set.add(10, 20);
    set.add(30, 40);
    EXPECT_EQ(set.total(), 20u);
    EXPECT_TRUE(set.covers(10, 20));
    // An empty range is covered wherever it lies, inside a held range or, like 0..0, outside them
    // all.
    EXPECT_TRUE(set.covers(12, 12));
    EXPECT_TRUE(set.covers(0, 0));
    EXPECT_FALSE(set.covers(10, 21));
    EXPECT_FALSE(set.covers(9, 20));
    // Both ends are held, but the gap 20..30 between them is not.
    EXPECT_FALSE(set.covers(15, 35));
    EXPECT_EQ(set.held_within(0, 100), (Ranges{{10, 20}, {30, 40}}));
    // Held ranges are clipped to the window: 10..20 gives 15..20 and 30..40 gives 30..35.
    EXPECT_EQ(set.held_within(15, 35), (Ranges{{15, 20}, {30, 35}}));
    EXPECT_EQ(set.held_within(20, 30), Ranges{});
    EXPECT_EQ(set.missing_within(0, 50), (Ranges{{0, 10}, {20, 30}, {40, 50}}));
    EXPECT_EQ(set.missing_within(15, 35), (Ranges{{20, 30}}));
    EXPECT_EQ(set.missing_within(12, 18), Ranges{});
    EXPECT_EQ(ByteRanges().missing_within(3, 7), (Ranges{{3, 7}}));
    EXPECT_TRUE(set.intersects(19, 31));
    // The end is exclusive: 20..30 touches both ranges but shares no byte with either. An empty
    // range intersects nothing, even inside a held one.
    EXPECT_FALSE(set.intersects(20, 30));
    EXPECT_FALSE(set.intersects(15, 15));
}

TEST(ByteRanges, RemovingCutsAndSplitsRanges) {
    const struct {
        std::uint64_t begin, end;
        Ranges left;
    } cases[] = {
        {15, 35, {{10, 15}, {35, 40}}},            // the end of one, the start of the next
        {12, 18, {{10, 12}, {18, 20}, {30, 40}}},  // splits one
        {0, 100, {}},
        {20, 30, {{10, 20}, {30, 40}}},  // between them: nothing
        {30, 30, {{10, 20}, {30, 40}}},
    };
    // Every case starts again from 10..20 and 30..40, because `remove` changes the set. Removing
    // 12..18 leaves 10..12 and 18..20, while the empty 30..30 cuts nothing.
    for (const auto& c : cases) {
        ByteRanges set;
        set.add(10, 20);
        set.add(30, 40);
        set.remove(c.begin, c.end);
        EXPECT_EQ(set.ranges(), c.left) << c.begin << ".." << c.end;
    }
}

}  // namespace
}  // namespace halvex
