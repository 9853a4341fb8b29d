// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/offset_chain.h"

#include <gtest/gtest.h>

namespace halvex {
namespace {

using Bounds = OffsetChain::Bounds;

TEST(OffsetChain, GapsWidenTheBoundsOfEveryLaterRun) {
    OffsetChain chain(1000, 100000);
    ASSERT_TRUE(chain.add_run(0, 184, 500));
    ASSERT_TRUE(chain.add_run(0, 368, 700));
    EXPECT_EQ(chain.bounds(0), (Bounds{1000, 1184}));
    EXPECT_EQ(chain.bounds(1), (Bounds{1500, 1500 + 184 + 368}));
}

TEST(OffsetChain, EvidenceAboutALaterRunBoundsTheEarlierOnes) {
    // The certain bytes end at 1000; two gaps of one packet each. Where the second run
    // begins bounds the first: only the sum of the two gaps (200 bytes) is known.
    OffsetChain chain(1000, 3000);
    ASSERT_TRUE(chain.add_run(0, 184, 800));
    ASSERT_TRUE(chain.add_run(0, 184, 1000));
    ASSERT_TRUE(chain.narrow(1, 2000, 2000));
    EXPECT_EQ(chain.bounds(0), (Bounds{1016, 1184}));
    EXPECT_FALSE(chain.bounds(0).fixed());

    // Evidence about the first run fixes it; the second stays where it was put.
    ASSERT_TRUE(chain.narrow(0, 1176, 1176));
    EXPECT_EQ(chain.bounds(0), (Bounds{1176, 1176}));
    EXPECT_EQ(chain.bounds(1), (Bounds{2000, 2000}));
}

TEST(OffsetChain, BytesGivenUpWithAGapAreItsLeastSize) {
    OffsetChain chain(1000, 100000);
    ASSERT_TRUE(chain.add_run(3, 3 + 184, 500));
    EXPECT_EQ(chain.bounds(0), (Bounds{1003, 1187}));
    chain.extend_last_run(100);
    ASSERT_TRUE(chain.add_run(2, 2 + 184, 10));
    EXPECT_EQ(chain.bounds(1), (Bounds{1605, 1973}));
    ASSERT_TRUE(chain.narrow(1, 1605, 1605));
    EXPECT_EQ(chain.bounds(0), (Bounds{1003, 1003}));
}

TEST(OffsetChain, EvidenceInTheMiddleNarrowsBothNeighbours) {
    OffsetChain chain(0, 1000000);
    ASSERT_TRUE(chain.add_run(0, 1000, 100));
    ASSERT_TRUE(chain.add_run(0, 1000, 100));
    ASSERT_TRUE(chain.add_run(0, 1000, 100));
    ASSERT_TRUE(chain.narrow(1, 1500, 1500));
    EXPECT_EQ(chain.bounds(0), (Bounds{400, 1000}));
    EXPECT_EQ(chain.bounds(2), (Bounds{1600, 2600}));
}

TEST(OffsetChain, BoundsThatCannotHoldAreReported) {
    OffsetChain outside(1000, 100000);
    ASSERT_TRUE(outside.add_run(0, 184, 10));
    EXPECT_FALSE(outside.narrow(0, 2000, 2100));

    // The second run cannot begin where the first one's gap cannot reach.
    OffsetChain unreachable(1000, 100000);
    ASSERT_TRUE(unreachable.add_run(0, 184, 500));
    ASSERT_TRUE(unreachable.add_run(0, 184, 500));
    EXPECT_FALSE(unreachable.narrow(1, 1000, 1400));

    OffsetChain past_end(3000, 3000);
    EXPECT_TRUE(past_end.add_run(0, 184, 10));  // begins at the end: bytes of the next record
    OffsetChain beyond(3000, 3000);
    ASSERT_TRUE(beyond.add_run(0, 184, 10));
    EXPECT_FALSE(beyond.add_run(0, 184, 10));
}

}  // namespace
}  // namespace halvex
