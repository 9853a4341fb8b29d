// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/share_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "share_test_client.h"
#include "support/test_support.h"

namespace halvex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::http_get;
using test::HttpReply;

class ShareServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        options_.local_address = [] { return std::optional<std::string>("127.0.0.1"); };
        root_ = dir_ / "share";
        data_ = test::random_bytes(3 * 1024 * 1024 + 17, 11);
        test::write_file(root_ / "big.bin", data_);
        test::write_file(root_ / "b.txt", "bee");
        test::write_file(root_ / "sub/c.zip", "zip");
        test::write_file(dir_ / "secret.txt", "TOP-SECRET");
    }
    void TearDown() override { stop_wifi_share(slot_); }

    WifiShareState start() { return start_wifi_share(slot_, root_, options_); }

    static std::string token_of(const WifiShareState& state) {
        return state.url ? state.url->substr(state.url->size() - 6) : std::string();
    }

    test::SharePortLock ports_;
    test::TempDir dir_;
    fs::path root_;
    std::string data_;
    ShareSlot slot_;
    ShareOptions options_;
};

TEST_F(ShareServerTest, FirstStartServesOn8080WithASixDigitToken) {
    ASSERT_TRUE(test::listen_on_loopback(8080).is_open()) << "something else holds port 8080";
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);
    EXPECT_EQ(state.port, 8080);
    ASSERT_TRUE(state.url.has_value());
    EXPECT_TRUE(
        std::regex_match(*state.url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{6})")))
        << *state.url;
    EXPECT_EQ(get_wifi_share_state(slot_), state);
    EXPECT_EQ(to_json(state),
              "{\"running\":true,\"url\":\"" + *state.url + "\",\"port\":8080,\"guessing\":null}");

    const HttpReply page = http_get(8080, "/?t=" + token_of(state));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<p class=\"count\">3 فایل"), std::string::npos);
    EXPECT_EQ(http_get(8080, "/").status, 403);
}

TEST_F(ShareServerTest, BusyPortsMoveTheShareToTheNextOne) {
    const FileHandle first = test::listen_on_loopback(8080);
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(start().port, 8081);
    stop_wifi_share(slot_);

    const FileHandle second = test::listen_on_loopback(8081);
    ASSERT_TRUE(second.is_open());
    const WifiShareState state = start();
    EXPECT_EQ(state.port, 8082);
    EXPECT_EQ(http_get(8082, "/b.txt?t=" + token_of(state)).body, "bee");
}

TEST_F(ShareServerTest, NoFreePortReportsNotRunning) {
    std::vector<FileHandle> listeners;
    for (std::uint16_t port = 8080; port <= 8084; ++port) {
        listeners.push_back(test::listen_on_loopback(port));
        ASSERT_TRUE(listeners.back().is_open()) << port;
    }
    const WifiShareState state = start();
    EXPECT_EQ(state, WifiShareState{});
    EXPECT_EQ(to_json(state), R"({"running":false,"url":null,"port":null,"guessing":null})");
    EXPECT_EQ(get_wifi_share_state(slot_), WifiShareState{});
}

TEST_F(ShareServerTest, AFailedStartSaysWhy) {
    std::vector<FileHandle> listeners;
    for (std::uint16_t port = 8080; port <= 8084; ++port)
        listeners.push_back(test::listen_on_loopback(port));
    const struct {
        std::string address;
        std::string failure;
    } cases[] = {
        {"127.0.0.1",
         "no free port from 8080 to 8084 on 127.0.0.1: Address already in use (os error 98)"},
        // TEST-NET-1 (RFC 5737): no machine has it, and nothing is sent to it.
        {"192.0.2.1",
         "192.0.2.1 is not an address of this machine: Cannot assign requested address (os error "
         "99)"},
        {"notanip", "notanip is not an IPv4 address: Name or service not known"},
        {"::1", "::1 is not an IPv4 address: Address family for hostname not supported"},
        {"", " is not an IPv4 address: Name or service not known"},
    };
    for (const auto& c : cases) {
        options_.local_address = [&] { return std::optional<std::string>(c.address); };
        const ShareStart result = start_share_server(slot_, root_, options_);
        EXPECT_EQ(result.state, WifiShareState{}) << c.address;
        EXPECT_EQ(result.failure, c.failure);
        // The page's command answers the same state; the reason goes to the log.
        EXPECT_EQ(start_wifi_share(slot_, root_, options_), WifiShareState{});
        EXPECT_EQ(get_wifi_share_state(slot_), WifiShareState{});
    }
}

