#include "wifi_share/share_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <thread>

#include "platform/file_handle.h"
#include "platform/json_writer.h"
#include "wifi_share/share_http_daemon.h"

namespace halvex {

namespace {

// How often the server thread looks at its stop channel.
constexpr std::chrono::milliseconds kStopPollInterval{300};
// How long a new start waits for the server it replaces to release its port.
constexpr std::chrono::milliseconds kReplaceWait{2000};

// Everything the server thread owns.
struct ShareServerContext {
    StopReceiver stop;
    std::shared_ptr<LockedWifiShareState> shared_state;
    std::string url;  // identifies this server's entry in the shared state
    ShareHttpDaemon server;
};

// Sets `running` false and drops `url` and `port`; returns the new state.
WifiShareState clear_state(LockedWifiShareState& shared) {
    std::lock_guard lock(shared.mutex);
    shared.state = WifiShareState{};
    return shared.state;
}

void serve_until_stopped(ShareServerContext context) {
    // The library's own threads accept and answer connections; this thread only waits
    // for the stop message.
    while (!context.stop.receive_for(kStopPollInterval)) {
    }
    {
        // A stop has cleared the state already, and a start may have filled it for a newer
        // server since: only this server's own entry is cleared.
        std::lock_guard lock(context.shared_state->mutex);
        if (context.shared_state->state.url == context.url)
            context.shared_state->state = WifiShareState{};
    }
    // Closes the listening socket and ends every connection before the thread ends,
    // which in turn drops the receiver and tells waiting senders that the port is free.
    { ShareHttpDaemon finished = std::move(context.server); }
}

WifiShareState copy_state(LockedWifiShareState& shared) {
    std::lock_guard lock(shared.mutex);
    return shared.state;
}

}  // namespace

std::string to_json(const WifiShareState& state) {
    std::string out;
    JsonWriter w(out);
    w.begin_object();
    w.member("running", state.running);
    w.member("url", state.url);
    w.member("port", state.port);
    w.end_object();
    return out;
}

std::string make_share_token() {
    unsigned char bytes[3] = {};
    std::size_t filled = 0;
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // Only a kernel without getrandom gets here; random_device reads /dev/urandom.
            std::random_device device;
            const unsigned value = device();
            bytes[0] = static_cast<unsigned char>(value);
            bytes[1] = static_cast<unsigned char>(value >> 8);
            bytes[2] = static_cast<unsigned char>(value >> 16);
            break;
        }
    }
    char token[7];
    std::snprintf(token, sizeof token, "%02x%02x%02x", bytes[0], bytes[1], bytes[2]);
    return token;
}

bool share_port_is_free(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return false;
    const FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.is_open()) return false;
    // Without this, connections of a stopped share lingering in TIME_WAIT would keep the
    // port for a minute; a live listener still makes bind fail.
    const int on = 1;
    if (::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return false;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return false;
    return ::listen(socket.fd(), 1) == 0;
}

WifiShareState start_wifi_share(const ShareFlags& flags, const std::filesystem::path& output_dir,
                                const ShareOptions& options) {
    std::lock_guard slot_lock(flags.wifi_stop->mutex);

    // Stop a server that is still serving, and give it the moment it needs to release
    // its port, so that "stop" always ends every share and no earlier token stays valid.
    if (flags.wifi_stop->sender) {
        flags.wifi_stop->sender->send();
        flags.wifi_stop->sender->wait_receiver_gone(kReplaceWait);
    }

    const std::optional<std::string> local =
        options.local_address ? options.local_address() : std::nullopt;
    const std::string bind_host = local ? *local : "0.0.0.0";

    std::optional<ShareHttpDaemon> server;
    std::string token;
    for (std::uint32_t port = kFirstSharePort; port <= kLastSharePort && !server; ++port) {
        if (!share_port_is_free(bind_host, static_cast<std::uint16_t>(port))) continue;
        token = make_share_token();
        // Creating the server here rather than on its thread means a start only reports
        // `running` once the server really listens.
        Result<ShareHttpDaemon> started = ShareHttpDaemon::start(
            {bind_host, static_cast<std::uint16_t>(port), output_dir, token, options.idle_timeout});
        if (started) server.emplace(std::move(started).value());
    }

    LockedWifiShareState& shared = *flags.wifi_state;
    if (!server) {
        std::lock_guard state_lock(shared.mutex);
        shared.state.running = false;
        shared.state.url.reset();
        return shared.state;
    }

    const std::uint16_t port = server->config().port;
    const std::string url =
        "http://" + (local ? *local : "127.0.0.1") + ":" + std::to_string(port) + "/?t=" + token;
    {
        std::lock_guard state_lock(shared.mutex);
        shared.state.running = true;
        shared.state.url = url;
        shared.state.port = port;
    }

    auto [sender, receiver] = make_stop_channel();
    flags.wifi_stop->sender.emplace(std::move(sender));
    try {
        std::thread(serve_until_stopped, ShareServerContext{std::move(receiver), flags.wifi_state,
                                                            url, std::move(*server)})
            .detach();
    } catch (const std::system_error&) {
        // No thread for the server: it has been shut down with the context.
        flags.wifi_stop->sender.reset();
        return clear_state(shared);
    }

    return copy_state(shared);
}

WifiShareState stop_wifi_share(const ShareFlags& flags) {
    std::lock_guard slot_lock(flags.wifi_stop->mutex);
    std::optional<StopSender> sender = std::move(flags.wifi_stop->sender);
    flags.wifi_stop->sender.reset();
    if (sender) sender->send();
    return clear_state(*flags.wifi_state);
}

WifiShareState stop_wifi_share_and_wait(const ShareFlags& flags,
                                        std::chrono::milliseconds timeout) {
    std::optional<StopSender> sender;
    {
        std::lock_guard slot_lock(flags.wifi_stop->mutex);
        sender = std::move(flags.wifi_stop->sender);
        flags.wifi_stop->sender.reset();
        if (sender) sender->send();
        clear_state(*flags.wifi_state);
    }
    if (sender) sender->wait_receiver_gone(timeout);
    return get_wifi_share_state(flags);
}

WifiShareState get_wifi_share_state(const ShareFlags& flags) {
    std::lock_guard slot_lock(flags.wifi_stop->mutex);
    return copy_state(*flags.wifi_state);
}

}  // namespace halvex
