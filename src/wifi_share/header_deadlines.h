// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/file_handle.h"

namespace halvex {

// A deadline for the headers of each request on the share server's connections. The
// server's idle timeout restarts with every byte, so a client sending one byte every few
// seconds would keep its connection (and its thread) for hours; libmicrohttpd has no limit
// on the time a request's headers may take. This gives each connection `limit` from its
// start, and again from the end of each request, to deliver complete headers; a connection
// that misses it is shut down, which the server sees as the client leaving.
//
// One thread sleeps until the earliest deadline (or until a connection changes); it wakes
// for nothing else. All members are safe to call from any thread.
class HeaderDeadlines {
  public:
    // One tracked connection; the handle the server keeps for it.
    struct Connection;

    explicit HeaderDeadlines(std::chrono::milliseconds limit);
    ~HeaderDeadlines();
    HeaderDeadlines(const HeaderDeadlines&) = delete;
    HeaderDeadlines& operator=(const HeaderDeadlines&) = delete;

    // A connection on socket `fd` has been accepted; its first request's headers are due
    // within the limit. Returns its handle, or nullptr when the socket cannot be watched
    // (no descriptor left), which leaves that connection to the idle timeout.
    Connection* opened(int fd);
    // The headers of the current request are complete: no deadline until the request is done.
    void headers_complete(Connection* connection);
    // The request has been answered: the next request's headers are due within the limit.
    void request_done(Connection* connection);
    // The connection is closed; the handle is invalid afterwards. Null handles are ignored.
    void closed(Connection* connection);

    // The number of connections watched now, for tests.
    std::size_t watched() const;

  private:
    void run();

    const std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::unordered_map<const Connection*, std::unique_ptr<Connection>> connections_;
    std::thread thread_;  // last: it starts once everything above exists
};

}  // namespace halvex