TEST_F(ShareServerTest, CommandLineSaysWhyTheServerDidNotStart) {
    const struct {
        std::string address;
        std::string message;
    } cases[] = {
        {"192.0.2.1",
         "halvex share: Server did not start: 192.0.2.1 is not an address of this "
         "machine: Cannot assign requested address (os error 99)\n"},
        {"notanip",
         "halvex share: Server did not start: notanip is not an IPv4 address: Name or "
         "service not known\n"},
    };
    for (const auto& c : cases) {
        const test::CommandResult r =
            test::run_command({"sh", "-c", "exec \"$0\" share --no-qr --address \"$1\" \"$2\" 2>&1",
                               HALVEX_CLI_PATH, c.address, root_.string()});
        EXPECT_EQ(r.exit_code, 1) << c.address;
        EXPECT_EQ(r.output, c.message);
    }
}

TEST_F(ShareServerTest, StopWithoutAServerClearsTheState) {
    EXPECT_EQ(stop_wifi_share(slot_), WifiShareState{});
    EXPECT_EQ(get_wifi_share_state(slot_), WifiShareState{});
}

// True when the server has closed `socket`: what is left to read ends within `timeout`.
bool closed_by_server(const FileHandle& socket, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{socket.fd(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
        if (::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT) <= 0) return true;
    }
}

TEST_F(ShareServerTest, StopEndsTheListenerAndLiveDownloadsAtOnce) {
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);
    // A download under way (its first bytes read, the rest waiting in the server) and a
    // connection that has sent nothing yet.
    const FileHandle download = test::connect_to_loopback(8080);
    const std::string request =
        "GET /big.bin?t=" + token_of(state) + " HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(download.fd(), request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char first[4096];
    ASSERT_GT(::recv(download.fd(), first, sizeof first, 0), 0);
    const FileHandle idle = test::connect_to_loopback(8080);
    ASSERT_TRUE(idle.is_open());

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(stop_wifi_share(slot_), WifiShareState{});
    EXPECT_LT(std::chrono::steady_clock::now() - before, 300ms);
    EXPECT_FALSE(test::connect_to_loopback(8080).is_open());
    // The server has let go of both: what the download still reads is what the kernel
    // had buffered, then the end.
    EXPECT_TRUE(closed_by_server(download, 1s));
    EXPECT_TRUE(closed_by_server(idle, 1s));
}

TEST_F(ShareServerTest, StopAfterDownloadsThenStartTakes8080Again) {
    WifiShareState state = start();
    ASSERT_EQ(state.port, 8080);
    // The server closes these connections first, which leaves them in TIME_WAIT on 8080.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).body, "bee");
    stop_wifi_share(slot_);
    EXPECT_GT(test::time_wait_count(8080), 0);

    const std::string old_token = token_of(state);
    state = start();
    EXPECT_TRUE(state.running);
    EXPECT_EQ(state.port, 8080);
    EXPECT_NE(token_of(state), old_token);
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + old_token).status, 403);
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).status, 200);
}

TEST_F(ShareServerTest, SecondStartEndsTheFirstShare) {
    const WifiShareState first = start();
    ASSERT_EQ(first.port, 8080);
    const WifiShareState second = start();
    ASSERT_TRUE(second.running);
    EXPECT_EQ(second.port, 8080);
    EXPECT_NE(token_of(second), token_of(first));
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(first)).status, 403);
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(second)).status, 200);
    // A later stop reaches the only server there is.
    stop_wifi_share(slot_);
    EXPECT_FALSE(test::connect_to_loopback(8080).is_open());
}

TEST_F(ShareServerTest, TokensDifferBetweenStarts) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) {
        tokens.push_back(token_of(start()));
        stop_wifi_share(slot_);
    }
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());
}

