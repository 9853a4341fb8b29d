// SPDX-License-Identifier: GPL-3.0-or-later
// halvex extract on live input, end to end: a recording followed while it is written, a
// FIFO and standard input fed at a limited rate, Ctrl-C during a wait and amid endless bytes
// without packets, and multicast UDP (plain and RTP, with datagrams dropped) inside a
// network namespace the test makes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "platform/file_handle.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::read_file;
using test::TempDir;

// A child process with its output in files.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::filesystem::path& out,
          const std::filesystem::path& err, int stdin_fd = -1) {
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
            ::dup2(in, STDIN_FILENO);
            ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
            ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void signal(int s) { ::kill(pid_, s); }
    // The exit status, or -1 when it had to be killed after `timeout`.
    int wait(std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (Clock::now() > deadline) return -1;
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    pid_t pid_ = -1;
};

// Waits until `condition` holds, at most `timeout`.
template <class F>
bool eventually(F condition, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The broadcast files and a recording of them (a carousel sent `repeat` times).
struct Broadcast {
    std::filesystem::path files;
    std::string recording;
};

Broadcast make_broadcast(const TempDir& dir, int repeat = 1) {
    Broadcast b{dir / "files", {}};
    test::write_file(b.files / "a.bin", test::random_bytes(300'000, 1));
    test::write_file(b.files / "sub/b.bin", test::random_bytes(1'000'000, 2));
    test::write_file(b.files / "c.txt", "a small one");
    const std::string command = std::string("'") + HALVEX_CLI_PATH + "' pack --repeat " +
                                std::to_string(repeat) + " --output '" +
                                (dir / "rec-source.ts").string() + "' '" + b.files.string() +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    b.recording = read_file(dir / "rec-source.ts");
    return b;
}

void expect_same_files(const Broadcast& b, const std::filesystem::path& out) {
    for (const char* name : {"a.bin", "sub/b.bin", "c.txt"}) {
        EXPECT_EQ(read_file(out / name), read_file(b.files / name)) << name;
    }
}

// The "finished" event of a --jsonl run's output.
nlohmann::json finished_of(const std::filesystem::path& jsonl) {
    std::istringstream lines(read_file(jsonl));
    nlohmann::json last;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) last = nlohmann::json::parse(line);
    }
    EXPECT_EQ(last.value("type", ""), "finished") << last.dump();
    return last;
}

void append(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class LiveExtract : public ::testing::Test {
  protected:
    TempDir dir_;
    test::ScopedEnv state_{"XDG_STATE_HOME", (dir_ / "state").string()};

    std::vector<std::string> extract(std::vector<std::string> args) {
        std::vector<std::string> argv = {HALVEX_CLI_PATH, "extract", "--jsonl", "--output",
                                         (dir_ / "out").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
};

// The recording grows in bursts of any size; each file is in place as soon as its record
// has been written, and the run ends by itself once the file stops growing.
TEST_F(LiveExtract, FollowsARecordingWrittenInBursts) {
    const Broadcast b = make_broadcast(dir_);
    const std::filesystem::path rec = dir_ / "rec.ts";
    test::write_file(rec, "");
    Child halvex(extract({"--follow", "--idle", "1", rec.string()}), dir_ / "out.jsonl",
                 dir_ / "err.txt");
    const std::string& s = b.recording;
    std::size_t at = 0;
    for (const std::size_t burst : {1000u, 99'999u, 250'000u, 7u, 350'000u}) {
        append(rec, s.substr(at, burst));
        at += burst;
        std::this_thread::sleep_for(150ms);
    }
    // a.bin's record is written whole: it is in place while the run goes on.
    ASSERT_TRUE(
        eventually([&] { return read_file(dir_ / "out/a.bin") == read_file(b.files / "a.bin"); }));
    EXPECT_TRUE(halvex.running());
    auto last_write = Clock::now();
    while (at < s.size()) {
        append(rec, s.substr(at, 300'001));
        last_write = Clock::now();
        at += 300'001;
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(halvex.wait(30s), 0) << read_file(dir_ / "err.txt");
    EXPECT_GE(Clock::now() - last_write, 1s);
    expect_same_files(b, dir_ / "out");
    const nlohmann::json f = finished_of(dir_ / "out.jsonl");
    EXPECT_EQ(f["end_state"], "clean");
    EXPECT_EQ(f["total_bytes_read"], s.size());
    // The event says why the input ended, for the window to say it too.
    EXPECT_EQ(f["idle_stop_ms"], 1000);
    EXPECT_NE(read_file(dir_ / "err.txt").find("input: stopped after 1 s without new data"),
              std::string::npos);
}

// Truncating the recording under the run ends it at once, however long it would wait.
TEST_F(LiveExtract, StopsWhenTheFollowedRecordingIsTruncated) {
    const Broadcast b = make_broadcast(dir_);
    const std::filesystem::path rec = dir_ / "rec.ts";
    test::write_file(rec, b.recording.substr(0, 700'000));
    Child halvex(extract({"--follow", "--idle", "0", rec.string()}), dir_ / "out.jsonl",
                 dir_ / "err.txt");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "out/a.bin"); }));
    std::filesystem::resize_file(rec, 0);
    // The record cut off by the truncation stays incomplete: exit status 3.
    ASSERT_EQ(halvex.wait(20s), 3) << read_file(dir_ / "err.txt");
    EXPECT_EQ(read_file(dir_ / "out/a.bin"), read_file(b.files / "a.bin"));
    EXPECT_NE(read_file(dir_ / "err.txt").find("the recording was truncated"), std::string::npos);
    // The file cut off by the end is kept, marked truncated.
    const nlohmann::json f = finished_of(dir_ / "out.jsonl");
    bool cut = false;
    for (const nlohmann::json& file : f["files"]) {
        if (file["name"] == "sub/b.bin") cut = file["truncated"].get<bool>();
    }
    EXPECT_TRUE(cut) << f.dump();
}

// A FIFO and standard input fed at about 3 MB/s in pieces: read as they come, to the end.
TEST_F(LiveExtract, ReadsAFifoAndStandardInputFedAtALimitedRate) {
    const Broadcast b = make_broadcast(dir_);
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "FIFO" : "standard input");
        std::filesystem::remove_all(dir_ / "out");
        const std::filesystem::path path = dir_ / "fifo";
        int pipe_ends[2] = {-1, -1};
        if (fifo) {
            std::filesystem::remove(path);
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        } else {
            ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
        }
        Child halvex(extract({fifo ? path.string() : "-"}), dir_ / "out.jsonl", dir_ / "err.txt",
                     pipe_ends[0]);
        (void)FileHandle(pipe_ends[0]).close();  // the child has its own copy
        // Opening the FIFO for writing waits for the reader.
        FileHandle writer(fifo ? ::open(path.c_str(), O_WRONLY | O_CLOEXEC) : pipe_ends[1]);
        ASSERT_TRUE(writer.is_open());
        const std::string& s = b.recording;
        for (std::size_t at = 0; at < s.size(); at += 32 * 1024) {
            const std::string_view piece = std::string_view(s).substr(at, 32 * 1024);
            ASSERT_TRUE(writer.write_all(
                {reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()}));
            std::this_thread::sleep_for(10ms);
        }
        writer = FileHandle();
        ASSERT_EQ(halvex.wait(30s), 0) << read_file(dir_ / "err.txt");
        expect_same_files(b, dir_ / "out");
        EXPECT_EQ(finished_of(dir_ / "out.jsonl")["total_bytes_read"], s.size());
        EXPECT_NE(read_file(dir_ / "err.txt").find("input: the stream ended"), std::string::npos);
    }
}

// Live input that brought nothing before its idle time says so, rather than being taken for
// something that is not a recording.
TEST_F(LiveExtract, SourcesThatGaveNothingSaySo) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    test::write_file(dir_ / "grows.ts", "");
    struct Case {
        std::vector<std::string> args;
        std::string source;
    };
    const Case cases[] = {
        {{"--idle", "1", (dir_ / "fifo").string()}, (dir_ / "fifo").string()},
        {{"--idle", "1", "udp://127.0.0.1:45071"}, "udp://127.0.0.1:45071"},
        {{"--idle", "1", "--follow", (dir_ / "grows.ts").string()}, (dir_ / "grows.ts").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        Child halvex(extract(c.args), dir_ / "out.jsonl", dir_ / "err.txt");
        EXPECT_EQ(halvex.wait(20s), 5);
        const std::string summary = read_file(dir_ / "err.txt");
        EXPECT_NE(summary.find(c.source + ": received no data\n"), std::string::npos) << summary;
        EXPECT_NE(summary.find("outcome: no data was received"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("not a transport-stream recording"), std::string::npos) << summary;
    }
}

// Whether the process catches or holds back `sig` (its handler is set, or the signal waits
// blocked until it is), as /proc tells.
bool handles_signal(pid_t pid, int sig) {
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    const auto bit = [&](const char* field) {
        const std::size_t at = status.find(field);
        if (at == std::string::npos) return false;
        const std::uint64_t mask =
            std::strtoull(status.c_str() + at + std::strlen(field), nullptr, 16);
        return ((mask >> (sig - 1)) & 1) != 0;
    };
    return bit("SigCgt:") || bit("SigBlk:");
}

// Ctrl-C reaches a run that waits for a writer that never comes, and one that reads an
// endless stream without a single packet in it.
TEST_F(LiveExtract, CtrlCEndsARunThatWaitsOrFindsNoPackets) {
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const FileHandle zeros(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(zeros.is_open());
    struct Case {
        const char* name;
        std::string source;
        int stdin_fd;
    };
    const Case cases[] = {
        {"a FIFO without a writer", (dir_ / "fifo").string(), -1},
        {"endless zeros on standard input", "-", zeros.fd()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Child halvex(extract({"--idle", "0", c.source}), dir_ / "out.jsonl", dir_ / "err.txt",
                     c.stdin_fd);
        // Signalled once it takes Ctrl-C (a slow start, under a sanitizer, takes a while).
        ASSERT_TRUE(eventually([&] { return handles_signal(halvex.pid(), SIGINT); }, 10s));
        std::this_thread::sleep_for(100ms);
        ASSERT_TRUE(halvex.running());
        halvex.signal(SIGINT);
        ASSERT_EQ(halvex.wait(10s), 130);  // cancelled
        EXPECT_EQ(finished_of(dir_ / "out.jsonl")["end_state"], "cancelled");
    }
}

// Brings the namespace's loopback up, with multicast.
bool loopback_up_with_multicast() {
    FileHandle s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &request) != 0) return false;
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    return ::ioctl(s.fd(), SIOCSIFFLAGS, &request) == 0;
}

// Whether the process has joined `group` (its /proc/PID/net/igmp lists it).
bool joined(pid_t pid, std::uint32_t group) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", htonl(group));
    return read_file("/proc/" + std::to_string(pid) + "/net/igmp").find(hex) != std::string::npos;
}

// Multicast inside a network namespace of the test's own (only its loopback): the carousel
// goes out three times, seven packets per datagram, as a network mangles them: one datagram
// in 97 dropped, one in 50 swapped with the next and one in 40 sent twice. The swaps and
// repeats are undone, the drops show as continuity gaps, and repair makes every file whole
// from the copies.
TEST_F(LiveExtract, ReceivesMulticastInANetworkNamespace) {
    const Broadcast b = make_broadcast(dir_, 3);
    struct Case {
        const char* name;
        bool rtp;
        const char* address;
    };
    const Case cases[] = {
        {"plain", false, "udp://239.1.1.1:5000?interface=lo"},
        {"RTP", true, "udp://239.1.1.1:5000?interface=lo"},
        {"RTP, source-specific", true, "udp://127.0.0.1@232.1.1.1:5000?interface=lo"},
    };
    // The namespace is this thread's alone: the test process keeps its own network.
    std::string skip;
    std::thread network([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            skip = std::string("no network namespace: ") + std::strerror(errno);
            return;
        }
        if (!loopback_up_with_multicast()) {
            skip = "cannot bring the namespace's loopback up";
            return;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            std::filesystem::remove_all(dir_ / "out");
            const std::uint32_t group = std::strstr(c.address, "232.") ? 0xE8010101 : 0xEF010101;
            Child halvex(extract({"--idle", "1", c.address}), dir_ / "out.jsonl", dir_ / "err.txt");
            ASSERT_TRUE(eventually([&] { return joined(halvex.pid(), group); }, 10s))
                << read_file(dir_ / "err.txt");

            FileHandle sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            const in_addr via{htonl(INADDR_LOOPBACK)};
            ASSERT_EQ(::setsockopt(sender.fd(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via), 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(5000);
            to.sin_addr.s_addr = htonl(group);
            const std::string& s = b.recording;
            std::vector<std::string> datagrams;
            for (std::size_t at = 0; at < s.size(); at += 7 * 188) {
                const auto sequence = static_cast<std::uint16_t>(datagrams.size());
                std::string datagram;
                if (c.rtp) {
                    const unsigned char header[12] = {0x80, 33,
                                                      static_cast<unsigned char>(sequence >> 8),
                                                      static_cast<unsigned char>(sequence & 0xFF)};
                    datagram.assign(reinterpret_cast<const char*>(header), sizeof header);
                }
                datagrams.push_back(datagram + s.substr(at, 7 * 188));
            }
            std::vector<std::string> sent;
            std::uint64_t dropped = 0;
            for (std::size_t i = 0; i < datagrams.size(); ++i) {
                if (i % 97 == 5) {
                    ++dropped;
                    continue;
                }
                if (i % 50 == 20 && i + 1 < datagrams.size() && (i + 1) % 97 != 5) {
                    std::swap(datagrams[i], datagrams[i + 1]);
                }
                sent.push_back(datagrams[i]);
                if (i % 40 == 30) sent.push_back(datagrams[i]);
            }
            for (std::size_t i = 0; i < sent.size(); ++i) {
                ASSERT_EQ(::sendto(sender.fd(), sent[i].data(), sent[i].size(), 0,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to),
                          static_cast<ssize_t>(sent[i].size()));
                if (i % 64 == 0) std::this_thread::sleep_for(1ms);
            }
            ASSERT_EQ(halvex.wait(30s), 0) << read_file(dir_ / "err.txt");
            expect_same_files(b, dir_ / "out");
            const nlohmann::json f = finished_of(dir_ / "out.jsonl");
            EXPECT_GT(f["cc_discontinuities"].get<std::uint64_t>(), 0u);
            const std::string summary = read_file(dir_ / "err.txt");
            // Without RTP a datagram swapped with one next to a lost one cannot be placed:
            // it is dropped as late.
            const std::string expected =
                c.rtp ? std::to_string(dropped) + " missing in the RTP sequence, 0 late"
                      : "0 missing in the RTP sequence";
            EXPECT_NE(summary.find(expected), std::string::npos) << summary;
            EXPECT_EQ(summary.find(" 0 repeated"), std::string::npos) << summary;
            EXPECT_EQ(summary.find(" 0 put back in order"), std::string::npos) << summary;
            EXPECT_NE(summary.find("0 dropped by the kernel"), std::string::npos) << summary;
        }
    });
    network.join();
    if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace halvex
