// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/offset_fit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace halvex {
namespace {

using Kind = OffsetFit::Kind;

// A file of which only `held` is known, read from memory.
struct File {
    std::vector<std::uint8_t> bytes;
    ByteRanges held;

    // The returned reader captures `this` and copies without a bounds check, so the File must
    // outlive it and `held` must stay within `bytes`. The bytes outside `held` can be read too:
    // the reader does not enforce what is known.
    HeldReader reader() const {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) -> Result<void> {
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            return {};
        };
    }
    std::span<const std::uint8_t> run(std::uint64_t offset, std::size_t size) const {
        return std::span(bytes).subspan(offset, size);
    }
};

// The same seed gives the same bytes on each run. `held` is left empty, so a test must add the
// ranges that are to count as evidence.
File random_file(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    File f;
    f.bytes.resize(size);
    for (auto& b : f.bytes) b = static_cast<std::uint8_t>(rng());
    return f;
}

constexpr std::uint64_t kBudget = 1 << 20;

TEST(OffsetFit, RandomBytesFitOnlyWhereTheyCameFrom) {
    File f = random_file(20000, 1);
    // With the whole file held, each offset from 4448 to 5010 can be checked against real bytes,
    // and 700 random bytes agree only at 5000.
    f.held.add(0, 20000);
    const auto fit =
        fit_offset(f.run(5000, 700), 5000 - 184 * 3, 5000 + 10, 20000, f.held, f.reader(), kBudget);
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, (OffsetFit{Kind::kUnique, 5000, 5000}));
}

TEST(OffsetFit, EvidenceDecidesOrLeavesTheRunUnplaced) {
    File f = random_file(20000, 2);
    // The run covers [8000, 8500). With [8400, 8450) held, a start up to 7900 ends by 8400 and
    // meets no evidence. From 7901 on the run overlaps the held bytes and only 8000 agrees, so the
    // answer spans 7000 to 8000.
    const std::span<const std::uint8_t> run = f.run(8000, 500);
    struct Case {
        const char* what;
        std::vector<ByteRange> held;
        std::uint64_t lo, hi;
        OffsetFit expected;
    } cases[] = {
        {"nothing held: every offset fits", {}, 7900, 8100, {Kind::kAmbiguous, 7900, 8100}},
        {"held only before the bounds", {{0, 7000}}, 7900, 8100, {Kind::kAmbiguous, 7900, 8100}},
        // Every offset in the bounds overlaps [8200, 8300): only the true one agrees.
        {"a held range inside the run", {{8200, 8300}}, 7900, 8100, {Kind::kUnique, 8000, 8000}},
        // Offsets below 7800 would end before 8300, where the held range begins.
        {"held range reached only by the later offsets",
         {{8400, 8450}},
         7000,
         8100,
         {Kind::kAmbiguous, 7000, 8000}},
        {"the truth outside the bounds", {{0, 20000}}, 8010, 8100, {}},
        {"past the end of the file", {{0, 20000}}, 20001, 20100, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own copy with nothing held, so the ranges of one case cannot serve as
        // evidence in the next.
        File g = f;
        for (const ByteRange& r : c.held) g.held.add(r.begin, r.end);
        const auto fit = fit_offset(run, c.lo, c.hi, 20000, g.held, g.reader(), kBudget);
        ASSERT_TRUE(fit) << c.what;
        EXPECT_EQ(*fit, c.expected) << c.what;
    }
}

TEST(OffsetFit, RepetitiveBytesStayAmbiguous) {
    File zeros;
    zeros.bytes.assign(10000, 0);
    zeros.held.add(0, 10000);
    auto fit =
        fit_offset(zeros.run(4000, 1000), 3900, 4100, 10000, zeros.held, zeros.reader(), kBudget);
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, (OffsetFit{Kind::kAmbiguous, 3900, 4100}));

    // Blocks of 64 bytes repeated: every 64th offset fits.
    File blocks = random_file(64, 3);
    for (int i = 0; i < 200; ++i)
        blocks.bytes.insert(blocks.bytes.end(), blocks.bytes.begin(), blocks.bytes.begin() + 64);
    blocks.held.add(0, blocks.bytes.size());
    // The bounds 6300 to 6500 contain three multiples of 64: 6336, 6400 and 6464. `first` and
    // `last` are the outermost fits; the offsets between them need not fit.
    fit = fit_offset(blocks.run(6400, 640), 6400 - 100, 6400 + 100, blocks.bytes.size(),
                     blocks.held, blocks.reader(), kBudget);
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, (OffsetFit{Kind::kAmbiguous, 6400 - 64, 6400 + 64}));
}

TEST(OffsetFit, BytesPastTheEndOfTheFileAreNotCompared) {
    // The copy ran on into the next record, whose magic was lost.
    File f = random_file(3000, 4);
    f.held.add(0, 3000);
    std::vector<std::uint8_t> run(f.bytes.begin() + 2500, f.bytes.end());
    // Placed at 2500, the 800 bytes would end at 3300. Only the first 500 lie inside the file of
    // 3000 bytes, and the 300 bytes of 0xEE must not count against the true offset.
    run.insert(run.end(), 300, 0xEE);
    const auto fit = fit_offset(run, 2400, 2600, 3000, f.held, f.reader(), kBudget);
    ASSERT_TRUE(fit);
    EXPECT_EQ(*fit, (OffsetFit{Kind::kUnique, 2500, 2500}));
}

TEST(OffsetFit, AnExhaustedBudgetNeverRulesOutTheTruth) {
    // Zeros with a single different byte at the end: every wrong offset agrees for a long
    // way before it is ruled out.
    File f;
    f.bytes.assign(100000, 0);
    // The run [10000, 60001) ends with this byte. A wrong offset meets its first mismatch only
    // after at least 49000 equal zeros.
    f.bytes[60000] = 1;
    f.held.add(0, 100000);
    const auto fit =
        fit_offset(f.run(10000, 50001), 9000, 11000, 100000, f.held, f.reader(), 200000);
    ASSERT_TRUE(fit);
    // Running out of budget may leave wrong offsets in the answer, so only the kind is fixed, and
    // that 10000 still lies between `first` and `last`.
    EXPECT_EQ(fit->kind, Kind::kAmbiguous);
    EXPECT_LE(fit->first, 10000u);
    EXPECT_GE(fit->last, 10000u);

    // Comparing 2001 offsets over 50001 bytes each takes about 100 million byte comparisons at
    // most, far below 2^40, so the same search now reaches a unique answer.
    const auto all = fit_offset(f.run(10000, 50001), 9000, 11000, 100000, f.held, f.reader(),
                                std::uint64_t{1} << 40);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (OffsetFit{Kind::kUnique, 10000, 10000}));
}

TEST(OffsetFit, AReadFailureIsReported) {
    File f = random_file(1000, 5);
    f.held.add(0, 1000);
    // The whole file is held, so the search has evidence to read; the reader's error must come
    // back as it is, not turn into a fit or a mismatch.
    const HeldReader failing = [](std::uint64_t, std::span<std::uint8_t>) -> Result<void> {
        return Error{"Input/output error (os error 5)"};
    };
    const auto fit = fit_offset(f.run(100, 100), 0, 200, 1000, f.held, failing, kBudget);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error(), "Input/output error (os error 5)");
}

}  // namespace
}  // namespace halvex
