// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/token_gate.h"

#include <gtest/gtest.h>

#include <string>

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Verdict = TokenGate::Verdict;
using Clock = TokenGate::Clock;

constexpr const char* kToken = "a1b2c3";

TEST(ConstantTimeEquals, ComparesWholeTexts) {
    const struct {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"a1b2c3", "a1b2c3", true},
        {"a1b2c4", "a1b2c3", false},
        {"b1b2c3", "a1b2c3", false},
        {"a1b2c", "a1b2c3", false},
        {"a1b2c3x", "a1b2c3", false},
        {"", "a1b2c3", false},
        {"", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(constant_time_equals(c.a, c.b), c.equal) << c.a;
}

// Ten wrong tokens within a minute lock an address out for a minute: every request from
// it, the right token too, is 429 without a look at the token; other addresses go on.
TEST(TokenGate, LocksOutOneAddressAndLetsTheOthersIn) {
    const Clock::time_point t0 = Clock::now();
    TokenGate gate(kToken, {}, t0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(gate.admit("10.0.0.7", "000000", t0), Verdict::Forbidden);
    EXPECT_EQ(gate.admit("10.0.0.7", "000001", t0 + 59s), Verdict::Forbidden);  // the tenth
    EXPECT_EQ(gate.admit("10.0.0.7", "000002", t0 + 59s), Verdict::TooMany);
    EXPECT_EQ(gate.admit("10.0.0.7", std::string(kToken), t0 + 60s), Verdict::TooMany);
    EXPECT_EQ(gate.retry_after("10.0.0.7", t0 + 60s), 59s);
    EXPECT_EQ(gate.admit("10.0.0.8", std::string(kToken), t0 + 60s), Verdict::Pass);

    // The lockout ends a minute after the tenth wrong token, with a fresh count.
    EXPECT_EQ(gate.admit("10.0.0.7", std::string(kToken), t0 + 119s), Verdict::Pass);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(gate.admit("10.0.0.7", "000000", t0 + 120s), Verdict::Forbidden);
    EXPECT_EQ(gate.admit("10.0.0.7", "000000", t0 + 120s), Verdict::Forbidden);
    EXPECT_EQ(gate.admit("10.0.0.7", "000000", t0 + 121s), Verdict::TooMany);

    // Nine wrong tokens a minute never lock an address out.
    for (int minute = 0; minute < 5; ++minute) {
        for (int i = 0; i < 9; ++i) {
            EXPECT_EQ(gate.admit("10.0.0.9", "000000", t0 + minute * 61s), Verdict::Forbidden);
        }
    }
}

// A request without a token (a browser's request for its site icon) is refused but is no
// guess.
TEST(TokenGate, NoTokenIsNoGuess) {
    const Clock::time_point t0 = Clock::now();
    TokenGate gate(kToken, {}, t0);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(gate.admit("10.0.0.7", std::nullopt, t0), Verdict::Forbidden);
    EXPECT_EQ(gate.summary(t0).tries, 0U);
    EXPECT_EQ(gate.admit("10.0.0.7", std::string(kToken), t0), Verdict::Pass);
}

// Guessing from many addresses is held in total: once the bucket is spent, a new address is
// answered 429 without its token being read, while an address that has shown the right
// token keeps working. Over a day the guesses that reach a comparison stay at the pace
// that makes the 2^24 tokens last more than a year.
TEST(TokenGate, HoldsGuessingFromManyAddressesInTotal) {
    const Clock::time_point t0 = Clock::now();
    TokenGate gate(kToken, {}, t0);
    EXPECT_EQ(gate.admit("10.0.0.2", std::string(kToken), t0), Verdict::Pass);

    std::uint64_t compared = 0;
    const auto day = 24h;
    std::uint64_t address = 1 << 16;  // 10.1.0.0 on, never 10.0.0.2
    for (Clock::duration at{}; at < day; at += 250ms) {
        // A new address every request, so that no address is ever locked out.
        const std::string client = "10." + std::to_string((address >> 16) & 255) + "." +
                                   std::to_string((address >> 8) & 255) + "." +
                                   std::to_string(address & 255);
        ++address;
        if (gate.admit(client, "ffffff", t0 + at) == Verdict::Forbidden) ++compared;
    }
    const double per_second = static_cast<double>(compared) / 86400.0;
    EXPECT_LE(compared, 60U + 86400U / 3U + 1U);
    EXPECT_GT(16777216.0 / per_second, 365.0 * 86400.0) << compared << " guesses in a day";

    gate.admit("10.9.9.8", "ffffff", t0 + day);  // takes what the pace allowed, if anything
    EXPECT_EQ(gate.admit("10.9.9.9", std::string(kToken), t0 + day), Verdict::TooMany);
    EXPECT_EQ(gate.admit("10.0.0.2", std::string(kToken), t0 + day), Verdict::Pass);
    // Once the pace allows a guess, the right token from a new address gets in and does not
    // use the guess up.
    EXPECT_EQ(gate.admit("10.9.9.9", std::string(kToken), t0 + day + 3s), Verdict::Pass);
    EXPECT_EQ(gate.admit("10.9.9.10", "ffffff", t0 + day + 3s), Verdict::Forbidden);
}

TEST(TokenGate, SummarySaysHowOftenAndFromWhere) {
    const Clock::time_point t0 = Clock::now();
    TokenGate gate(kToken, {}, t0);
    EXPECT_EQ(gate.summary(t0), GuessingSummary{});
    EXPECT_EQ(guessing_text(gate.summary(t0)), "");

    for (int i = 0; i < 240; ++i) gate.admit("10.0.0.7", "000000", t0);
    GuessingSummary one = gate.summary(t0);
    EXPECT_EQ(one.tries, 240U);
    EXPECT_TRUE(one.locked_out);
    EXPECT_EQ(guessing_text(one), "Wrong links were tried 240 times from 10.0.0.7");
    EXPECT_FALSE(gate.summary(t0 + 61s).locked_out);

    gate.admit("10.0.0.8", "000000", t0);
    EXPECT_EQ(guessing_text(gate.summary(t0)),
              "Wrong links were tried 241 times from 2 addresses (240 from 10.0.0.7)");
    TokenGate once(kToken, {}, t0);
    once.admit("10.0.0.8", "000000", t0);
    EXPECT_EQ(guessing_text(once.summary(t0)), "Wrong links were tried once from 10.0.0.8");
}

// Memory stays bounded whatever the number of addresses; those no longer tracked still count.
TEST(TokenGate, TracksABoundedNumberOfAddresses) {
    const Clock::time_point t0 = Clock::now();
    TokenGateLimits limits;
    limits.tracked_addresses = 4;
    limits.total_burst = 1000;
    TokenGate gate(kToken, limits, t0);
    for (int i = 0; i < 10; ++i) gate.admit("10.0.1." + std::to_string(i), "000000", t0 + i * 61s);
    const GuessingSummary summary = gate.summary(t0 + 700s);
    EXPECT_EQ(summary.tries, 10U);
    EXPECT_LE(summary.addresses, 5U);
    EXPECT_GE(summary.addresses, 2U);
}

}  // namespace
}  // namespace halvex
