// SPDX-License-Identifier: GPL-3.0-or-later
#include "wifi_share/lan_address.h"

#include <algorithm>

namespace halvex {

// Chooses the address to offer to phones by joining two system reads: the interfaces that carry a
// default route and the adapters with their addresses. The choice itself is a pure function of its
// arguments, and lan_ipv4_address feeds it the live configuration. An adapter that has a default
// route but no IPv4 address is passed over, and the search goes on with the next one.
std::optional<std::string> select_lan_ipv4(std::span<const std::uint32_t> default_route_interfaces,
                                           std::span<const AdapterRecord> adapters) {
    for (const AdapterRecord& adapter : adapters) {
        const bool has_default_route =
            std::find(default_route_interfaces.begin(), default_route_interfaces.end(),
                      adapter.if_index) != default_route_interfaces.end();
        if (!has_default_route) continue;
        for (const UnicastAddress& address : adapter.unicast) {
            if (address.family != UnicastAddress::kIpv4) continue;
            return std::to_string(address.bytes[0]) + "." + std::to_string(address.bytes[1]) + "." +
                   std::to_string(address.bytes[2]) + "." + std::to_string(address.bytes[3]);
        }
    }
    return std::nullopt;
}

std::optional<std::string> lan_ipv4_address() {
    // As on every platform, a routing table that cannot be read ends the choice before
    // the adapters are read.
    const std::optional<std::vector<std::uint32_t>> routes = read_default_route_interfaces();
    // None here is a failed read; an empty list goes on and selects nothing.
    if (!routes) return std::nullopt;
    const std::optional<std::vector<AdapterRecord>> adapters = read_adapters();
    if (!adapters) return std::nullopt;
    return select_lan_ipv4(*routes, *adapters);
}

}  // namespace halvex
