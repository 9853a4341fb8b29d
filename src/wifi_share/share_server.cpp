// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include "platform/json_fields.h"
#include "platform/json_writer.h"
#include "platform/os_error.h"
#include "platform/secure_random.h"
#include "platform/udp_address.h"

namespace halvex {

namespace {

// The state of `running`, read under the slot's lock.
WifiShareState state_of(const std::optional<AnnouncedShare>& running) {
    if (!running) return {};
    WifiShareState state{true, running->url, running->server.port(), std::nullopt};
    if (GuessingSummary guessing = running->server.guessing(); guessing.tries > 0)
        state.guessing = std::move(guessing);
    return state;
}

// The IPv4 address `host` names, as the system reads a numeric host (no name lookup), or
// why it names none.
Result<in_addr> parse_ipv4(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> found(list, &::freeaddrinfo);
    if (rc != 0) {
        const std::string reason = rc == EAI_SYSTEM ? last_os_error_text() : ::gai_strerror(rc);
        return Error{host + " is not an IPv4 address: " + reason};
    }
    return reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
}

// A socket listening on the first port from 8080 to 8084 that is free on `address` (named
// `host` in messages), or why there is none.
Result<FileHandle> listen_on_share_port(const in_addr& address, const std::string& host) {
    for (std::uint32_t port = kFirstSharePort; port <= kLastSharePort; ++port) {
        ListenAttempt attempt = listen_tcp(address, static_cast<std::uint16_t>(port));
        if (attempt.socket.is_open()) return std::move(attempt.socket);
        if (attempt.error == EADDRNOTAVAIL)
            return Error{host +
                         " is not an address of this machine: " + os_error_text(attempt.error)};
        // Only a port in use makes the next port worth a try.
        if (attempt.error != EADDRINUSE)
            return Error{"could not listen on " + host + ":" + std::to_string(port) + ": " +
                         os_error_text(attempt.error)};
    }
    return Error{"no free port from " + std::to_string(kFirstSharePort) + " to " +
                 std::to_string(kLastSharePort) + " on " + host + ": " + os_error_text(EADDRINUSE)};
}

}  // namespace

std::string to_json(const WifiShareState& state) {
    std::string out;
    JsonWriter w(out);
    write_json(w, state);
    return out;
}

std::string make_share_token() {
    std::uint8_t bytes[3] = {};
    if (!fill_secure_random(bytes)) {
        // The system's generator does not fail on a working system; random_device is the
        // best that is left.
        std::random_device device;
        const unsigned value = device();
        bytes[0] = static_cast<std::uint8_t>(value);
        bytes[1] = static_cast<std::uint8_t>(value >> 8);
        bytes[2] = static_cast<std::uint8_t>(value >> 16);
    }
    char token[7];
    std::snprintf(token, sizeof token, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    return token;
}

ShareStart start_share_server(ShareSlot& slot, const std::filesystem::path& output_dir,
                              const ShareOptions& options) {
    std::lock_guard lock(slot.mutex);
    // Stopping the running share first means "stop" always ends every share, no earlier
    // token stays valid, and its port is free again for this start.
    slot.running_share.reset();

    const std::optional<std::string> local =
        options.local_address ? options.local_address() : std::nullopt;
    const std::string bind_host = local ? *local : "0.0.0.0";
    const auto failed = [](std::string reason) {
        return ShareStart{WifiShareState{}, std::move(reason)};
    };

    const Result<in_addr> address = parse_ipv4(bind_host);
    if (!address) return failed(address.error());
    // The bind is the test of a free port: there is no probe that another program could
    // overtake before the server listens.
    Result<FileHandle> listener = listen_on_share_port(*address, bind_host);
    if (!listener) return failed(listener.error());
    Result<RunningShare> started =
        RunningShare::start(std::move(*listener), output_dir, make_share_token(), options.limits);
    if (!started) return failed(started.error());

    std::string url = "http://" + (local ? ipv4_text(ntohl(address->s_addr)) : "127.0.0.1") + ":" +
                      std::to_string(started->port()) + "/?t=" + started->token();
    slot.running_share.emplace(AnnouncedShare{std::move(*started), std::move(url)});
    return {state_of(slot.running_share), {}};
}

WifiShareState start_wifi_share(ShareSlot& slot, const std::filesystem::path& output_dir,
                                const ShareOptions& options) {
    ShareStart start = start_share_server(slot, output_dir, options);
    if (!start.failure.empty())
        std::fprintf(stderr, "Wi-Fi share: Server did not start: %s\n", start.failure.c_str());
    return std::move(start.state);
}

WifiShareState stop_wifi_share(ShareSlot& slot) {
    std::lock_guard lock(slot.mutex);
    slot.running_share.reset();
    return {};
}

WifiShareState get_wifi_share_state(ShareSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return state_of(slot.running_share);
}

}  // namespace halvex
