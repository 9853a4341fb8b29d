// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvex {

// One unicast address of an adapter as the system lists it.
struct UnicastAddress {
    // The system's own numbers differ (AF_INET6 is 10 on Linux, 23 on Windows): the readers
    // translate them.
    enum Family : int { kNone = 0, kIpv4 = 4, kIpv6 = 6 };
    int family = kNone;                    // kIpv4, kIpv6, another family, or kNone: no address
    std::array<std::uint8_t, 16> bytes{};  // the first 4 bytes for IPv4, all 16 for IPv6

    static UnicastAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static UnicastAddress ipv6(const std::array<std::uint8_t, 16>& address);
};

// A network adapter: its interface index and its unicast addresses in the system's order.
struct AdapterRecord {
    std::uint32_t if_index = 0;
    std::vector<UnicastAddress> unicast;
};

// The interface index of every IPv4 route whose destination is 0.0.0.0, in table order;
// none when the routing table cannot be read.
std::optional<std::vector<std::uint32_t>> read_default_route_interfaces();

// The adapters with their unicast addresses, in the system's order; none when they cannot
// be listed.
std::optional<std::vector<AdapterRecord>> read_adapters();

}  // namespace halvex