TEST_F(ShareServerTest, CurlDownloadsWholeAndResumesWithARange) {
    if (!test::tool_available("curl")) GTEST_SKIP() << "curl is not installed";
    const WifiShareState state = start();
    const std::string url = "http://127.0.0.1:8080/big.bin?t=" + token_of(state);

    const fs::path whole = dir_ / "whole.bin";
    test::CommandResult r =
        test::run_command({"curl", "-sS", "-f", "-o", whole.string(), "-w", "%{http_code}", url});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "200");
    EXPECT_TRUE(test::read_file(whole) == data_);

    // An interrupted download: the first 1,000,001 bytes are there, curl asks for the rest.
    const fs::path partial = dir_ / "partial.bin";
    test::write_file(partial, std::string_view(data_).substr(0, 1000001));
    r = test::run_command(
        {"curl", "-sS", "-f", "-C", "-", "-o", partial.string(), "-w", "%{http_code}", url});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, "206");
    EXPECT_TRUE(test::read_file(partial) == data_);

    // The listing and a nested file through a real client, with the download name.
    r = test::run_command({"curl", "-sS", "-f", "-D", "-", "-o", "/dev/null",
                           "http://127.0.0.1:8080/sub%2Fc.zip?t=" + token_of(state)});
    EXPECT_NE(
        r.output.find(
            "Content-Disposition: attachment; filename=\"c.zip\"; filename*=UTF-8''c.zip\r\n"),
        std::string::npos)
        << r.output;
}

// The command line of headless chromium with a fresh profile and home folder (where its
// downloads go), opening `url`. With `dump_dom` it prints the page and exits once it has
// loaded; without, it stays open until it is stopped.
std::vector<std::string> browser_command(const fs::path& home, const std::string& url,
                                         bool dump_dom) {
    std::vector<std::string> command = {"env",
                                        "HOME=" + home.string(),
                                        "chromium",
                                        "--headless",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--no-proxy-server",
                                        "--user-data-dir=" + (home / "profile").string()};
    if (dump_dom) command.push_back("--dump-dom");
    command.push_back(url);
    return command;
}

TEST_F(ShareServerTest, BrowserOpensTheListingAndDownloadsALink) {
    if (!test::tool_available("chromium")) GTEST_SKIP() << "chromium is not installed";
    const std::string persian = "ویدیو «۱» & co.mp4";
    test::write_file(root_ / "sub" / persian, "video");
    const WifiShareState state = start();
    ASSERT_TRUE(state.url.has_value());

    const test::TempDir home;
    const test::CommandResult dom =
        test::run_command(browser_command(home.path(), *state.url, true), 120s);
    ASSERT_EQ(dom.exit_code, 0);
    EXPECT_NE(dom.output.find("<title>Halvex Extractor — Wi-Fi Share</title>"), std::string::npos);
    EXPECT_NE(dom.output.find("4 فایل در دسترس"), std::string::npos);

    // Follow the download button of the Persian name as the browser parsed it.
    std::smatch link;
    const std::regex pill(
        R"re(class="download-pill" href="(/sub%2F[^"]+\?t=[0-9a-f]{6})" download="sub/ویدیو)re");
    ASSERT_TRUE(std::regex_search(dom.output, link, pill)) << dom.output;
    // The browser names the file from Content-Disposition (the last component, decoded)
    // once the download is complete. It is kept open meanwhile: a browser that dumps the
    // page would exit as soon as the navigation turns into a download, racing it.
    test::ChildProcess browser(
        browser_command(home.path(), "http://127.0.0.1:8080" + link[1].str(), false));
    const fs::path saved = home.path() / "Downloads" / persian;
    for (int i = 0; i < 600 && !fs::exists(saved); ++i) std::this_thread::sleep_for(50ms);
    browser.send_signal(SIGTERM);
    browser.wait(10s);
    EXPECT_EQ(test::read_file(saved), "video");
}

TEST_F(ShareServerTest, AttacksAreRefusedOverTheWire) {
    const WifiShareState state = start();
    const std::string t = "?t=" + token_of(state);
    // The token in upper case; a token of digits only has no other case, and a bad one
    // stands in for it.
    std::string upper = "?t=" + token_of(state);
    for (std::size_t i = 3; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(upper[i]));
    if (upper == t) upper = "?t=ABCDEF";
    const struct {
        std::string target;
        std::vector<int> statuses;  // acceptable answers
    } cases[] = {
        {"/../secret.txt" + t, {403}},
        {"/..%2fsecret.txt" + t, {403}},
        {"/%2e%2e/secret.txt" + t, {403}},
        {"/%2E%2E%2Fsecret.txt" + t, {403}},
        {"/sub/%2e%2e/%2e%2e/secret.txt" + t, {403}},
        {"/%252e%252e/secret.txt" + t, {404}},  // decoded once: a name with "%2e"
        {"/..%5csecret.txt" + t, {404}},        // a name that begins with "..\\"
        {"/..\\secret.txt" + t, {404, 400}},
        {"/%c0%ae%c0%ae/secret.txt" + t, {404}},
        {"/%e0%80%ae%e0%80%ae/secret.txt" + t, {404}},
        {"/%2F" + (dir_ / "secret.txt").relative_path().string() + t, {403}},
        {"/" + (dir_ / "secret.txt").string() + t, {404}},  // leading slashes are dropped
        {"/b.txt%00/../../secret.txt" + t, {403}},
        {"/secret.txt%00" + t, {404}},
        {"/b.txt", {403}},
        {"/b.txt?t=000000", {403}},
        {"/b.txt" + upper, {403}},
        {"/b.txt?t=000000&" + t.substr(1), {403}},
        {"/b.txt?T=" + token_of(state), {403}},
        {"/favicon.ico", {403}},
        {"/x/.DS_Store" + t, {404}},
    };
    for (const auto& c : cases) {
        const HttpReply reply = http_get(8080, c.target);
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), reply.status), c.statuses.end())
            << c.target << " answered " << reply.status;
        EXPECT_EQ(reply.body.find("TOP-SECRET"), std::string::npos) << c.target;
    }

    // A raw NUL byte in the request line.
    const std::string with_nul = std::string("GET /b.txt\0/../../secret.txt", 28) + t +
                                 " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    const HttpReply nul = test::raw_http(8080, with_nul);
    EXPECT_TRUE(nul.status == 400 || nul.status == 403 || nul.status == 404 || nul.status == 0)
        << nul.status;
    EXPECT_EQ(nul.body.find("TOP-SECRET"), std::string::npos);

    // The same server still serves: the token written with percent escapes is accepted.
    std::string escaped;
    for (const char c : token_of(state)) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%%%02x", static_cast<unsigned char>(c));
        escaped += pair;
    }
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + escaped).body, "bee");
}

