// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/udp_receiver.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace halvex {

namespace {

// Opens a non-blocking IPv4 socket for one address and drains it in batches. open looks up the
// interface, binds, joins the group if there is one, then sizes the buffer and turns on the drop
// counter; a failure up to the join ends it with a text naming the address, while the later
// options are best effort. receive then fills the caller's slots and updates the drop total from
// data attached to the datagrams, so kernel_drops moves only when receive is called. Addresses
// stay in host order until this helper converts them.
sockaddr_in ipv4(std::uint32_t address, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_addr.s_addr = htonl(address);
    out.sin_port = htons(port);
    return out;
}

Error failure(const UdpAddress& address, const std::string& what) {
    return Error{address.text + ": " + what};
}

template <class T>
bool set_option(int fd, int level, int name, const T& value) {
    return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Index 0 leaves the choice of interface to the kernel's routing.
Result<void> join(int fd, const UdpAddress& address, unsigned interface_index) {
    const sockaddr_in group = ipv4(address.group, 0);
    if (address.source) {
        group_source_req request{};
        request.gsr_interface = interface_index;
        // The request's field is a larger, protocol-neutral sockaddr_storage; the smaller IPv4
        // address is copied to its start and the rest stays zero.
        std::memcpy(&request.gsr_group, &group, sizeof group);
        const sockaddr_in source = ipv4(*address.source, 0);
        std::memcpy(&request.gsr_source, &source, sizeof source);
        if (set_option(fd, IPPROTO_IP, MCAST_JOIN_SOURCE_GROUP, request)) return {};
    } else {
        group_req request{};
        request.gr_interface = interface_index;
        std::memcpy(&request.gr_group, &group, sizeof group);
        if (set_option(fd, IPPROTO_IP, MCAST_JOIN_GROUP, request)) return {};
    }
    // Saved at once, because building the message below may change errno.
    const int code = errno;
    if (code == ENODEV && interface_index == 0) {
        return failure(address, "no route to join the multicast group " + ipv4_text(address.group) +
                                    " on: name the interface with ?interface=NAME (" +
                                    os_error_text(code) + ")");
    }
    return failure(address, "could not join the multicast group " + ipv4_text(address.group) +
                                ": " + os_error_text(code));
}

}  // namespace

Result<UdpReceiver> UdpReceiver::open(const UdpAddress& address) {
    unsigned interface_index = 0;
    if (!address.interface.empty()) {
        interface_index = ::if_nametoindex(address.interface.c_str());
        if (interface_index == 0) {
            return failure(address,
                           "there is no network interface named \"" + address.interface + "\"");
        }
    }
    FileHandle socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.is_open()) return failure(address, last_os_error_text());
    const int fd = socket.fd();
    // Several programs may receive one group on one port.
    if (address.is_multicast()) set_option(fd, SOL_SOCKET, SO_REUSEADDR, 1);

    // Bound to the group, the socket gets only that group's datagrams on the port.
    const sockaddr_in local = ipv4(address.group, address.port);
    // Address reuse has to be set before this call to count. A unicast socket does not ask for it,
    // so a port already taken is reported as EADDRINUSE.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int code = errno;
        if (code == EADDRINUSE) {
            return failure(address, "port " + std::to_string(address.port) +
                                        " is already in use (" + os_error_text(code) + ")");
        }
        if (code == EADDRNOTAVAIL) {
            return failure(address, ipv4_text(address.group) +
                                        " is neither a multicast group nor an address of this "
                                        "machine (" +
                                        os_error_text(code) + ")");
        }
        return failure(address, os_error_text(code));
    }
    if (address.is_multicast()) {
        if (Result<void> joined = join(fd, address, interface_index); !joined) {
            return joined.cause();
        }
    }

    // The larger buffer needs CAP_NET_ADMIN; without it the system's rmem_max limits it.
    const int wanted = static_cast<int>(kWantedBuffer / 2);  // the kernel doubles it
    // If both attempts fail, the socket keeps its default buffer and open still succeeds; granted_
    // tells what was really obtained.
    if (!set_option(fd, SOL_SOCKET, SO_RCVBUFFORCE, wanted)) {
        set_option(fd, SOL_SOCKET, SO_RCVBUF, wanted);
    }
    set_option(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);

    // The handle moves into the receiver, so the calls below use the plain descriptor number kept
    // in fd.
    UdpReceiver receiver(std::move(socket));
    int granted = 0;
    socklen_t length = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &length) == 0) {
        // A negative value would turn into a huge size_t without the clamp.
        receiver.granted_ = static_cast<std::size_t>(std::max(granted, 0));
    }
    return receiver;
}

Result<std::size_t> UdpReceiver::receive(std::span<std::uint8_t> slots, std::size_t slot_size,
                                         std::span<std::size_t> lengths) {
    // slot_size must not be zero. With 5000 bytes of slots, a slot_size of 2048 and ten lengths,
    // count is 2 and the last 904 bytes stay unused.
    const std::size_t count =
        std::min({slots.size() / slot_size, lengths.size(), std::size_t{kBatch}});
    if (count == 0) return std::size_t{0};
    std::array<mmsghdr, kBatch> headers{};
    std::array<iovec, kBatch> vectors{};
    // One control message per datagram: the drop counter.
    constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(std::uint32_t));
    // CMSG_SPACE includes padding, so each datagram's part of this array is aligned for a cmsghdr
    // as well as the first.
    alignas(cmsghdr) std::array<std::uint8_t, kBatch * kControlSize> control{};
    for (std::size_t i = 0; i < count; ++i) {
        // One byte more than a slot shows a datagram that did not fit (MSG_TRUNC).
        vectors[i] = {slots.data() + i * slot_size, slot_size};
        headers[i].msg_hdr.msg_iov = &vectors[i];
        headers[i].msg_hdr.msg_iovlen = 1;
        headers[i].msg_hdr.msg_control = control.data() + i * kControlSize;
        headers[i].msg_hdr.msg_controllen = kControlSize;
    }
    int got;
    // A signal can interrupt the call before any datagram is taken; it is then simply repeated.
    do {
        got = ::recvmmsg(socket_.fd(), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT,
                         nullptr);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        // An empty queue is a normal result, not an error. An empty datagram differs from it: it
        // is counted in the return value and has length 0.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return std::size_t{0};
        return last_os_error("recvmmsg");
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        const msghdr& message = headers[i].msg_hdr;
        // A 1500-byte datagram in a 1316-byte slot gets length 1317, so callers must compare the
        // length with slot_size before using it as a byte count.
        lengths[i] = (message.msg_flags & MSG_TRUNC) != 0 ? slot_size + 1 : headers[i].msg_len;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
             c = CMSG_NXTHDR(const_cast<msghdr*>(&message), c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t dropped = 0;
                std::memcpy(&dropped, CMSG_DATA(c), sizeof dropped);
                // The kernel sends a running total, not an increment: values 3, 3 and 7 leave 7,
                // where adding them would give 13.
                drops_ = std::max<std::uint64_t>(drops_, dropped);
            }
        }
    }
    return static_cast<std::size_t>(got);
}

}  // namespace halvex
