// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_handle.h"

// Clients and helpers for the tests that run a share server on loopback.
namespace halvex::test {

// Holds an exclusive lock on the share ports 8080-8084 for this machine, so that tests
// (also of other test runs) that start servers on them take turns.
class SharePortLock {
  public:
    SharePortLock();
    ~SharePortLock() = default;
    SharePortLock(const SharePortLock&) = delete;
    SharePortLock& operator=(const SharePortLock&) = delete;

  private:
    FileHandle file_;
};

// A TCP listener on 127.0.0.1:port, closed when the object goes.
FileHandle listen_on_loopback(std::uint16_t port);

// A connected TCP socket to 127.0.0.1:port, or a closed handle. `from` is the loopback
// address to connect from (any of 127.0.0.0/8), so that one test can be several clients.
FileHandle connect_to_loopback(std::uint16_t port, const std::string& from = "127.0.0.1");

// The number of threads of this process.
int thread_count();

struct HttpReply {
    int status = 0;    // 0 when no status line came
    std::string head;  // status line and headers, CRLF separated
    std::string body;
};

// Sends `bytes` as they are to 127.0.0.1:port (from the loopback address `from`) and reads
// until the server closes the connection or `timeout` passes.
HttpReply raw_http(std::uint16_t port, std::string_view bytes,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                   const std::string& from = "127.0.0.1");

// GET `target` with "Connection: close".
HttpReply http_get(std::uint16_t port, std::string_view target,
                   std::string_view extra_headers = "");

struct CommandResult {
    int exit_code = -1;  // -1 when killed or not started
    std::string output;  // standard output
};

// Runs a program (looked up on PATH) with the arguments, stdin from /dev/null and stderr
// discarded; kills it after `timeout`.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True when `program` is found on PATH.
bool tool_available(const std::string& program);

// A child process whose standard output can be read line by line.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its line feed, or none at the end or after `timeout`.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout);
    // The rest of the output until the child closes it, at most `timeout`.
    std::string read_rest(std::chrono::milliseconds timeout);
    void send_signal(int signal);
    // Waits for the exit; the exit status, or -1 when killed after `timeout`.
    int wait(std::chrono::milliseconds timeout);

  private:
    int pid_ = -1;
    FileHandle out_;
    std::string buffer_;
};

// The number of sockets in TIME_WAIT whose local port is `port` (IPv4).
int time_wait_count(std::uint16_t port);

}  // namespace halvex::test
