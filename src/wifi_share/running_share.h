// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/file_handle.h"
#include "platform/result.h"
#include "wifi_share/token_gate.h"

struct MHD_Daemon;

namespace halvex {

class HeaderDeadlines;

// What the server allows its clients, so that no client on the network, nor many of them,
// can take all its threads or hold them for ever. A connection over a limit is closed at
// once. Phones open a handful of connections each; download managers a few more.
struct ShareLimits {
    unsigned connections = 128;  // open connections in total (each has a thread)
    unsigned per_address = 32;   // open connections from one client address
    // Complete request headers are due this long after a connection opens, or after its
    // previous request was answered; otherwise the connection is closed.
    std::chrono::milliseconds header_deadline{std::chrono::seconds(10)};
    // A connection with no traffic for this long is closed (a stalled download).
    std::chrono::seconds idle_timeout{30};
    // Wrong tokens allowed per client address and in total.
    TokenGateLimits wrong_tokens;
};

// A listening TCP socket, or the errno of the step that failed.
struct ListenAttempt {
    FileHandle socket;
    int error = 0;
};

// Binds a TCP socket to `address`:`port` and listens. SO_REUSEADDR is set, so connections
// of an earlier share lingering in TIME_WAIT do not hold the port, while any live listener
// on it still does (EADDRINUSE). EADDRNOTAVAIL means the address is not this machine's.
ListenAttempt listen_tcp(const in_addr& address, std::uint16_t port);

// One running share: the HTTP/1.1 server on a listening socket, the folder it offers and
// the token each request must carry. A thread per connection; each request passes the
// token gate (wrong tokens are limited per client address and in total: 403, then 429)
// and is answered by handle_share_request, file bodies sent from the open file (sendfile where
// possible). Move-only; destroying it stops the server: the listening socket and every connection
// close before the destructor returns (within milliseconds, also with downloads running).
class RunningShare {
  public:
    // Serves on `listener`, which must be bound and listening, and takes ownership of it.
    // Fails with a text when the server cannot start (no threads left).
    static Result<RunningShare> start(FileHandle listener, std::filesystem::path output_dir,
                                      std::string token, const ShareLimits& limits = {});

    RunningShare(RunningShare&&) noexcept;
    RunningShare& operator=(RunningShare&&) noexcept;
    ~RunningShare();

    std::uint16_t port() const;
    const std::string& token() const;
    // The guessing of the token seen so far.
    GuessingSummary guessing() const;

    // What the server's callbacks use; defined with them.
    struct Context;

  private:
    struct DaemonStopper {
        void operator()(MHD_Daemon* daemon) const;
    };
    RunningShare() = default;

    // Declared first so that it outlives the daemon, whose callbacks use it.
    std::unique_ptr<Context> context_;
    std::unique_ptr<MHD_Daemon, DaemonStopper> daemon_;
};

}  // namespace halvex
