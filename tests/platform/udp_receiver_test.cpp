// SPDX-License-Identifier: GPL-3.0-or-later
// The UDP socket of live input, on 127.0.0.1 only: datagrams taken in batches, and the
// errors that name what is wrong with an address.
#include "platform/udp_receiver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace halvex {
namespace {

using test::loopback;

// A UDP socket on 127.0.0.1 at a port the system picks; the port.
std::uint16_t bind_any_port(FileHandle& socket) {
    socket = FileHandle(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a = loopback(0);
    EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    ::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

UdpAddress address(const std::string& text) {
    Result<UdpAddress> a = UdpAddress::parse(text);
    EXPECT_TRUE(a) << a.error();
    return a ? *a : UdpAddress{};
}

TEST(UdpReceiver, TakesTheWaitingDatagramsInOneBatch) {
    FileHandle probe;
    const std::uint16_t port = bind_any_port(probe);
    probe = FileHandle();  // free the port for the receiver
    Result<UdpReceiver> receiver =
        UdpReceiver::open(address("udp://127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(receiver) << receiver.error();
    EXPECT_GT(receiver->granted_buffer(), 0u);

    constexpr std::size_t kSlot = 2048;
    std::vector<std::uint8_t> slots(UdpReceiver::kBatch * kSlot);
    std::vector<std::size_t> lengths(UdpReceiver::kBatch);
    Result<std::size_t> none = receiver->receive(slots, kSlot, lengths);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);

    FileHandle sender(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in to = loopback(port);
    const std::vector<std::size_t> sizes = {1316, 1328, 188, kSlot + 100};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string datagram(sizes[i], static_cast<char>('a' + i));
        ASSERT_EQ(::sendto(sender.fd(), datagram.data(), datagram.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
    }
    Result<std::size_t> got = receiver->receive(slots, kSlot, lengths);
    ASSERT_TRUE(got);
    ASSERT_EQ(*got, sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // One that does not fit a slot is marked by a length one past it.
        EXPECT_EQ(lengths[i], std::min(sizes[i], kSlot + 1));
        EXPECT_EQ(slots[i * kSlot], 'a' + i);
    }
    EXPECT_EQ(receiver->kernel_drops(), 0u);
}

TEST(UdpReceiver, NamesWhatIsWrongWithTheAddress) {
    FileHandle taken;
    const std::uint16_t port = bind_any_port(taken);
    const std::pair<std::string, std::string> cases[] = {
        {"udp://127.0.0.1:" + std::to_string(port),
         "port " + std::to_string(port) + " is already in use"},
        // A documentation address, never this machine's: nothing is sent.
        {"udp://192.0.2.1:5000",
         "192.0.2.1 is neither a multicast group nor an address of this machine"},
        {"udp://239.1.2.3:5000?interface=nosuch0",
         "there is no network interface named \"nosuch0\""},
    };
    for (const auto& [text, what] : cases) {
        SCOPED_TRACE(text);
        Result<UdpReceiver> receiver = UdpReceiver::open(address(text));
        ASSERT_FALSE(receiver);
        EXPECT_EQ(receiver.error().rfind(text + ": ", 0), 0u) << receiver.error();
        EXPECT_NE(receiver.error().find(what), std::string::npos) << receiver.error();
    }
}

}  // namespace
}  // namespace halvex
