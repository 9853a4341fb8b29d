// SPDX-License-Identifier: GPL-3.0-or-later
// Live input, measured on the real command-line tool:
//   latency  a recording followed while it is written: from the last packet of a record
//            written to the file to the rebuilt file being renamed into place;
//   idle     CPU time of `halvex extract --follow` while it waits 10 s for data;
//   udp      a transport stream at 200 Mbit/s for 10 s, multicast with RTP over the loopback
//            of a network namespace of its own: datagrams received, dropped by the kernel,
//            missing.
// Usage: live_bench HALVEX DATA_DIR
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast/broadcast_record.h"
#include "broadcast/ts_packer.h"
#include "platform/file_handle.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The seed is fixed by the caller, so each run of the benchmark gets the same bytes; each
// character keeps the low 8 bits of one 64-bit draw.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// The transport stream of `records` and, for each, the stream offset just past the packet
// that carries its last byte.
struct Stream {
    std::string bytes;
    // In the order of the records. latency() uses the record's index here, so the entries must
    // stay one to one with the records.
    std::vector<std::size_t> record_ends;
};

// Packs first and finds the record ends in a second pass: the packer hands over finished blocks of
// packets, so where a record's last byte lands is known only from the packets themselves.
Stream pack(const std::vector<std::string>& records) {
    Stream s;
    halvex::TsPacker packer({}, [&](std::span<const std::uint8_t> block) -> halvex::Result<void> {
        s.bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
        return {};
    });
    // Running totals: records of 200 and 300 bytes give 200 and 500.
    std::vector<std::size_t> payload_ends;
    std::size_t payload = 0;
    for (const std::string& r : records) {
        (void)packer.payload(r);
        payload += r.size();
        payload_ends.push_back(payload);
    }
    (void)packer.finish();
    // Walk the service packets (184 payload bytes each unless an adaptation field pads one).
    std::size_t carried = 0, next = 0;
    for (std::size_t at = 0; at + 188 <= s.bytes.size() && next < payload_ends.size(); at += 188) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.bytes.data() + at);
        // The PID is the low 5 bits of the second byte and the whole third one; the mask drops the
        // flag bits above it. Packets on other PIDs carry nothing of the records, yet `at` still
        // counts them, so the ends are offsets in the whole stream.
        if ((((p[1] & 0x1F) << 8) | p[2]) != 0x1982) continue;
        // Bit 0x20 says that an adaptation field follows the 4-byte header: one length byte, then
        // that many bytes. A length of 83 puts the payload at 88 and leaves 100 bytes of it.
        const std::size_t offset = (p[3] & 0x20) ? 5 + p[4] : 4;
        // The cap keeps the unsigned subtraction from wrapping when the length byte points past
        // the packet.
        carried += 188 - std::min<std::size_t>(offset, 188);
        // A loop, since one packet can end several short records: with ends at 100 and 150, the
        // first 184 bytes complete both, and both get the same offset.
        while (next < payload_ends.size() && carried >= payload_ends[next]) {
            s.record_ends.push_back(at + 188);
            ++next;
        }
    }
    return s;
}

