// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex {

// One unicast address of an adapter as the system lists it.
struct UnicastAddress {
    int family = 0;                        // AF_INET, AF_INET6, another family, or 0: no address
    std::array<std::uint8_t, 16> bytes{};  // the first 4 bytes for IPv4, all 16 for IPv6

    static UnicastAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    static UnicastAddress ipv6(const std::array<std::uint8_t, 16>& address);
};

// A network adapter: its interface index and its unicast addresses in the system's order.
struct AdapterRecord {
    std::uint32_t if_index = 0;
    std::vector<UnicastAddress> unicast;
};

// The address phones can reach: the first IPv4 unicast address of the first adapter, in
// adapter order, whose interface index carries a default route. Route order and metrics
// play no part, IPv6 addresses never win, and an empty route list selects nothing.
// The result is dotted decimal without leading zeros, e.g. "192.168.1.20".
std::optional<std::string> select_lan_ipv4(std::span<const std::uint32_t> default_route_interfaces,
                                           std::span<const AdapterRecord> adapters);

// The interface index of every IPv4 route whose destination is 0.0.0.0, in table order;
// none when the routing table cannot be read.
std::optional<std::vector<std::uint32_t>> read_default_route_interfaces();

// The adapters with their unicast addresses, in the system's order; none when they cannot
// be listed.
std::optional<std::vector<AdapterRecord>> read_adapters();

// select_lan_ipv4 over the system's current configuration. Never fails: any failure of
// the reads, like no default route, yields none.
std::optional<std::string> lan_ipv4_address();

}  // namespace halvex
