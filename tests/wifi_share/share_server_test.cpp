#include "wifi_share/share_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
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
    void TearDown() override { stop_wifi_share_and_wait(flags_, 5s); }

    WifiShareState start() { return start_wifi_share(flags_, root_, options_); }

    static std::string token_of(const WifiShareState& state) {
        return state.url ? state.url->substr(state.url->size() - 6) : std::string();
    }

    test::SharePortLock ports_;
    test::TempDir dir_;
    fs::path root_;
    std::string data_;
    ShareFlags flags_;
    ShareOptions options_;
};

TEST_F(ShareServerTest, FirstStartServesOn8080WithASixDigitToken) {
    ASSERT_TRUE(share_port_is_free("127.0.0.1", 8080)) << "something else holds port 8080";
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);
    EXPECT_EQ(state.port, 8080);
    ASSERT_TRUE(state.url.has_value());
    EXPECT_TRUE(
        std::regex_match(*state.url, std::regex(R"(http://127\.0\.0\.1:8080/\?t=[0-9a-f]{6})")))
        << *state.url;
    EXPECT_EQ(get_wifi_share_state(flags_), state);
    EXPECT_EQ(to_json(state), "{\"running\":true,\"url\":\"" + *state.url + "\",\"port\":8080}");

    const HttpReply page = http_get(8080, "/?t=" + token_of(state));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<p class=\"count\">3 فایل"), std::string::npos);
    EXPECT_EQ(http_get(8080, "/").status, 403);
}

TEST_F(ShareServerTest, BusyPortsMoveTheShareToTheNextOne) {
    const FileHandle first = test::listen_on_loopback(8080);
    ASSERT_TRUE(first.is_open());
    EXPECT_EQ(start().port, 8081);
    stop_wifi_share_and_wait(flags_, 5s);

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
    EXPECT_EQ(to_json(state), R"({"running":false,"url":null,"port":null})");
    EXPECT_EQ(get_wifi_share_state(flags_), WifiShareState{});
}

TEST_F(ShareServerTest, StopWithoutAServerClearsTheState) {
    EXPECT_EQ(stop_wifi_share(flags_), WifiShareState{});
    EXPECT_EQ(get_wifi_share_state(flags_), WifiShareState{});
}

TEST_F(ShareServerTest, StopClosesTheListenerPromptly) {
    const WifiShareState state = start();
    ASSERT_TRUE(state.running);
    EXPECT_EQ(stop_wifi_share(flags_), WifiShareState{});
    // Stop does not wait, but the server closes its socket within moments.
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() < deadline) {
        closed = !test::connect_to_loopback(8080).is_open();
        if (!closed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed);
}

TEST_F(ShareServerTest, StopAfterDownloadsThenStartTakes8080Again) {
    WifiShareState state = start();
    ASSERT_EQ(state.port, 8080);
    // The server closes these connections first, which leaves them in TIME_WAIT on 8080.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(http_get(8080, "/b.txt?t=" + token_of(state)).body, "bee");
    stop_wifi_share_and_wait(flags_, 5s);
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
    stop_wifi_share_and_wait(flags_, 5s);
    EXPECT_FALSE(test::connect_to_loopback(8080).is_open());
}

TEST_F(ShareServerTest, TokensDifferBetweenStarts) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 4; ++i) {
        tokens.push_back(token_of(start()));
        stop_wifi_share_and_wait(flags_, 5s);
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
    EXPECT_NE(r.output.find("Content-Disposition: attachment; filename*=UTF-8''c.zip\r\n"),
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
        {"/..%5csecret.txt" + t, {403}},
        {"/..\\secret.txt" + t, {403, 400}},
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
                              "filename*=UTF-8''a%22b%0D%0AX-Injected%3A%201%0D%0A%0D%0A.txt\r\n"),
              std::string::npos)
        << reply.head;
}

TEST_F(ShareServerTest, SlowClientIsDroppedWithoutHoldingTheServer) {
    options_.idle_timeout = 1s;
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

    share.send_signal(SIGINT);
    EXPECT_NE(share.read_rest(10s).find("Sharing stopped."), std::string::npos);
    EXPECT_EQ(share.wait(10s), 0);
    EXPECT_FALSE(test::connect_to_loopback(8080).is_open());
}

}  // namespace
}  // namespace halvex
