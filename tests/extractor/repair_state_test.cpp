// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/repair_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace halvex {
namespace {

// A state with held ranges and one copy of two runs: one placed, one of 300 bytes waiting.
RepairState sample_state() {
    RepairState state;
    state.declared_size = 10000;
    state.stamp = {10000, 1700000000, 123456789, 0xABCDEF01};
    state.copies = 3;
    state.held.add(0, 4000);
    state.held.add(6000, 7000);
    UnplacedCopy copy(4000, 10000);
    EXPECT_TRUE(copy.begin_run(0, 184));
    EXPECT_TRUE(copy.begin_run(0, 368));
    std::vector<OffsetChain::Run> links = copy.chain().runs();
    links[0].size = 100;
    links[1].size = 300;
    std::vector<UnplacedCopy::Run> runs(2);
    runs[0].placed = true;
    runs[1].bytes.assign(300, 0x5A);
    std::optional<OffsetChain> chain = OffsetChain::restore(4000, 10000, links);
    EXPECT_TRUE(chain.has_value());
    std::optional<UnplacedCopy> restored =
        UnplacedCopy::restore(std::move(*chain), std::move(runs), 10000);
    EXPECT_TRUE(restored.has_value());
    state.unplaced.push_back(std::move(*restored));
    // Block 1 is disputed by two versions, the held one of which is only part of the block.
    state.disputes.push_back({1, {{0, 1, true}, {0x1234567890ABCDEF, 1, false}}, 0});
    return state;
}

TEST(RepairState, ReadsBackWhatItWrote) {
    const std::vector<std::uint8_t> bytes = encode_repair_state(sample_state(), 1 << 20);
    const std::optional<RepairState> back = decode_repair_state(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->declared_size, 10000u);
    EXPECT_EQ(back->stamp, sample_state().stamp);
    EXPECT_EQ(back->copies, 3u);
    EXPECT_EQ(back->held.ranges(), sample_state().held.ranges());
    ASSERT_EQ(back->unplaced.size(), 1u);
    EXPECT_EQ(back->unplaced[0].unplaced_bytes(), 300u);
    EXPECT_EQ(back->unplaced[0].chain().runs().size(), 2u);
    EXPECT_EQ(back->unplaced[0].runs()[1].bytes, std::vector<std::uint8_t>(300, 0x5A));
    EXPECT_EQ(back->disputes, sample_state().disputes);
    // Written again, byte for byte the same.
    EXPECT_EQ(encode_repair_state(*back, 1 << 20), bytes);
}

TEST(RepairState, RefusesEveryDamagedForm) {
    const std::vector<std::uint8_t> bytes = encode_repair_state(sample_state(), 1 << 20);
    for (std::size_t cut = 0; cut < bytes.size(); cut += 7) {
        EXPECT_FALSE(decode_repair_state({bytes.data(), cut}).has_value()) << "cut at " << cut;
    }
    for (std::size_t at = 0; at < bytes.size(); at += 5) {
        std::vector<std::uint8_t> flipped = bytes;
        flipped[at] ^= 0x10;
        EXPECT_FALSE(decode_repair_state(flipped).has_value()) << "flipped at " << at;
    }
}

// The waiting runs take no more bytes than the file misses: they are left out when they do
// not fit. The held ranges always go in: without them the file would look complete.
TEST(RepairState, FitsWithinItsLimit) {
    const std::vector<std::uint8_t> whole = encode_repair_state(sample_state(), 1 << 20);
    const std::vector<std::uint8_t> without_runs =
        encode_repair_state(sample_state(), whole.size() - 1);
    ASSERT_FALSE(without_runs.empty());
    EXPECT_LT(without_runs.size(), whole.size() - 300);
    const std::optional<RepairState> back = decode_repair_state(without_runs);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->unplaced.empty());
    EXPECT_EQ(back->held.ranges(), sample_state().held.ranges());
    EXPECT_EQ(encode_repair_state(sample_state(), 0), without_runs);
}

}  // namespace
}  // namespace halvex