// 3,000 wrong tokens over one keep-alive connection: after the tenth the address is
// refused with 429 and its tokens are not even looked at, while another address downloads
// with the right token; the share's state says who tried.
TEST_F(ShareServerTest, GuessingIsLockedOutWhileOthersDownload) {
    const WifiShareState state = start();
    const std::string token = token_of(state);
    std::string requests;
    for (int i = 0; i < 3000; ++i) {
        char guess[7];
        std::snprintf(guess, sizeof guess, "%06x", (i * 7919) & 0xffffff);
        if (guess == token) std::snprintf(guess, sizeof guess, "zzzzzz");
        requests += "GET /b.txt?t=" + std::string(guess) + " HTTP/1.1\r\nHost: x\r\n" +
                    (i == 2999 ? "Connection: close\r\n" : "") + "\r\n";
    }
    const auto began = std::chrono::steady_clock::now();
    std::thread guesser([&] {
        const HttpReply reply = test::raw_http(8080, requests, 60s, "127.0.0.2");
        // Every answer after the first lies in the body as raw_http splits them.
        const std::string all = reply.head + reply.body;
        std::size_t forbidden = 0, too_many = 0;
        for (std::size_t at = all.find("HTTP/1.1 403"); at != std::string::npos;
             at = all.find("HTTP/1.1 403", at + 1))
            ++forbidden;
        for (std::size_t at = all.find("HTTP/1.1 429"); at != std::string::npos;
             at = all.find("HTTP/1.1 429", at + 1))
            ++too_many;
        EXPECT_EQ(forbidden, 10U);
        EXPECT_EQ(too_many, 2990U);
        EXPECT_NE(all.find("Retry-After: "), std::string::npos);
    });
    // Meanwhile, from another address, the right token downloads.
    for (int i = 0; i < 5; ++i) {
        const HttpReply reply = test::raw_http(
            8080, "GET /big.bin?t=" + token + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
            10s, "127.0.0.3");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.size(), data_.size());
    }
    guesser.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("3000 wrong tokens answered in %.2f s\n", seconds);

    // The locked address gets nothing, the right token included.
    EXPECT_EQ(test::raw_http(8080,
                             "GET /b.txt?t=" + token +
                                 " HTTP/1.1\r\nHost: x\r\n"
                                 "Connection: close\r\n\r\n",
                             10s, "127.0.0.2")
                  .status,
              429);
    const WifiShareState now = get_wifi_share_state(slot_);
    ASSERT_TRUE(now.guessing);
    EXPECT_EQ(now.guessing->tries, 3001U);
    EXPECT_EQ(now.guessing->top_address, "127.0.0.2");
    EXPECT_TRUE(now.guessing->locked_out);
    EXPECT_EQ(guessing_text(*now.guessing), "Wrong links were tried 3001 times from 127.0.0.2");
    EXPECT_NE(to_json(now).find(R"("guessing":{"tries":3001,"addresses":1,"address":"127.0.0.2",)"
                                R"("addressTries":3001,"lockedOut":true})"),
              std::string::npos);
}

