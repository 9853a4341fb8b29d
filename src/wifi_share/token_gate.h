// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/json_fields.h"

namespace halvex {

// How many wrong tokens the share lets through before it stops looking at them.
struct TokenGateLimits {
    // One client address: this many wrong tokens within the window lock it out: every
    // request from it is then answered 429 for the lockout time, without a look at its token.
    unsigned per_address = 10;
    std::chrono::milliseconds window{std::chrono::minutes(1)};
    std::chrono::milliseconds lockout{std::chrono::minutes(1)};
    // All addresses that have not shown the right token yet, together: a bucket of this many
    // wrong tokens, refilled by one every `refill`. With one every 3 s, trying each of the
    // 2^24 tokens takes more than 580 days; an empty bucket answers such addresses 429.
    unsigned total_burst = 60;
    std::chrono::milliseconds refill{std::chrono::seconds(3)};
    // Addresses remembered at once; past that, new ones are held by the total limit alone.
    std::size_t tracked_addresses = 4096;
};

// What the share has seen of guessing: wrong tokens (and requests refused while an address
// was locked out) since it started.
struct GuessingSummary {
    std::uint64_t tries = 0;  // 0: no guessing seen
    std::uint64_t addresses = 0;
    std::string top_address;  // the address with the most tries
    std::uint64_t top_tries = 0;
    bool locked_out = false;  // some address is refused right now

    bool operator==(const GuessingSummary&) const = default;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"tries", &GuessingSummary::tries},
                          JsonField{"addresses", &GuessingSummary::addresses},
                          JsonField{"address", &GuessingSummary::top_address},
                          JsonField{"addressTries", &GuessingSummary::top_tries},
                          JsonField{"lockedOut", &GuessingSummary::locked_out}};
    }
};

// "Wrong links were tried 240 times from 10.0.0.7", or with several addresses "… 250 times
// from 3 addresses (240 from 10.0.0.7)"; empty when no guessing was seen.
std::string guessing_text(const GuessingSummary& summary);

// Equality of two texts in a time that does not depend on where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// Guards a share's token against guessing. Thread-safe: every request thread asks it.
class TokenGate {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Verdict {
        Pass,       // the right token: answer the request
        Forbidden,  // no token or a wrong one: 403
        TooMany,    // locked out, or the total of wrong tokens is spent: 429, token not read
    };

    explicit TokenGate(std::string token, TokenGateLimits limits = {},
                       Clock::time_point now = Clock::now());

    // The verdict on a request from `client` (its address as text) that carries `presented`
    // (the decoded "t" value, none when it has none). A request without a token is refused
    // without counting as a guess (a browser asks for its site icon so).
    Verdict admit(const std::string& client, const std::optional<std::string>& presented,
                  Clock::time_point now = Clock::now());

    // How long `client`, answered 429, should wait: the rest of its lockout, else the time
    // the total limit takes to allow another guess.
    std::chrono::milliseconds retry_after(const std::string& client,
                                          Clock::time_point now = Clock::now()) const;

    GuessingSummary summary(Clock::time_point now = Clock::now()) const;

    const std::string& token() const { return token_; }

  private:
    struct Address {
        Clock::time_point window_start{};
        unsigned wrong_in_window = 0;
        Clock::time_point locked_until{};
        std::uint64_t tries = 0;
        bool knows_token = false;
    };

    Address* find_or_track(const std::string& client, Clock::time_point now);
    void count_try(Address* address);
    bool take_from_bucket(Clock::time_point now);

    const std::string token_;
    const TokenGateLimits limits_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Address> addresses_;
    double bucket_ = 0;
    Clock::time_point bucket_time_;
    std::uint64_t tries_ = 0;
    std::uint64_t untracked_tries_ = 0;
};

}  // namespace halvex
