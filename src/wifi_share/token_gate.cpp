// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/token_gate.h"

#include <algorithm>

namespace halvex {

namespace {

std::string times(std::uint64_t n) {
    return n == 1 ? std::string("once") : std::to_string(n) + " times";
}

}  // namespace

std::string guessing_text(const GuessingSummary& summary) {
    if (summary.tries == 0) return {};
    std::string text = "Wrong links were tried " + times(summary.tries) + " from ";
    // When the only tries seen came from untracked clients, summary() reports one address without
    // its text, hence the wording "one address".
    if (summary.addresses <= 1) {
        text += summary.top_address.empty() ? std::string("one address") : summary.top_address;
    } else {
        text += std::to_string(summary.addresses) + " addresses";
        if (!summary.top_address.empty())
            text += " (" + std::to_string(summary.top_tries) + " from " + summary.top_address + ")";
    }
    return text;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    // Every byte of `b` is looked at whatever `a` holds; a length difference only adds to
    // the difference.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    // admit() passes the token as `b`, so the number of rounds follows the token's length and not
    // that of the presented text.
    for (std::size_t i = 0; i < b.size(); ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ static_cast<unsigned char>(b[i]));
    }
    return difference == 0;
}

TokenGate::TokenGate(std::string token, TokenGateLimits limits, Clock::time_point now)
    : token_(std::move(token)),
      limits_(limits),
      bucket_(static_cast<double>(limits.total_burst)),
      bucket_time_(now) {}

// Returns null when the table is full and nothing in it is idle. The pointer survives growth of
// the map, since unordered_map keeps its elements in place, but not erasure of its entry. The
// caller holds mutex_.
TokenGate::Address* TokenGate::find_or_track(const std::string& client, Clock::time_point now) {
    if (auto it = addresses_.find(client); it != addresses_.end()) return &it->second;
    if (addresses_.size() >= limits_.tracked_addresses) {
        // Forget the addresses that hold nothing worth keeping: not locked out, no recent
        // wrong token, not known to hold the token. Their tries stay in the totals.
        for (auto it = addresses_.begin(); it != addresses_.end();) {
            const Address& a = it->second;
            // After a lockout window_start equals locked_until, so such an entry stays for one
            // more window once the lock has ended.
            const bool idle =
                a.locked_until <= now && now - a.window_start >= limits_.window && !a.knows_token;
            if (idle) {
                untracked_tries_ += a.tries;
                it = addresses_.erase(it);
            } else {
                ++it;
            }
        }
        if (addresses_.size() >= limits_.tracked_addresses) return nullptr;
    }
    return &addresses_.emplace(client, Address{}).first->second;
}

// Keeps tries_ equal to the tries of the tracked addresses plus untracked_tries_; null stands for
// a client that found no room in the table.
void TokenGate::count_try(Address* address) {
    ++tries_;
    if (address != nullptr) {
        ++address->tries;
    } else {
        ++untracked_tries_;
    }
}

// Refills by elapsed time before taking: with the default 3 s, 7.5 s add 2.5, and the fraction is
// kept for later. The default `now` is read before the lock is taken, so a thread may bring an
// earlier time than the last one; the max() keeps that from draining the bucket.
bool TokenGate::take_from_bucket(Clock::time_point now) {
    const double refilled = std::chrono::duration<double>(now - bucket_time_).count() /
                            std::chrono::duration<double>(limits_.refill).count();
    bucket_ = std::min(static_cast<double>(limits_.total_burst), bucket_ + std::max(0.0, refilled));
    bucket_time_ = now;
    if (bucket_ < 1) return false;
    bucket_ -= 1;
    return true;
}

TokenGate::Verdict TokenGate::admit(const std::string& client,
                                    const std::optional<std::string>& presented,
                                    Clock::time_point now) {
    std::lock_guard lock(mutex_);
    auto it = addresses_.find(client);
    Address* address = it != addresses_.end() ? &it->second : nullptr;
    // Requests refused here count as tries but do not lengthen the lockout.
    if (address != nullptr && address->locked_until > now) {
        if (presented) count_try(address);
        return Verdict::TooMany;
    }
    if (!presented) return Verdict::Forbidden;

    // Knowing the token exempts an address from the shared bucket only; its own limit of wrong
    // tokens still applies below.
    const bool known = address != nullptr && address->knows_token;
    // A new address is only heard while the total allows another guess; an address that
    // has shown the right token is not held by the others' guessing.
    if (!known && !take_from_bucket(now)) {
        // The token has not been compared, so wrong_in_window stays as it is and this refusal
        // cannot lead to a lockout.
        count_try(address != nullptr ? address : find_or_track(client, now));
        return Verdict::TooMany;
    }
    if (constant_time_equals(*presented, token_)) {
        if (!known) {
            // The guess was not one: give it back.
            bucket_ = std::min(static_cast<double>(limits_.total_burst), bucket_ + 1);
            // Without room in the table the client still passes, but is not remembered and must
            // draw on the bucket again next time.
            if (address == nullptr) address = find_or_track(client, now);
            if (address != nullptr) address->knows_token = true;
        }
        return Verdict::Pass;
    }

    if (address == nullptr) address = find_or_track(client, now);
    count_try(address);
    if (address != nullptr) {
        if (now - address->window_start >= limits_.window) {
            address->window_start = now;
            address->wrong_in_window = 0;
        }
        // By default the tenth wrong token in a window sets the lock. That request itself still
        // gets Forbidden; the next one gets TooMany. Moving window_start to the end of the lock
        // gives the address a fresh window with a count of zero afterwards.
        if (++address->wrong_in_window >= limits_.per_address) {
            address->locked_until = now + limits_.lockout;
            address->wrong_in_window = 0;
            address->window_start = address->locked_until;
        }
    }
    return Verdict::Forbidden;
}

std::chrono::milliseconds TokenGate::retry_after(const std::string& client,
                                                 Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    const auto it = addresses_.find(client);
    if (it == addresses_.end() || it->second.locked_until <= now) return limits_.refill;
    // Rounded up, so that a client waiting exactly this long does not return while still locked
    // out.
    return std::chrono::ceil<std::chrono::milliseconds>(it->second.locked_until - now);
}

GuessingSummary TokenGate::summary(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    GuessingSummary summary;
    summary.tries = tries_;
    for (const auto& [client, address] : addresses_) {
        if (address.tries == 0) continue;
        ++summary.addresses;
        // The map has no defined order, so a tie goes to the smaller address text; otherwise equal
        // counts could report a different address from call to call.
        if (address.tries > summary.top_tries ||
            (address.tries == summary.top_tries && client < summary.top_address)) {
            summary.top_tries = address.tries;
            summary.top_address = client;
        }
        if (address.locked_until > now) summary.locked_out = true;
    }
    // Tries of addresses no longer tracked came from at least one more.
    if (untracked_tries_ > 0) ++summary.addresses;
    return summary;
}

}  // namespace halvex
