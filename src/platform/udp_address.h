// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace halvex {

// Where a transport stream over UDP is received: udp://[SOURCE@]GROUP:PORT[?interface=NAME].
// GROUP is an IPv4 multicast group to join, source-specific when SOURCE is given, or an
// address of this machine (or 0.0.0.0 for all of them) to listen on for unicast; an "@"
// without a SOURCE and the broadcast address are refused with a text that says what to
// give instead. NAME is the network interface on which to join the group. "rtp://" names
// the same as "udp://": whether datagrams carry RTP is told from each of them.
struct UdpAddress {
    std::string text;         // as given
    std::uint32_t group = 0;  // IPv4, host byte order
    std::uint16_t port = 0;
    std::optional<std::uint32_t> source;  // IPv4, host byte order
    std::string interface;

    bool is_multicast() const { return (group >> 28) == 0xE; }

    // True when `text` begins with "udp://" or "rtp://".
    static bool names_udp(std::string_view text);
    // Reads the address; fails with a text that says what is wrong and how it is written.
    static Result<UdpAddress> parse(std::string_view text);
};

// "239.1.2.3" of an IPv4 address in host byte order.
std::string ipv4_text(std::uint32_t address);

}  // namespace halvex
