// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/network_adapters.h"

namespace halvex {

// The address phones can reach: the first IPv4 unicast address of the first adapter, in
// adapter order, whose interface index carries a default route. Route order and metrics
// play no part, IPv6 addresses never win, and an empty route list selects nothing.
// The result is dotted decimal without leading zeros, e.g. "192.168.1.20".
std::optional<std::string> select_lan_ipv4(std::span<const std::uint32_t> default_route_interfaces,
                                           std::span<const AdapterRecord> adapters);

// select_lan_ipv4 over the system's current configuration. Never fails: any failure of
// the reads, like no default route, yields none.
std::optional<std::string> lan_ipv4_address();

}  // namespace halvex
