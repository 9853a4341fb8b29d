// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "platform/json_fields.h"
#include "wifi_share/lan_address.h"
#include "wifi_share/running_share.h"

namespace halvex {

// The share server as the page sees it. `url` and `port` are absent when not serving;
// `guessing` is absent until a wrong token reached the running share.
struct WifiShareState {
    bool running = false;
    std::optional<std::string> url;  // "http://" + host + ":" + port + "/?t=" + token
    std::optional<std::uint16_t> port;
    std::optional<GuessingSummary> guessing;

    bool operator==(const WifiShareState&) const = default;

    static constexpr auto json_fields() {
        return std::tuple{JsonField{"running", &WifiShareState::running},
                          JsonField{"url", &WifiShareState::url},
                          JsonField{"port", &WifiShareState::port},
                          JsonField{"guessing", &WifiShareState::guessing}};
    }
};

// {"running":…,"url":…,"port":…,"guessing":…} in that order; an absent member is null,
// guessing else {"tries":…,"addresses":…,"address":…,"addressTries":…,"lockedOut":…}.
std::string to_json(const WifiShareState& state);

// A running share and the address it is announced under.
struct AnnouncedShare {
    RunningShare server;
    std::string url;  // "http://" + host + ":" + port + "/?t=" + token
};

// The share of the application or of `halvex share`: at most one runs at a time. Starting
// and stopping hold the lock throughout, so they never interleave, and the state reported
// is read from the running share under the same lock. Destroying the slot stops the share.
struct ShareSlot {
    std::mutex mutex;
    std::optional<AnnouncedShare> running_share;
};

// How a share is set up; the defaults are the application's.
struct ShareOptions {
    // The local address to listen on and to put in the URL; none listens on every
    // interface and names 127.0.0.1 in the URL.
    std::function<std::optional<std::string>()> local_address = lan_ipv4_address;
    ShareLimits limits;
};

// The ports tried, in order.
inline constexpr std::uint16_t kFirstSharePort = 8080;
inline constexpr std::uint16_t kLastSharePort = 8084;

// A fresh share token: 24 bits from the system's secure random source as six lower-case
// hexadecimal digits.
std::string make_share_token();

// What a start did: the new state and, when it does not have `running` true, the reason.
struct ShareStart {
    WifiShareState state;
    std::string failure;  // empty when the share runs
};

// Starts sharing `output_dir` (not examined: a missing folder lists empty) on the first
// free port from 8080 to 8084 and returns the new state. A share still running from an
// earlier start is stopped first, so only the newest token is ever accepted. Without a
// free port, or when the address is not an IPv4 address of this machine, the state has
// `running` false and no `url`, and `failure` tells why, e.g. "no free port from 8080 to
// 8084 on 192.168.1.20: Address already in use (os error 98)".
ShareStart start_share_server(ShareSlot& slot, const std::filesystem::path& output_dir,
                              const ShareOptions& options = {});

// start_share_server for the application's command: the state only; the reason of a
// failure goes to the application's log (standard error).
WifiShareState start_wifi_share(ShareSlot& slot, const std::filesystem::path& output_dir,
                                const ShareOptions& options = {});

// Stops the running share, if any: its listening socket and connections are closed when
// this returns (within milliseconds, also with downloads running). Returns the cleared state.
WifiShareState stop_wifi_share(ShareSlot& slot);

// The state of the running share, if any.
WifiShareState get_wifi_share_state(ShareSlot& slot);

}  // namespace halvex
