// SPDX-License-Identifier: GPL-3.0-or-later
// Checks that the cross-built libraries and the C++20 runtime work in one static Windows
// executable: threads, wide paths, both CRC-32s, a PNG, a QR code and an HTTP server.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <microhttpd.h>
#include <qrencode.h>
#include <spng.h>
#include <windows.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

namespace {

// The jthread destructor requests a stop and then joins, so leaving the inner block is what ends
// the worker's loop. If the stop token never saw the request, the test would hang there instead of
// failing.
TEST(WindowsProbe, JthreadStopsOnRequest) {
    std::atomic<int> rounds = 0;
    {
        // The worker checks for a stop before it counts. The main thread therefore waits for a
        // first round before leaving the block, or the stop could arrive first and leave the
        // counter at 0.
        std::jthread worker([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                ++rounds;
                std::this_thread::yield();
            }
        });
        while (rounds.load() == 0) std::this_thread::yield();
    }
    EXPECT_GT(rounds.load(), 0);
}

TEST(WindowsProbe, WidePathsRoundTrip) {
    namespace fs = std::filesystem;
    const fs::path folder =
        fs::temp_directory_path() / fs::path(u8"halvex-probe-\u067e\u0648\u0634\u0647");
    // create_directories returns false for a folder that already exists, so leftovers of an
    // interrupted run have to go first.
    fs::remove_all(folder);
    ASSERT_TRUE(fs::create_directories(folder));
    const fs::path file = folder / fs::path(u8"\u0641\u0627\u06cc\u0644.bin");
    { std::ofstream(file, std::ios::binary) << "abc"; }
    const fs::path moved = folder / fs::path(u8"\u062a\u0627\u0632\u0647.bin");
    { std::ofstream(moved, std::ios::binary) << "old"; }
    // Both streams are temporaries, closed at the end of their statements, so no handle is open
    // during the move. The target already exists, and without MOVEFILE_REPLACE_EXISTING the call
    // would fail.
    ASSERT_TRUE(MoveFileExW(file.c_str(), moved.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(fs::file_size(moved), 3u);
    EXPECT_EQ(moved.filename().u8string(), u8"\u062a\u0627\u0632\u0647.bin");
    fs::remove_all(folder);
}

TEST(WindowsProbe, BothCrc32sAgree) {
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    // 0xCBF43926 is the standard CRC-32 check value for the digits 1 to 9; both libraries start
    // from 0.
    EXPECT_EQ(libdeflate_crc32(0, bytes, text.size()), 0xCBF43926u);
    EXPECT_EQ(crc32(0, bytes, static_cast<uInt>(text.size())), 0xCBF43926u);
}

TEST(WindowsProbe, QrCodeAndPng) {
    // Version 0 lets the library pick the smallest symbol that fits. The 31 bytes at level M need
    // version 3, whose side is 17 + 4 * 3 = 29 modules.
    const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString("http://127.0.0.1:8080/?t=123456", 0, QR_ECLEVEL_M, QR_MODE_8, 1),
        &QRcode_free);
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->width, 29);

    const std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> context(
        spng_ctx_new(SPNG_CTX_ENCODER), &spng_ctx_free);
    ASSERT_EQ(spng_set_option(context.get(), SPNG_ENCODE_TO_BUFFER, 1), 0);
    spng_ihdr header{};
    header.width = 2;
    header.height = 2;
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
    ASSERT_EQ(spng_set_ihdr(context.get(), &header), 0);
    // One byte per pixel at 8-bit grayscale: 2 * 2 = 4 bytes, row by row.
    unsigned char pixels[4] = {0, 255, 255, 0};
    ASSERT_EQ(
        spng_encode_image(context.get(), pixels, sizeof pixels, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE),
        0);
    std::size_t length = 0;
    int error = 0;
    // The caller owns the encoded buffer, which comes from malloc, so it is released with free and
    // not with the context.
    const std::unique_ptr<void, decltype(&std::free)> png(
        spng_get_png_buffer(context.get(), &length, &error), &std::free);
    ASSERT_EQ(error, 0);
    ASSERT_GT(length, 8u);
    // A PNG signature is 8 bytes long and has the letters at positions 1 to 3, after a non-ASCII
    // byte.
    EXPECT_EQ(std::string(static_cast<const char*>(png.get()) + 1, 3), "PNG");
}

MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*,
                  const char*, size_t*, void**) {
    static const char body[] = "ok";
    // MHD_RESPMEM_PERSISTENT makes the library use the body without copying it, hence the static
    // array. The length leaves out the terminating zero: 3 - 1 = 2 bytes.
    MHD_Response* response = MHD_create_response_from_buffer(
        sizeof body - 1, const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    // The queued response holds its own reference; this drops only the one from creation.
    MHD_destroy_response(response);
    return result;
}

TEST(WindowsProbe, HttpServerAnswersOnLoopback) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address passed as an option has port 0, so the system picks a free port and the server
    // listens on loopback only.
    MHD_Daemon* daemon = MHD_start_daemon(
        MHD_USE_AUTO | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr,
        nullptr, &answer, nullptr, MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_END);
    ASSERT_NE(daemon, nullptr);
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    ASSERT_NE(info, nullptr);
    const std::uint16_t port = info->port;
    EXPECT_NE(port, 0);

    SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(client, INVALID_SOCKET);
    sockaddr_in server = address;
    server.sin_port = htons(port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    // An HTTP/1.0 request without keep-alive has the server close the connection after its answer,
    // which ends the receive loop below.
    const char request[] = "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(send(client, request, sizeof request - 1, 0), static_cast<int>(sizeof request - 1));
    std::string reply;
    char buffer[512];
    for (int got; (got = recv(client, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
    closesocket(client);
    MHD_stop_daemon(daemon);
    EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0) == 0 || reply.rfind("HTTP/1.1 200", 0) == 0, true)
        << reply;
    EXPECT_EQ(reply.substr(reply.size() - 2), "ok");
}

}  // namespace
