// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/file_handle.h"
#include "platform/result.h"
#include "platform/udp_address.h"

namespace halvex {

// A UDP socket that receives datagrams for a UdpAddress: bound to the port, and joined to
// the multicast group (source-specific when a source is given, on the named interface) or
// bound to the local address. Its receive buffer is asked large enough for a second of 100
// Mbit/s (SO_RCVBUFFORCE when the process may, else SO_RCVBUF within the system's limit);
// the kernel's count of datagrams dropped because it was full is kept (SO_RXQ_OVFL).
// Datagrams are taken in batches (recvmmsg), never one system call each.
class UdpReceiver {
  public:
    // What is asked for the receive buffer: 100 Mbit/s for one second is 12.5 MB of
    // payload, and the kernel counts each datagram at about twice its payload.
    static constexpr std::size_t kWantedBuffer = 32 * 1024 * 1024;
    // The most datagrams one receive takes.
    static constexpr std::size_t kBatch = 64;

    // Fails with a text that names the address and what is wrong: no such interface, the
    // port in use, an address that is neither a multicast group nor this machine's.
    static Result<UdpReceiver> open(const UdpAddress& address);

    int fd() const { return socket_.fd(); }
    // The receive buffer the kernel granted, in the bytes it counts (its SO_RCVBUF).
    std::size_t granted_buffer() const { return granted_; }

    // Takes the datagrams that wait, without waiting: at most one per slot of `slot_size`
    // bytes in `slots` (and at most kBatch), each one's length in `lengths`. A datagram
    // longer than a slot gets the length slot_size + 1 and only its first slot_size bytes.
    // Returns how many came; 0 when none waits.
    Result<std::size_t> receive(std::span<std::uint8_t> slots, std::size_t slot_size,
                                std::span<std::size_t> lengths);

    // Datagrams the kernel dropped so far because the receive buffer was full.
    std::uint64_t kernel_drops() const { return drops_; }

  private:
    explicit UdpReceiver(FileHandle socket) : socket_(std::move(socket)) {}

    FileHandle socket_;
    std::size_t granted_ = 0;
    std::uint64_t drops_ = 0;
};

}  // namespace halvex
