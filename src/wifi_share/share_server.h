#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "wifi_share/lan_address.h"
#include "wifi_share/stop_channel.h"

namespace halvex {

// The share server as the page sees it. `url` and `port` are absent when not serving
// (a start that finds no port keeps the previous `port`).
struct WifiShareState {
    bool running = false;
    std::optional<std::string> url;  // "http://" + host + ":" + port + "/?t=" + token
    std::optional<std::uint16_t> port;

    bool operator==(const WifiShareState&) const = default;
};

// {"running":…,"url":…,"port":…} in that order; an absent url or port is null.
std::string to_json(const WifiShareState& state);

// The sending end of the running server's stop channel, if any.
struct WifiStopSlot {
    std::mutex mutex;
    std::optional<StopSender> sender;
};

// The share state shared by the commands and the server thread.
struct LockedWifiShareState {
    std::mutex mutex;
    WifiShareState state;
};

// The share part of the application state. Whenever both are locked, `wifi_stop` is
// locked first and `wifi_state` second. Copies share the same slot and state.
struct ShareFlags {
    std::shared_ptr<WifiStopSlot> wifi_stop = std::make_shared<WifiStopSlot>();
    std::shared_ptr<LockedWifiShareState> wifi_state = std::make_shared<LockedWifiShareState>();
};

// How a share is set up; the defaults are the application's.
struct ShareOptions {
    // The local address to listen on and to put in the URL; none listens on every
    // interface and names 127.0.0.1 in the URL.
    std::function<std::optional<std::string>()> local_address = lan_ipv4_address;
    // Connections idle for this long are closed.
    std::chrono::seconds idle_timeout{30};
};

// The ports tried, in order.
inline constexpr std::uint16_t kFirstSharePort = 8080;
inline constexpr std::uint16_t kLastSharePort = 8084;

// A fresh share token: 24 bits from the system's secure random source as six lower-case
// hexadecimal digits.
std::string make_share_token();

// True when a listening TCP socket can be opened on `host`:`port` right now. The probe
// sets SO_REUSEADDR like the server, so only a live listener makes the port busy.
bool share_port_is_free(const std::string& host, std::uint16_t port);

// Starts sharing `output_dir` (not examined: a missing folder lists empty) on the first
// free port from 8080 to 8084 and returns the new state. A server still serving from an
// earlier start is stopped first, so only the newest token is ever accepted. Without a
// free port, or when the server cannot listen, the result has `running` false and no
// `url`. Never fails otherwise.
WifiShareState start_wifi_share(const ShareFlags& flags, const std::filesystem::path& output_dir,
                                const ShareOptions& options = {});

// Signals the running server, if any, to stop (it closes within milliseconds) and returns
// the cleared state. Does not wait for the server thread.
WifiShareState stop_wifi_share(const ShareFlags& flags);

// stop_wifi_share, then waits at most `timeout` for the server to have closed its socket
// and ended its thread.
WifiShareState stop_wifi_share_and_wait(const ShareFlags& flags, std::chrono::milliseconds timeout);

// A copy of the current state.
WifiShareState get_wifi_share_state(const ShareFlags& flags);

}  // namespace halvex
