#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/result.h"

struct MHD_Daemon;

namespace halvex {

// What a share's HTTP server serves, and where.
struct ShareHttpConfig {
    std::string host;  // numeric IPv4 address to listen on, e.g. "192.168.1.20" or "0.0.0.0"
    std::uint16_t port = 0;
    std::filesystem::path output_dir;
    std::string token;
    // A connection with no traffic for this long is closed, so that a stalled or slow
    // client cannot hold its thread for ever.
    std::chrono::seconds idle_timeout{30};
};

// The HTTP/1.1 server of one share: a thread per connection, each request answered by
// handle_share_request, file bodies sent from the open file (sendfile where possible).
// The listening socket has SO_REUSEADDR, so connections of an earlier share lingering in
// TIME_WAIT do not keep the port, while another live listener still does. Move-only; the
// destructor stops the server, closing its listening socket and its connections.
class ShareHttpDaemon {
  public:
    // Starts listening; fails with a text when the address is not a numeric IPv4 address or
    // the server cannot listen on it (port taken, no such local address).
    static Result<ShareHttpDaemon> start(ShareHttpConfig config);

    ShareHttpDaemon(ShareHttpDaemon&&) noexcept = default;
    ShareHttpDaemon& operator=(ShareHttpDaemon&&) noexcept = default;
    ~ShareHttpDaemon() = default;

    const ShareHttpConfig& config() const { return *config_; }

  private:
    struct DaemonStopper {
        void operator()(MHD_Daemon* daemon) const;
    };
    ShareHttpDaemon() = default;

    // Declared first so that it outlives the daemon, whose callbacks read it.
    std::unique_ptr<ShareHttpConfig> config_;
    std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
};

}  // namespace halvex
