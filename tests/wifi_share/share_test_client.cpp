// SPDX-License-Identifier: GPL-3.0-or-later
#include "share_test_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace halvex::test {

namespace {

using Clock = std::chrono::steady_clock;

// A past deadline gives 0 and not a negative number, because poll takes a negative timeout as
// "wait without limit".
int remaining_ms(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what is available on `fd` into `out`; false at the end of the stream or on error,
// or when nothing came before the deadline.
bool read_some_until(int fd, std::string& out, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    // Timeout (0) and error (-1) end the read alike. With the deadline past, poll still checks
    // once without waiting, so bytes already there are read.
    if (::poll(&p, 1, remaining_ms(deadline)) <= 0) return false;
    char buffer[65536];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    return true;
}

// The pointers borrow from the strings in `argv`, which must outlive the result unchanged. The
// closing null is how execvp finds the end of the list.
std::vector<char*> c_argv(const std::vector<std::string>& argv) {
    std::vector<char*> out;
    for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

// Forks and execs `argv` with stdout on a pipe; returns the pid and the read end.
std::pair<int, FileHandle> spawn(const std::vector<std::string>& argv) {
    int fds[2];
    // Close-on-exec keeps both pipe ends out of exec'd programs; a stray copy of the write end
    // would hold off the end of the stream. The copy that dup2 puts on stdout does not inherit the
    // flag, so the child's output survives the exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Built before the fork so that the child need not allocate for it: another thread may hold
    // the heap lock at the moment of the fork.
    std::vector<char*> args = c_argv(argv);
    const pid_t pid = ::fork();
    // When the exec fails, the child leaves by _exit, without running the parent's exit handlers
    // or flushing its copied stdio buffers; callers then see exit code 127.
    if (pid == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The parent's write end is closed by now. While it stayed open, reads would not reach the end
    // of the stream even after the child had gone.
    if (pid < 0) {
        ::close(fds[0]);
        throw std::runtime_error("fork failed");
    }
    return {pid, FileHandle(fds[0])};
}

// Polls every 10 ms and looks at the child before the clock, so one that has already exited still
// reports its own code after the deadline. Death by a signal gives -1. At the deadline the child
// is killed and then reaped by a blocking waitpid, so no zombie stays.
int wait_for_exit(int pid, Clock::time_point deadline) {
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (done < 0) return -1;
        if (Clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

SharePortLock::SharePortLock()
    : file_(::open("/tmp/halvex-share-ports.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    // Blocks until the current holder lets go. flock ties the lock to this one open of the file,
    // so a second SharePortLock in the same thread would wait forever.
    if (!file_.is_open() || ::flock(file_.fd(), LOCK_EX) != 0) {
        throw std::runtime_error("cannot lock the share ports");
    }
}

FileHandle listen_on_loopback(std::uint16_t port) {
    FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Connections of an earlier test lingering in TIME_WAIT must not keep the port.
    const int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = loopback(port);
    // A port that is already taken gives a closed handle, not an exception, so callers must check
    // is_open().
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), 8) != 0) {
        return FileHandle();
    }
    return socket;
}

FileHandle connect_to_loopback(std::uint16_t port, const std::string& from) {
    FileHandle socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Port 0 lets the kernel pick the source port; only the address is fixed, and that has to
    // happen before connect.
    sockaddr_in source = loopback(0);
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&source), sizeof source) != 0)
        return FileHandle();
    const sockaddr_in address = loopback(port);
    if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return FileHandle();
    return socket;
}

HttpReply raw_http(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds timeout,
                   const std::string& from) {
    HttpReply reply;
    FileHandle socket = connect_to_loopback(port, from);
    if (!socket.is_open()) return reply;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the test process.
    if (::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        return reply;
    }
    std::string all;
    const auto deadline = Clock::now() + timeout;
    while (read_some_until(socket.fd(), all, deadline)) {
    }
    const std::size_t end = all.find("\r\n\r\n");
    // Without a blank line `end` is npos, so all that came becomes the head and the body stays
    // empty.
    reply.head = all.substr(0, end);
    if (end != std::string::npos) reply.body = all.substr(end + 4);
    // "HTTP/1.1 " is nine characters, so for "HTTP/1.1 200 OK" atoi starts at "200" and stops at
    // the space.
    if (reply.head.starts_with("HTTP/1.")) reply.status = std::atoi(reply.head.c_str() + 9);
    return reply;
}

HttpReply http_get(std::uint16_t port, std::string_view target, std::string_view extra_headers) {
    // Each extra header must bring its own CRLF, as in "Range: bytes=0-9\r\n". "Connection: close"
    // asks the server to end the stream, which raw_http reads up to.
    std::string request = "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                          std::string(extra_headers) + "Connection: close\r\n\r\n";
    return raw_http(port, request);
}

CommandResult run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
    CommandResult result;
    auto [pid, out] = spawn(argv);
    // One deadline covers both reading and waiting. The output is drained first, since a child
    // blocked on a full pipe would never exit.
    const auto deadline = Clock::now() + timeout;
    while (read_some_until(out.fd(), result.output, deadline)) {
    }
    result.exit_code = wait_for_exit(pid, deadline);
    return result;
}

bool tool_available(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    auto [pid, out] = spawn(argv);
    pid_ = pid;
    out_ = std::move(out);
}

ChildProcess::~ChildProcess() {
    // wait() sets pid_ to -1 once the child is reaped, so a pid the system may have reused is not
    // signalled here.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The buffer is searched before the pipe is read, because one read may bring several
        // lines: of "a\nb\nc" this call returns "a" and keeps "b\nc". A last "c" without a line
        // feed is never returned here but stays for read_rest.
        if (const std::size_t lf = buffer_.find('\n'); lf != std::string::npos) {
            std::string line = buffer_.substr(0, lf);
            buffer_.erase(0, lf + 1);
            return line;
        }
        if (!read_some_until(out_.fd(), buffer_, deadline)) return std::nullopt;
    }
}

std::string ChildProcess::read_rest(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (read_some_until(out_.fd(), buffer_, deadline)) {
    }
    // Hands over what earlier read_line calls left as well, and leaves the buffer empty.
    return std::exchange(buffer_, std::string());
}

void ChildProcess::send_signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    const int code = wait_for_exit(pid_, Clock::now() + timeout);
    pid_ = -1;
    return code;
}

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // "Threads:" is eight characters; atoi skips the white space before the number.
        if (line.starts_with("Threads:")) return std::atoi(line.c_str() + 8);
    }
    return -1;
}

int time_wait_count(std::uint16_t port) {
    // /proc/net/tcp: "sl local_address rem_address st ...", addresses as HEX_IP:HEX_PORT,
    // state 06 is TIME_WAIT.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    // Drops the line of column titles.
    std::getline(table, line);
    int count = 0;
    char wanted[8];
    // Port 8080 becomes ":1F90". The colon and the padding to four digits make the suffix match
    // the whole port, never just its last digits.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.ends_with(wanted) && state == "06") ++count;
    }
    return count;
}

}  // namespace halvex::test
