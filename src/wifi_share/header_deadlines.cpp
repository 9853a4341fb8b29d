// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/header_deadlines.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>

namespace halvex {

using Clock = std::chrono::steady_clock;

struct HeaderDeadlines::Connection {
    // A descriptor of our own for the connection's socket. Shutting down through it reaches
    // the server's descriptor, and being ours it can never name another file: the server may
    // close its descriptor, and the number be reused, before it reports the close.
    FileHandle socket;
    std::optional<Clock::time_point> due;
};

HeaderDeadlines::HeaderDeadlines(std::chrono::milliseconds limit)
    : limit_(limit), thread_([this] { run(); }) {}

HeaderDeadlines::~HeaderDeadlines() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

HeaderDeadlines::Connection* HeaderDeadlines::opened(int fd) {
    FileHandle own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own.is_open()) return nullptr;
    auto connection =
        std::make_unique<Connection>(Connection{std::move(own), Clock::now() + limit_});
    Connection* handle = connection.get();
    {
        std::lock_guard lock(mutex_);
        connections_.emplace(handle, std::move(connection));
    }
    changed_.notify_all();
    return handle;
}

void HeaderDeadlines::headers_complete(Connection* connection) {
    if (connection == nullptr) return;
    std::lock_guard lock(mutex_);
    connection->due.reset();
}

void HeaderDeadlines::request_done(Connection* connection) {
    if (connection == nullptr) return;
    {
        std::lock_guard lock(mutex_);
        connection->due = Clock::now() + limit_;
    }
    changed_.notify_all();
}

void HeaderDeadlines::closed(Connection* connection) {
    if (connection == nullptr) return;
    std::unique_ptr<Connection> owned;
    {
        std::lock_guard lock(mutex_);
        const auto found = connections_.find(connection);
        if (found == connections_.end()) return;
        owned = std::move(found->second);
        connections_.erase(found);
    }
    // The descriptor is closed here, outside the lock.
}

std::size_t HeaderDeadlines::watched() const {
    std::lock_guard lock(mutex_);
    return connections_.size();
}

void HeaderDeadlines::run() {
    ::pthread_setname_np(::pthread_self(), "share-deadlines");
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        std::optional<Clock::time_point> next;
        for (auto& [key, connection] : connections_) {
            if (!connection->due) continue;
            if (*connection->due <= now) {
                // The server's read returns the end of the stream and it closes the
                // connection, which then reports itself closed.
                ::shutdown(connection->socket.fd(), SHUT_RDWR);
                connection->due.reset();
            } else {
                next = next ? std::min(*next, *connection->due) : *connection->due;
            }
        }
        if (next) {
            changed_.wait_until(lock, *next);
        } else {
            changed_.wait(lock);
        }
    }
}

}  // namespace halvex