// `argv` is taken by value because execv wants writable, null-terminated pointers: they point into
// this copy, which lives until the child has called it. execv does not search PATH, so the first
// argument must be a path.
pid_t spawn(std::vector<std::string> argv, const fs::path& out, const fs::path& err) {
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    // The child must leave through execv or _exit: returning would run the rest of the benchmark a
    // second time. If execv fails, the status is 127.
    if (pid == 0) {
        ::dup2(::open("/dev/null", O_RDONLY), STDIN_FILENO);
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Waits without a time limit and reaps the child; the result is its exit status, or -1 if a signal
// ended it.
int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// CPU time of a process so far, in milliseconds: the scheduler's nanoseconds on a CPU of
// each of its threads (/proc/PID/task/*/schedstat), finer than the clock ticks of
// /proc/PID/stat.
double cpu_ms(pid_t pid) {
    unsigned long long ns = 0;
    std::error_code ec;
    // With `ec`, a process that is gone gives an empty listing and so 0 ms instead of an
    // exception.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long task_ns = 0;
        if (in >> task_ns) ns += task_ns;
    }
    return static_cast<double>(ns) / 1e6;
}

// Reads up to the end instead of asking for the size, which /proc reports as 0. A file that cannot
// be opened gives an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void append(int fd, std::string_view bytes) {
    // A write may take only part of the bytes, so the rest is offered again; an error ends the
    // loop quietly.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void latency(const std::string& halvex, const fs::path& dir) {
    constexpr int kRecords = 40;
    std::vector<std::string> records;
    for (int i = 0; i < kRecords; ++i) {
        records.push_back(
            halvex::record_bytes("f" + std::to_string(i) + ".bin",
                                 random_bytes(200'000, static_cast<std::uint64_t>(i))));
    }
    const Stream s = pack(records);
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const fs::path rec = dir / "rec.ts";
    const halvex::FileHandle writer(
        ::open(rec.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // The watch is set before the tool starts, so no rename can come too early to be seen.
    // IN_MOVED_TO reports names moved into the folder, not files being written there.
    const halvex::FileHandle watch(::inotify_init1(IN_CLOEXEC));
    ::inotify_add_watch(watch.fd(), (dir / "out").c_str(), IN_MOVED_TO);
    const pid_t pid = spawn({halvex, "extract", "--follow", "--idle", "0", "--output",
                             (dir / "out").string(), rec.string()},
                            dir / "stdout.txt", dir / "stderr.txt");
    // A head start for the tool, to keep its start-up out of the first record's time.
    std::this_thread::sleep_for(300ms);
    std::vector<double> ms;
    std::size_t at = 0;
    for (int i = 0; i < kRecords; ++i) {
        // Each slice begins where the last one ended, so the file grows as one unbroken stream and
        // stops right after the packet that completes this record.
        append(writer.fd(), std::string_view(s.bytes).substr(at, s.record_ends[i] - at));
        at = s.record_ends[i];
        // Taken after the write has returned, so the time of writing itself is not part of the
        // latency.
        const auto written = Clock::now();
        // The rename into place of this record's file.
        const std::string name = "f" + std::to_string(i) + ".bin";
        bool seen = false;
        while (!seen) {
            pollfd p{watch.fd(), POLLIN, 0};
            // Five seconds without any event give up on this record; an event for another name
            // starts the wait anew.
            if (::poll(&p, 1, 5000) <= 0) break;
            alignas(inotify_event) char buffer[4096];
            const ssize_t n = ::read(watch.fd(), buffer, sizeof buffer);
            // One read can return several events of different lengths: each is the fixed struct
            // plus `len` bytes of name, padded with nulls, which the comparison as a C string
            // ignores.
            for (ssize_t off = 0; off < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
                if (e->len > 0 && name == e->name) seen = true;
                off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        if (!seen) {
            std::printf("latency: %s never appeared\n", name.c_str());
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        std::this_thread::sleep_for(50ms);  // records of a broadcast come apart in time
    }
    ::kill(pid, SIGINT);
    wait_exit(pid);
    // Nothing to report if the first record never appeared, and percentile() needs at least one
    // value.
    if (ms.empty()) return;
    std::printf("%-58s median %.2f ms, p90 %.2f ms, max %.2f ms (target: median < 50 ms)\n",
                ("latency, record written to file in place (" + std::to_string(ms.size()) +
                 " records of 200 KB):")
                    .c_str(),
                percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 1.0));
}

void idle(const std::string& halvex, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    const Stream s = pack({halvex::record_bytes("a.bin", random_bytes(1'000'000, 1))});
    // The temporary stream is closed at the end of this statement, so the whole recording is in
    // the file before the tool starts.
    std::ofstream(dir / "rec.ts", std::ios::binary) << s.bytes;
    const pid_t pid = spawn({halvex, "extract", "--follow", "--idle", "0", "--output",
                             (dir / "out").string(), (dir / "rec.ts").string()},
                            dir / "stdout.txt", dir / "stderr.txt");
    std::this_thread::sleep_for(1s);  // it has read what there is
    const double before = cpu_ms(pid);
    std::this_thread::sleep_for(10s);
    // A difference of two readings, which leaves out the start-up and the reading of the record.
    const double used = cpu_ms(pid) - before;
    ::kill(pid, SIGINT);
    wait_exit(pid);
    std::printf("%-58s %.2f ms (target < 10 ms)\n",
                "idle, CPU time while following waits 10 s for data:", used);
}

// A new network namespace starts with its loopback interface down. The socket serves only as a
// handle for the two ioctls.
bool loopback_up() {
    const halvex::FileHandle s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (::ioctl(s.fd(), SIOCGIFFLAGS, &request) != 0) return false;
    // Added to the flags just read, so that those already set are kept.
    request.ifr_flags |= IFF_UP | IFF_MULTICAST;
    return ::ioctl(s.fd(), SIOCSIFFLAGS, &request) == 0;
}

// In a child that has a network namespace of its own.
int udp(const std::string& halvex, const fs::path& dir) {
    // The order matters: loopback_up() must act on the new namespace, and the tool spawned later
    // inherits it. Being refused a namespace counts as a skip, not a failure.
    if (::unshare(CLONE_NEWNET) != 0 || !loopback_up()) {
        std::printf("udp: skipped, no network namespace (%s)\n", std::strerror(errno));
        return 0;
    }
    fs::remove_all(dir);
    fs::create_directories(dir);
    // A carousel of 24 MB, sent round and round.
    std::vector<std::string> records;
    for (int i = 0; i < 12; ++i) {
        records.push_back(
            halvex::record_bytes("f" + std::to_string(i) + ".bin",
                                 random_bytes(2'000'000, static_cast<std::uint64_t>(i))));
    }
    const Stream s = pack(records);
    const pid_t pid = spawn({halvex, "extract", "--idle", "2", "--output", (dir / "out").string(),
                             "udp://239.255.0.1:5000?interface=lo"},
                            dir / "stdout.txt", dir / "stderr.txt");
    // Joined once /proc lists the group.
    for (int i = 0; i < 500; ++i) {
        if (read_text("/proc/" + std::to_string(pid) + "/net/igmp").find("0100FFEF") !=
            std::string::npos)
            break;
        std::this_thread::sleep_for(10ms);
    }
    halvex::FileHandle out(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const in_addr via{htonl(INADDR_LOOPBACK)};
    ::setsockopt(out.fd(), IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5000);
    to.sin_addr.s_addr = htonl(0xEFFF0001);
    // Seven whole packets, 1316 bytes; with the 12-byte RTP header a datagram still fits an
    // Ethernet MTU of 1500.
    constexpr std::size_t kPayload = 7 * 188;
    constexpr double kBitsPerSecond = 200e6;
    constexpr auto kDuration = 10s;
    // Datagrams go out in batches every millisecond, at the rate of their RTP payload.
    const double per_ms = kBitsPerSecond / 8 / 1000 / kPayload;
    // Entry i of the three arrays belongs together: the header points to the vector, and the
    // vector to the datagram. They must not be resized while in use.
    std::vector<std::array<std::uint8_t, 12 + kPayload>> batch(64);
    std::vector<mmsghdr> headers(64);
    std::vector<iovec> vectors(64);
    std::uint16_t sequence = 0;
    std::size_t at = 0;
    std::uint64_t sent = 0;
    const auto start = Clock::now();
    const double before = cpu_ms(pid);
    // Carries the fraction of a datagram from tick to tick. About 18.997 are due each millisecond:
    // the first tick sends 18 and keeps 0.997, the second has 19.994 and sends 19.
    double owed = 0;
    // Ticks are counted from `start`, not from the last wake-up, so after a late one sleep_until
    // returns at once until the schedule is caught up.
    for (auto tick = start; tick - start < kDuration; tick += 1ms) {
        std::this_thread::sleep_until(tick);
        owed += per_ms;
        // At most one batch goes out per tick; what is over stays in `owed` for the next.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(owed), batch.size());
        owed -= static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto& d = batch[i];
            d.fill(0);
            // RTP version 2 without padding, extension or contributing sources; 33 is the payload
            // type of an MPEG transport stream. Timestamp and source identifier stay zero from the
            // fill.
            d[0] = 0x80;
            d[1] = 33;
            // High byte first. The 16-bit counter wraps from 65535 to 0, as RTP sequence numbers
            // do, and this run sends enough datagrams to wrap it.
            d[2] = static_cast<std::uint8_t>(sequence >> 8);
            d[3] = static_cast<std::uint8_t>(sequence);
            ++sequence;
            // Starts the next round when no full payload is left, so each datagram holds seven
            // whole packets; a shorter tail is not sent.
            if (at + kPayload > s.bytes.size()) at = 0;
            std::memcpy(d.data() + 12, s.bytes.data() + at, kPayload);
            at += kPayload;
            vectors[i] = {d.data(), d.size()};
            headers[i] = {};
            headers[i].msg_hdr.msg_name = &to;
            headers[i].msg_hdr.msg_namelen = sizeof to;
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int done =
            n > 0 ? ::sendmmsg(out.fd(), headers.data(), static_cast<unsigned>(n), 0) : 0;
        // sendmmsg may send fewer than `n`, or return -1; only what it accepted is counted.
        if (done > 0) sent += static_cast<std::uint64_t>(done);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Read before the wait below: once the process is reaped, its /proc entry is gone.
    const double used = cpu_ms(pid) - before;
    out = halvex::FileHandle();
    // No signal is sent here, unlike in latency() and idle(): the tool ends by itself, and its
    // summary is complete when this returns.
    wait_exit(pid);
    // CPU milliseconds per second, divided by 10, is a percentage: 2500 ms over 10 s gives 25%.
    std::printf(
        "%-58s %llu datagrams in %.1f s (%.0f Mbit/s of payload); halvex CPU %.0f%%\n",
        "udp, multicast RTP on a namespace's loopback:", static_cast<unsigned long long>(sent),
        seconds, static_cast<double>(sent) * kPayload * 8 / seconds / 1e6, used / seconds / 10);
    // The command's own account: datagrams, the kernel's drops, the RTP sequence's gaps.
    std::istringstream summary(read_text(dir / "stdout.txt"));
    for (std::string line; std::getline(summary, line);) {
        if (line.rfind("udp:", 0) == 0) std::printf("  %s\n", line.c_str());
    }
    std::printf("  (target: none dropped by the kernel)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HALVEX DATA_DIR\n", argv[0]);
        return 2;
    }
    const std::string halvex = argv[1];
    const fs::path dir = argv[2];
    // Line buffering even into a pipe or file: nothing is pending at a fork to be printed twice,
    // and the udp child's lines get out although _Exit does not flush.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    latency(halvex, dir / "latency");
    idle(halvex, dir / "idle");
    // The namespace is the child's alone.
    const pid_t child = ::fork();
    // _Exit ends the child here, without the parent's cleanup below.
    if (child == 0) std::_Exit(udp(halvex, dir / "udp"));
    wait_exit(child);
    // Removes DATA_DIR itself with all it holds, so it should be a folder meant for this benchmark
    // alone.
    fs::remove_all(dir);
    return 0;
}