TEST_F(ShareServerTest, FileNamesCannotBreakTheResponseHeaders) {
    test::write_file(root_ / "a\"b\r\nX-Injected: 1\r\n\r\n.txt", "payload");
    const WifiShareState state = start();
    const HttpReply listing = http_get(8080, "/?t=" + token_of(state));
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find("href=\"/a%22b%0D%0AX-Injected%3A%201%0D%0A%0D%0A.txt?t="),
              std::string::npos);

    const HttpReply reply =
        http_get(8080, "/a%22b%0D%0AX-Injected%3A%201%0D%0A%0D%0A.txt?t=" + token_of(state));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "payload");
    EXPECT_EQ(reply.head.find("\nX-Injected"), std::string::npos) << reply.head;
    EXPECT_NE(reply.head.find("Content-Disposition: attachment; "
                              "filename=\"a_b__X-Injected: 1____.txt\"; "
                              "filename*=UTF-8''a%22b%0D%0AX-Injected%3A%201%0D%0A%0D%0A.txt\r\n"),
              std::string::npos)
        << reply.head;
}

TEST_F(ShareServerTest, SlowClientIsDroppedWithoutHoldingTheServer) {
    options_.limits.idle_timeout = 1s;
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);

    // Half a request line, then nothing.
    const FileHandle slow = test::connect_to_loopback(8080);
    ASSERT_TRUE(slow.is_open());
    ASSERT_EQ(::send(slow.fd(), "GET /b.t", 8, MSG_NOSIGNAL), 8);

    // Others are served meanwhile.
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).body, "bee");

    // The server closes the idle connection after its timeout.
    pollfd p{slow.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the idle connection was not closed";
    char byte;
    EXPECT_LE(::recv(slow.fd(), &byte, 1, 0), 0);
}

// What became of connections that stall the server: when the server closed each, counted
// from when they were opened.
struct Stalled {
    std::vector<std::optional<std::chrono::steady_clock::duration>> closed_after;
    int most_threads = 0;  // of this process, server included, while they were open

    // Connections closed before `limit`, and whether all were closed.
    int closed_before(std::chrono::steady_clock::duration limit) const {
        return static_cast<int>(std::count_if(closed_after.begin(), closed_after.end(),
                                              [&](const auto& d) { return d && *d < limit; }));
    }
};

// Opens `count` connections to port 8080 from the loopback addresses `from` in turn; every
// other one then sends a byte of `line` every 250 ms without ever finishing it, the rest send
// nothing. Watches them until the server has closed all or `give_up` has passed, calling
// `each_round` about every 50 ms meanwhile.
Stalled stall_server(int count, const std::vector<std::string>& from, const std::string& line,
                     std::chrono::steady_clock::duration give_up,
                     const std::function<void(std::chrono::steady_clock::time_point)>& each_round) {
    using Clock = std::chrono::steady_clock;
    Stalled result;
    result.closed_after.resize(static_cast<std::size_t>(count));
    std::vector<FileHandle> sockets;
    const auto opened = Clock::now();
    for (int i = 0; i < count; ++i) {
        sockets.push_back(test::connect_to_loopback(8080, from[i % from.size()]));
        EXPECT_TRUE(sockets.back().is_open()) << i;
    }
    std::size_t trickled = 0;
    auto next_trickle = opened;
    char buffer[256];
    while (Clock::now() < opened + give_up) {
        std::vector<pollfd> open;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < sockets.size(); ++i) {
            if (result.closed_after[i] || !sockets[i].is_open()) continue;
            open.push_back({sockets[i].fd(), POLLIN, 0});
            index.push_back(i);
        }
        if (open.empty()) break;
        ::poll(open.data(), open.size(), 50);
        const auto now = Clock::now();
        for (std::size_t k = 0; k < open.size(); ++k) {
            if (open[k].revents == 0) continue;
            // The end of the stream leaves errno as it was: only a failed read sets it.
            const ssize_t n = ::recv(open[k].fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) result.closed_after[index[k]] = now - opened;
        }
        if (now >= next_trickle) {
            for (std::size_t k = 0; k < open.size(); ++k) {
                if (index[k] % 2 == 1 && !result.closed_after[index[k]])
                    ::send(open[k].fd, &line[trickled % line.size()], 1,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            ++trickled;
            next_trickle += 250ms;
        }
        result.most_threads = std::max(result.most_threads, test::thread_count());
        each_round(now);
    }
    return result;
}

long long milliseconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST_F(ShareServerTest, IdleAndTricklingClientsCannotWearTheServerOut) {
    using Clock = std::chrono::steady_clock;
    constexpr std::uint64_t kHugeSize = 256ull << 20;  // sparse: outlasts the attack
    test::write_file(root_ / "huge.bin", "");
    fs::resize_file(root_ / "huge.bin", kHugeSize);
    options_.limits.header_deadline = 2s;
    const ShareLimits& limits = options_.limits;
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);
    const int threads_before = test::thread_count();

    // A download under way, read slowly while the attack goes on.
    const FileHandle download = test::connect_to_loopback(8080);
    const std::string get =
        "GET /huge.bin?t=" + token_of(state) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(download.fd(), get.data(), get.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(get.size()));
    std::string head;
    std::uint64_t body = 0;
    bool body_all_zero = true;
    const auto take = [&](const char* data, std::size_t n) {
        body += n;
        body_all_zero = body_all_zero && std::all_of(data, data + n, [](char c) { return c == 0; });
    };
    char buffer[65536];
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(download.fd(), buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        head.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
    const std::size_t head_end = head.find("\r\n\r\n") + 4;
    take(head.data() + head_end, head.size() - head_end);

    // A few hundred stalling connections from the download's own address, while the
    // download goes on and a client at another address asks for a file.
    constexpr int kStalling = 300;
    const auto started = Clock::now();
    std::optional<Clock::duration> other_answered_in;
    const Stalled stalled =
        stall_server(kStalling, {"127.0.0.1"}, "GET /b.txt?t=" + token_of(state) + " HTTP/1.1\r\n",
                     limits.header_deadline + 3s, [&](Clock::time_point now) {
                         const ssize_t n = ::recv(download.fd(), buffer, 16384, MSG_DONTWAIT);
                         if (n > 0) take(buffer, static_cast<std::size_t>(n));
                         if (other_answered_in || now < started + 500ms) return;
                         const auto asked = Clock::now();
                         const HttpReply reply =
                             test::raw_http(8080,
                                            "GET /b.txt?t=" + token_of(state) +
                                                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                                            2s, "127.0.0.2");
                         other_answered_in = Clock::now() - asked;
                         EXPECT_EQ(reply.body, "bee");
                     });

    // Over the limit per address: closed at once. The rest, tricklers too: closed by the
    // header deadline, and not before it.
    const int at_once = stalled.closed_before(500ms);
    EXPECT_GE(at_once, kStalling - static_cast<int>(limits.per_address) + 1);
    EXPECT_EQ(stalled.closed_before(limits.header_deadline - 100ms), at_once);
    EXPECT_EQ(stalled.closed_before(limits.header_deadline + 1500ms), kStalling);
    // A thread per connection the server kept, and no more.
    EXPECT_LE(stalled.most_threads - threads_before, static_cast<int>(limits.per_address) + 2);
    ASSERT_TRUE(other_answered_in.has_value());
    EXPECT_LT(*other_answered_in, 500ms);
    std::printf(
        "[ stalling  ] %d connections from one address: %d closed at once, %d at the "
        "%lld ms header deadline; threads %d, at most %d; another address answered in "
        "%lld ms\n",
        kStalling, at_once, kStalling - at_once, milliseconds(limits.header_deadline),
        threads_before, stalled.most_threads, milliseconds(*other_answered_in));

    // The download completes, every byte of it, and the server answers as before.
    while (true) {
        const ssize_t n = ::recv(download.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        take(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(body, kHugeSize);
    EXPECT_TRUE(body_all_zero);
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).body, "bee");
}

TEST_F(ShareServerTest, TheHeaderDeadlineStartsAgainAfterEachAnswer) {
    options_.limits.header_deadline = 1s;
    const WifiShareState state = start();
    const FileHandle connection = test::connect_to_loopback(8080);
    const std::string get =
        "GET /b.txt?t=" + token_of(state) + " HTTP/1.1\r\nHost: x\r\n\r\n";  // keep-alive
    const auto ask = [&] {
        if (::send(connection.fd(), get.data(), get.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(get.size()))
            return std::string();
        std::string reply;
        char buffer[4096];
        while (!reply.ends_with("\r\n\r\nbee")) {
            pollfd p{connection.fd(), POLLIN, 0};
            if (::poll(&p, 1, 2000) != 1) break;
            const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        return reply;
    };
    // Three requests on one connection, the last well past a deadline counted from its
    // opening, but each within the deadline of the answer before.
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(700ms);
        EXPECT_TRUE(ask().starts_with("HTTP/1.1 200")) << i;
    }
    // Then an idle connection is closed at the deadline.
    EXPECT_FALSE(closed_by_server(connection, 700ms));
    EXPECT_TRUE(closed_by_server(connection, 1s));
}

TEST_F(ShareServerTest, ManyAddressesMeetTheLimitInTotal) {
    options_.limits.connections = 16;
    options_.limits.header_deadline = 1s;
    const ShareLimits& limits = options_.limits;
    const WifiShareState state = start();
    const int threads_before = test::thread_count();

    constexpr int kStalling = 40;
    const Stalled stalled =
        stall_server(kStalling, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}, "GET / ",
                     limits.header_deadline + 3s, [](auto) {});
    EXPECT_EQ(stalled.closed_before(500ms), kStalling - static_cast<int>(limits.connections));
    EXPECT_EQ(stalled.closed_before(limits.header_deadline + 1500ms), kStalling);
    EXPECT_LE(stalled.most_threads - threads_before, static_cast<int>(limits.connections) + 2);
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).body, "bee");
}

TEST_F(ShareServerTest, RequestBodiesAreReadAndTheAnswerIsTheSame) {
    const WifiShareState state = start();
    const std::string body(200000, 'x');
    const HttpReply reply =
        test::raw_http(8080, "POST /b.txt?t=" + token_of(state) +
                                 " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "bee");
}

TEST_F(ShareServerTest, CommandLineShareServesUntilInterrupted) {
    test::ChildProcess share({HALVEX_CLI_PATH, "share", "--address", "127.0.0.1", root_.string()});
    std::optional<std::string> url;
    for (int i = 0; i < 5 && !url; ++i) {
        const std::optional<std::string> line = share.read_line(10s);
        ASSERT_TRUE(line.has_value());
        if (line->starts_with("  http://")) url = line->substr(2);
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_TRUE(std::regex_match(*url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{6})")))
        << *url;
    EXPECT_EQ(http_get(8080, "/b.txt?t=" + url->substr(url->size() - 6)).body, "bee");

    // Wrong links from one address: the command says so within a few seconds.
    for (int i = 0; i < 12; ++i) {
        test::raw_http(8080, "GET /b.txt?t=000000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
                       10s, "127.0.0.5");
    }
    std::optional<std::string> told;
    for (int i = 0; i < 200 && !told; ++i) {  // past the QR code
        const std::optional<std::string> line = share.read_line(10s);
        if (!line) break;
        if (line->starts_with("Wrong links")) told = line;
    }
    EXPECT_EQ(told, "Wrong links were tried 12 times from 127.0.0.5 (refused for now)");

    share.send_signal(SIGINT);
    EXPECT_NE(share.read_rest(10s).find("Sharing stopped."), std::string::npos);
    EXPECT_EQ(share.wait(10s), 0);
    EXPECT_FALSE(test::connect_to_loopback(8080).is_open());
}

}  // namespace
}  // namespace halvex
